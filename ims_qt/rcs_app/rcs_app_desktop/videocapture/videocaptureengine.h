// The capture engine: opens the first camera that streams, sets a format
// the renderer takes (videosink.h), maps the driver's buffers and, while
// started, feeds every frame to the renderer from a capture thread of its
// own. Plain functions on an engine record.
#ifndef VIDEOCAPTURE_VIDEOCAPTUREENGINE_H
#define VIDEOCAPTURE_VIDEOCAPTUREENGINE_H

#include "video_io.h"
#include "videosink.h"

namespace VideoCapture {

struct VideoCaptureEngine;

// A closed engine; null when memory is short.
VideoCaptureEngine* captureEngineCreate();
// Closes and frees the engine.
void captureEngineFree(VideoCaptureEngine* pEngine);

// Opens the first device that captures and streams, at width x height (or,
// when it takes no layout so, height x width) and the frame rate; the
// frames go to the callback. kVideoOk or the first failure, the engine
// closed again.
VideoResult captureEngineOpen(VideoCaptureEngine* pEngine, int width, int height, int frameRate,
                              VideoFrameCallback callback, void* pUser);
void captureEngineClose(VideoCaptureEngine* pEngine);
// The renderer's output size, flips and rotation; only while open.
void captureEngineConfigure(VideoCaptureEngine* pEngine, int outWidth, int outHeight, int mirrorA,
                            int mirrorB, int rotation);
// Streaming on and off: kVideoNotConnected and kVideoNotStopped when closed.
VideoResult captureEngineStart(VideoCaptureEngine* pEngine);
VideoResult captureEngineStop(VideoCaptureEngine* pEngine);

// The open device and the format it took (null while closed), for the
// device's own queries.
VideoIo* captureEngineDevice(VideoCaptureEngine* pEngine);
VideoMediaType captureEngineFormat(const VideoCaptureEngine* pEngine);

}  // namespace VideoCapture

#endif
