// Raw frames from GStreamer for the oracle tests: videotestsrc draws one
// frame, a tee writes it and what each reference branch (videoconvert,
// videoflip) made of it into the test's own folder, and the rows are
// repacked from GStreamer's padded strides into the tight layouts we read.
#ifndef GST_FRAMES_H
#define GST_FRAMES_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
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

// The whole file, or nothing when it cannot be read; in one read, since the
// test code of the sanitizer build is not optimised and a byte-wise read
// there took a sixth of the oracle cases' time.
inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : Bytes();
}

// A picture videotestsrc draws: its pattern, and the caps it comes in.
struct GstPicture {
  std::string pattern;
  std::string caps;
};

// One frame of each picture, and one output per branch (each an element
// chain ending in caps) of each, from a single gst-launch: starting one
// took a core a third of a second under a loaded sanitizer run, far more
// than converting a frame. Empty results when the pipeline failed.
inline std::vector<std::vector<Bytes>> GstFramesOf(const TempDir& dir, const std::vector<GstPicture>& pictures,
                                                   const std::vector<std::string>& branches) {
  std::string command = "gst-launch-1.0 -q";
  const auto file = [&](size_t picture, size_t output) {
    return dir.File("f" + std::to_string(picture) + "_" + std::to_string(output));
  };
  for (size_t p = 0; p < pictures.size(); ++p) {
    const std::string tee = "t" + std::to_string(p);
    command += " videotestsrc pattern=" + pictures[p].pattern + " num-buffers=1 ! " + pictures[p].caps +
               " ! tee name=" + tee + " " + tee + ". ! queue ! filesink location=" + file(p, 0);
    for (size_t i = 0; i < branches.size(); ++i) {
      command += " " + tee + ". ! queue ! " + branches[i] + " ! filesink location=" + file(p, i + 1);
    }
  }
  std::vector<std::vector<Bytes>> outputs(pictures.size(), std::vector<Bytes>(branches.size() + 1));
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return outputs;
  for (size_t p = 0; p < pictures.size(); ++p) {
    for (size_t i = 0; i < outputs[p].size(); ++i) outputs[p][i] = FileBytes(file(p, i));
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

// Runs check(pattern, size, outputs) for every picture in GStreamer's
// `format`: its frame, then what each branch made of it; all pictures
// come from one gst-launch.
template <typename Check>
void ForEachPicture(const std::string& format, const std::vector<std::string>& branches, Check check) {
  std::vector<GstPicture> pictures;
  std::vector<Size> sizes;
  for (const Size& size : kSizes) {
    for (const char* pattern : kPatterns) {
      pictures.push_back({pattern, GstCaps(format, size.width, size.height)});
      sizes.push_back(size);
    }
  }
  TempDir dir;
  const std::vector<std::vector<Bytes>> outputs = GstFramesOf(dir, pictures, branches);
  for (size_t p = 0; p < pictures.size(); ++p) {
    SCOPED_TRACE(pictures[p].pattern + " " + std::to_string(sizes[p].width) + "x" +
                 std::to_string(sizes[p].height));
    check(pictures[p].pattern, sizes[p], outputs[p]);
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
