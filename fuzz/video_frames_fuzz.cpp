// Arbitrary camera bytes with arbitrary sizes, formats and layouts. Both the
// image conversion and the renderer must stay inside the frame (an exact-size
// copy, so the sanitizer sees the first byte beyond it) and inside what they
// write, and answer what they did: a converted image only from a whole frame,
// a refused one filled with the unshown colour, handed-on planes that lie in
// the output planes or in the frame itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video_frames.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The first bytes choose the run; the rest is the frame.
struct Choice {
  uint32_t format;
  e_VideoLayout layout;
  int width;
  int height;
  int adjust;
  VideoSinkSettings sink;
  int outWidth;
  int outHeight;
};

const uint32_t kFormats[] = {0,    1,    2,    4,    16,    128,   256,  512,
                             1024, 2048, 4096, 8192, 16384, 32768, 33554432, 65536};
const int kRotations[] = {0, 90, 270, 180};

int Side(uint8_t byte) { return static_cast<int>(byte % 72) - 4; }  // a few bad sides too

Choice Choose(const uint8_t* d) {
  Choice c;
  c.format = kFormats[d[0] % 16];
  c.layout = static_cast<e_VideoLayout>(d[1] % 12);
  c.width = Side(d[2]);
  c.height = (d[3] & 0x80) != 0 ? -Side(d[3] & 0x7F) : Side(d[3]);
  c.adjust = d[4] & 3;
  c.sink = {Side(d[5]), Side(d[6]), (d[7] & 1) != 0, (d[7] & 2) != 0, kRotations[(d[7] >> 2) & 3]};
  c.outWidth = Side(d[8]);
  c.outHeight = Side(d[9]);
  return c;
}

void CheckImage(const Choice& c, const std::vector<uint8_t>& frame) {
  if (c.width <= 0 || c.height <= 0) {
    uint8_t untouched[4] = {1, 2, 3, 4};
    Require(!VideoFrameToImage({frame.data(), frame.size(), c.width, c.height, c.format}, c.adjust, untouched, 4));
    Require(untouched[0] == 1 && untouched[3] == 4);
    return;
  }
  std::vector<uint8_t> image(static_cast<size_t>(c.width) * c.height * 4);
  const bool converted =
      VideoFrameToImage({frame.data(), frame.size(), c.width, c.height, c.format}, c.adjust, image.data(), image.size());
  const size_t needed = VideoFrameBytes(c.format, c.width, c.height);
  if (converted) {
    Require(c.format == e_VideoPixel_Sn9c102 || (needed != 0 && frame.size() >= needed));
    return;
  }
  Require(c.format != e_VideoPixel_Sn9c102 && (needed == 0 || frame.size() < needed));
  for (size_t i = 0; i < image.size(); i += 4) {
    Require(image[i] == 160 && image[i + 1] == 64 && image[i + 2] == 0 && image[i + 3] == 255);
  }
}

bool Inside(const uint8_t* p, size_t count, const uint8_t* pBase, size_t size) {
  return p >= pBase && p + count <= pBase + size;
}

void CheckSink(const Choice& c, const std::vector<uint8_t>& frame) {
  VideoPlanes* pPlanes = VideoPlanesCreate(c.outWidth, c.outHeight);
  if (pPlanes == nullptr) return;
  VideoPlaneView view{};
  if (VideoSinkConvert(pPlanes, c.sink, c.layout, frame.data(), frame.size(), c.width, c.height, &view)) {
    const size_t luma = static_cast<size_t>(view.width) * view.height;
    const size_t chroma = static_cast<size_t>((view.width + 1) / 2) * ((view.height + 1) / 2);
    // Planes handed on from the frame must lie wholly inside it.
    if (Inside(view.pY, 1, frame.data(), frame.size())) {
      Require(Inside(view.pY, luma, frame.data(), frame.size()) &&
              Inside(view.pU, chroma, frame.data(), frame.size()) &&
              Inside(view.pV, chroma, frame.data(), frame.size()));
    }
    unsigned sum = 0;  // touch every byte handed on
    for (size_t i = 0; i < luma; ++i) sum += view.pY[i];
    for (size_t i = 0; i < chroma; ++i) sum += view.pU[i] + view.pV[i];
    (void)sum;
  }
  VideoPlanesFree(&pPlanes);
  Require(pPlanes == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const Choice choice = Choose(data);
  const std::vector<uint8_t> frame(data + 10, data + size);
  CheckImage(choice, frame);
  CheckSink(choice, frame);
  return 0;
}
