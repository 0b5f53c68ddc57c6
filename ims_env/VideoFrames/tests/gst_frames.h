// Raw frames from GStreamer for the oracle tests: videotestsrc draws one
// frame, a tee writes it and what each reference branch (videoconvert,
// videoflip) made of it into the test's own folder, and the rows are
// repacked from GStreamer's padded strides into the tight layouts we read.
#ifndef GST_FRAMES_H
#define GST_FRAMES_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

using Bytes = std::vector<uint8_t>;

inline bool GstAvailable() { return std::system("gst-launch-1.0 --version >/dev/null 2>&1") == 0; }

inline std::string GstCaps(const std::string& format, int width, int height) {
  return "video/x-raw,format=" + format + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=15/1";
}

// One frame of `pattern` in `format`, and one output per branch (each an
// element chain ending in caps). Empty results when the pipeline failed.
inline std::vector<Bytes> GstFrames(const TempDir& dir, const std::string& pattern,
                                    const std::string& caps, const std::vector<std::string>& branches) {
  std::string command = "gst-launch-1.0 -q videotestsrc pattern=" + pattern +
                        " num-buffers=1 ! " + caps + " ! tee name=t t. ! queue ! filesink location=" +
                        dir.File("f0");
  for (size_t i = 0; i < branches.size(); ++i) {
    command += " t. ! queue ! " + branches[i] + " ! filesink location=" + dir.File("f" + std::to_string(i + 1));
  }
  std::vector<Bytes> outputs(branches.size() + 1);
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return outputs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::ifstream in(dir.File("f" + std::to_string(i)), std::ios::binary);
    outputs[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return outputs;
}

struct Size {
  int width, height;
};

// The pictures every oracle test draws: the capture sizes both ways round,
// a larger one and odd ones; bars with sharp edges, a soft ball and noise.
const Size kSizes[] = {{176, 144}, {144, 176}, {320, 240}, {175, 143}, {33, 17}};
const char* const kPatterns[] = {"smpte", "ball", "snow"};

// Runs check(dir, pattern, size) for every picture, each in a fresh folder.
template <typename Check>
void ForEachPicture(Check check) {
  for (const Size& size : kSizes) {
    for (const char* pattern : kPatterns) {
      SCOPED_TRACE(std::string(pattern) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      TempDir dir;
      check(dir, std::string(pattern), size);
    }
  }
}

inline int RoundUp(int value, int to) { return (value + to - 1) / to * to; }

struct GstPlane {
  int rowBytes;
  int rows;
  int stride;
  int paddedRows;  // rows the plane takes in the file
};

// GStreamer's plane layout of one frame of `format`.
inline std::vector<GstPlane> GstPlanes(const std::string& format, int w, int h) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (format == "I420" || format == "YV12") {
    return {{w, h, RoundUp(w, 4), RoundUp(h, 2)}, {cw, ch, RoundUp(cw, 4), ch}, {cw, ch, RoundUp(cw, 4), ch}};
  }
  if (format == "Y42B") {
    return {{w, h, RoundUp(w, 4), h}, {cw, h, RoundUp(w, 8) / 2, h}, {cw, h, RoundUp(w, 8) / 2, h}};
  }
  if (format == "YUY2" || format == "UYVY") return {{cw * 4, h, RoundUp(w * 2, 4), h}};
  if (format == "RGB" || format == "BGR") return {{w * 3, h, RoundUp(w * 3, 4), h}};
  if (format == "RGB16" || format == "RGB15") return {{w * 2, h, RoundUp(w * 2, 4), h}};
  if (format == "GRAY8") return {{w, h, RoundUp(w, 4), h}};
  return {{w * 4, h, w * 4, h}};  // BGRx, RGBx
}

// Frame bytes without row padding; empty when the file is not one frame.
inline Bytes GstTight(const std::string& format, int w, int h, const Bytes& padded) {
  Bytes tight;
  size_t offset = 0;
  for (const GstPlane& plane : GstPlanes(format, w, h)) {
    for (int row = 0; row < plane.rows; ++row) {
      const size_t start = offset + static_cast<size_t>(row) * plane.stride;
      if (start + plane.rowBytes > padded.size()) return {};
      tight.insert(tight.end(), padded.begin() + start, padded.begin() + start + plane.rowBytes);
    }
    offset += static_cast<size_t>(plane.stride) * plane.paddedRows;
  }
  return offset == padded.size() ? tight : Bytes();
}

#endif
