// Which transform a frame gets from its layout and the renderer's flags.
#include "video_planes.h"

namespace {

bool IsPlanar(e_VideoLayout layout) {
  return layout == e_VideoLayout_I420 || layout == e_VideoLayout_Yv12 || layout == e_VideoLayout_Iyuv;
}

bool IsPacked(e_VideoLayout layout) {
  return layout == e_VideoLayout_Yuy2 || layout == e_VideoLayout_Yuyv || layout == e_VideoLayout_Y422 ||
         layout == e_VideoLayout_Uyvy;
}

// Rotate-270 means nothing to the YUV layouts: their cameras never needed it.
e_VideoTransform ChoosePlanar(bool rotate90, bool mirrorA, bool mirrorB, bool outputIsCapture) {
  if (rotate90) return mirrorB ? e_VideoTransform_Rotate90Flip : e_VideoTransform_Rotate90;
  if (mirrorA) return e_VideoTransform_FlipVertical;
  if (mirrorB) return e_VideoTransform_MirrorHorizontal;
  return outputIsCapture ? e_VideoTransform_PassThrough : e_VideoTransform_Scale;
}

e_VideoTransform ChooseRgb(bool rotate90, bool rotate270, bool mirrorA, bool mirrorB) {
  if (rotate90) {
    if (mirrorA) return e_VideoTransform_Transpose;
    return mirrorB ? e_VideoTransform_Rotate90Flip : e_VideoTransform_Rotate90;
  }
  if (rotate270) {
    if (mirrorA) return e_VideoTransform_Rotate90Flip;
    return mirrorB ? e_VideoTransform_Transpose : e_VideoTransform_Rotate270;
  }
  return e_VideoTransform_Scale;
}

}  // namespace

// All three RGB layouts take the same transforms: RGB 24 and RGB 5-5-5
// frames are converted like RGB 5-6-5 rather than handed on unconverted.
e_VideoTransform ChooseTransform(e_VideoLayout layout, bool rotate90, bool rotate270, bool mirrorA,
                                 bool mirrorB, bool outputIsCapture) {
  if (IsPlanar(layout)) return ChoosePlanar(rotate90, mirrorA, mirrorB, outputIsCapture);
  if (IsPacked(layout)) return e_VideoTransform_Scale;
  if (layout == e_VideoLayout_Rgb565 || layout == e_VideoLayout_Rgb555 || layout == e_VideoLayout_Rgb24) {
    return ChooseRgb(rotate90, rotate270, mirrorA, mirrorB);
  }
  return e_VideoTransform_Drop;
}
