// The renderer's output planes and the transforms that fill them.
#ifndef VIDEO_PLANES_H
#define VIDEO_PLANES_H

#include <vector>

#include "video_internal.h"

struct VideoPlanes {
  int width;
  int height;
  int chromaWidth;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

// How the picture is read from the frame.
enum e_VideoTransform {
  e_VideoTransform_Drop,
  e_VideoTransform_PassThrough,
  e_VideoTransform_Scale,
  e_VideoTransform_FlipVertical,
  e_VideoTransform_MirrorHorizontal,
  e_VideoTransform_Rotate90,      // clockwise
  e_VideoTransform_Rotate90Flip,  // clockwise, then top to bottom
  e_VideoTransform_Transpose,     // rows become columns
  e_VideoTransform_Rotate270,     // counter-clockwise
};

// A frame as the transforms read it: its bytes (long enough), size, layout.
struct SinkFrame {
  const uint8_t* pBytes;
  int width;
  int height;
  e_VideoLayout layout;
};

e_VideoTransform ChooseTransform(e_VideoLayout layout, bool rotate90, bool rotate270, bool mirrorA,
                                 bool mirrorB, bool outputIsCapture);
void RunTransform(VideoPlanes* pPlanes, const SinkFrame& frame, e_VideoTransform transform);

#endif
