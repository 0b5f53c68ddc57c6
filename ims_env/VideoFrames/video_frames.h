// Video frames: the pure conversions of the desktop capture layer.
// Every operation takes a frame as bytes and a length plus its size and
// layout, reads only inside that length and writes only inside the output
// it was given; a frame shorter than its size and layout need is refused.
#ifndef VIDEO_FRAMES_H
#define VIDEO_FRAMES_H

#include <cstddef>
#include <cstdint>

// Pixel formats of the device's current frame: single bits, 0 is none.
enum e_VideoPixelFormat : uint32_t {
  e_VideoPixel_None = 0,
  e_VideoPixel_Grey = 1,
  e_VideoPixel_Rgb332 = 2,
  e_VideoPixel_Rgb565 = 16,
  e_VideoPixel_Bgr24 = 128,       // bytes red, green, blue, rows top-down
  e_VideoPixel_Rgb24 = 256,       // bytes blue, green, red, rows bottom-up
  e_VideoPixel_Bgr32 = 512,
  e_VideoPixel_Rgb32 = 1024,
  e_VideoPixel_Bayer = 2048,      // BGGR mosaic, one byte a site
  e_VideoPixel_Yuyv = 4096,       // packed 4:2:2, Y0 U Y1 V
  e_VideoPixel_Uyvy = 8192,       // packed 4:2:2, U Y0 V Y1
  e_VideoPixel_Yuv420 = 16384,    // planar Y, U, V
  e_VideoPixel_Yuv422P = 32768,   // planar Y, U, V, chroma on every row
  e_VideoPixel_Sn9c102 = 33554432,  // SN9C10x compressed BGGR mosaic
};

// Display name and bits per pixel of a pixel format ("None", 0 when unknown).
const char* VideoPixelFormatName(uint32_t format);
int VideoPixelFormatDepth(uint32_t format);

// Limits every operation holds frames to, so sizes never overflow.
enum { VIDEO_MAX_SIDE = 8192 };

// A raw frame: the bytes, their count, the picture size and its format.
struct VideoFrame {
  const uint8_t* pBytes;
  size_t length;
  int width;
  int height;
  uint32_t format;
};

// Adjustment flags of the image conversion: either bit stretches the levels.
enum {
  VIDEO_ADJUST_STRETCH_COMMON = 1,   // one range for all three channels
  VIDEO_ADJUST_STRETCH_CHANNELS = 2, // each channel its own range
};

// Bytes one frame of `format` needs at width x height; 0 when the format is
// not converted or has no fixed size (the compressed stream).
size_t VideoFrameBytes(uint32_t format, int width, int height);

// Converts the frame into a 32-bit image of its size (blue, green, red, 255
// per pixel; `imageCapacity` at least width x height x 4). True when the
// format was converted; a format not converted or a frame shorter than one
// frame fills the image with the opaque colour (red 0, green 64, blue 160)
// and answers false. A size outside 1..VIDEO_MAX_SIDE or an image too small
// writes nothing and answers false.
bool VideoFrameToImage(const VideoFrame& frame, int adjustFlags, uint8_t* pImage,
                       size_t imageCapacity);

// Decodes one SN9C10x stream of `length` bytes into a width x height mosaic;
// bits past the stream read as zero. 0 on success, -1 for a bad size.
int VideoDecodeSn9c(int width, int height, const uint8_t* pStream, size_t length,
                    uint8_t* pMosaic);

// Turns a width x height BGGR mosaic into red, green, blue bytes per pixel.
void VideoDemosaicBggr(uint8_t* pRgb, const uint8_t* pMosaic, int width, int height);

// Layouts the renderer takes from a camera.
enum e_VideoLayout {
  e_VideoLayout_None,
  e_VideoLayout_I420,
  e_VideoLayout_Yv12,
  e_VideoLayout_Iyuv,
  e_VideoLayout_Yuy2,
  e_VideoLayout_Yuyv,
  e_VideoLayout_Y422,
  e_VideoLayout_Uyvy,
  e_VideoLayout_Rgb24,   // bytes blue, green, red, rows top-down
  e_VideoLayout_Rgb565,  // 16-bit little-endian pixels
  e_VideoLayout_Rgb555,  // 16-bit little-endian pixels
};

// A camera's format offer: the four-character code (0 for uncompressed RGB,
// 3 for bit fields), bits per pixel and, for bit fields, the colour masks.
struct VideoFormatOffer {
  uint32_t compression;
  uint16_t bitCount;
  uint32_t redMask;
  uint32_t greenMask;
  uint32_t blueMask;
};

// The layout an offer is taken as, e_VideoLayout_None when it is refused.
e_VideoLayout VideoCheckMediaType(const VideoFormatOffer& offer);

// Bytes one frame of `layout` needs at width x height (0: unknown layout).
size_t VideoLayoutFrameBytes(e_VideoLayout layout, int width, int height);

// The renderer's output: planar YUV 4:2:0 of the configured output size.
// Chroma planes are (width + 1) / 2 x (height + 1) / 2.
struct VideoPlanes;
VideoPlanes* VideoPlanesCreate(int outWidth, int outHeight);
void VideoPlanesFree(VideoPlanes** ppPlanes);

// How the renderer was configured, and the capture size it asked for.
struct VideoSinkSettings {
  int captureWidth;
  int captureHeight;
  bool mirrorA;  // flip top to bottom
  bool mirrorB;  // mirror left to right
  int rotation;  // degrees: 0, 90 or 270
};

// One converted frame: pointers into the output planes, or into the frame
// itself when it needed no conversion. Valid until the next conversion.
struct VideoPlaneView {
  const uint8_t* pY;
  const uint8_t* pU;
  const uint8_t* pV;
  int width;
  int height;
};

// Converts one renderer frame (its own width and height; a negative height
// means top-down and reads the same) into the planes. False, with the view
// untouched, when the frame is dropped: a size that fits neither orientation
// of the capture size, a layout it does not take, or fewer bytes than a frame.
bool VideoSinkConvert(VideoPlanes* pPlanes, const VideoSinkSettings& settings,
                      e_VideoLayout layout, const uint8_t* pFrame, size_t length,
                      int frameWidth, int frameHeight, VideoPlaneView* pView);

#endif
