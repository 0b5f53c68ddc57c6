// The renderer's output planes, made once at the output size.
#include "video_planes.h"

#include <new>

VideoPlanes* VideoPlanesCreate(int outWidth, int outHeight) {
  if (!SideFits(outWidth) || !SideFits(outHeight)) return nullptr;
  VideoPlanes* pPlanes = new (std::nothrow) VideoPlanes;
  if (pPlanes == nullptr) return nullptr;
  pPlanes->width = outWidth;
  pPlanes->height = outHeight;
  pPlanes->chromaWidth = (outWidth + 1) / 2;
  const size_t chroma = static_cast<size_t>(pPlanes->chromaWidth) * static_cast<size_t>((outHeight + 1) / 2);
  // Black luma; the chroma starts where the renderer always started it.
  pPlanes->y.assign(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight), 0);
  pPlanes->u.assign(chroma, 127);
  pPlanes->v.assign(chroma, 128);
  return pPlanes;
}

void VideoPlanesFree(VideoPlanes** ppPlanes) {
  if (ppPlanes == nullptr) return;
  delete *ppPlanes;
  *ppPlanes = nullptr;
}
