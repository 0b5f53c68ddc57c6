// Conversion cost per frame: ours against GStreamer's video converter, the
// engine behind videoconvert, set up as the oracle tests use it (no chroma
// resampling, no dithering, one thread) on the same bytes. Items are frames;
// the ratio of the two items-per-second columns is the comparison.
//   BM_*Image:  a camera frame into a 32-bit image (BGRx)
//   BM_*Planes: a renderer frame into YUV 4:2:0 planes at its own size
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <random>
#include <vector>

#include "video_frames.h"

namespace {

struct Layout {
  GstVideoFormat gst;
  uint32_t format;       // for the image conversion, 0 when it has none
  e_VideoLayout layout;  // for the renderer, none when it takes none
};

const Layout kLayouts[] = {
    {GST_VIDEO_FORMAT_I420, e_VideoPixel_Yuv420, e_VideoLayout_I420},
    {GST_VIDEO_FORMAT_YV12, 0, e_VideoLayout_Yv12},
    {GST_VIDEO_FORMAT_YUY2, e_VideoPixel_Yuyv, e_VideoLayout_Yuy2},
    {GST_VIDEO_FORMAT_UYVY, e_VideoPixel_Uyvy, e_VideoLayout_Uyvy},
    {GST_VIDEO_FORMAT_Y42B, e_VideoPixel_Yuv422P, e_VideoLayout_None},
    {GST_VIDEO_FORMAT_RGB, e_VideoPixel_Bgr24, e_VideoLayout_None},
    {GST_VIDEO_FORMAT_BGR, 0, e_VideoLayout_Rgb24},
    {GST_VIDEO_FORMAT_RGB16, e_VideoPixel_Rgb565, e_VideoLayout_Rgb565},
    {GST_VIDEO_FORMAT_RGB15, 0, e_VideoLayout_Rgb555},
};
const int kSizes[][2] = {{176, 144}, {640, 480}};

// A frame of noise in GStreamer's own layout for `format` (even sizes here,
// where its strides and ours agree).
std::vector<uint8_t> Noise(const GstVideoInfo& info) {
  std::vector<uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info));
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

GstVideoInfo Info(GstVideoFormat format, int w, int h) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, w, h);
  return info;
}

void GstConvert(benchmark::State& state, GstVideoFormat to) {
  gst_init(nullptr, nullptr);
  const Layout& layout = kLayouts[state.range(0)];
  const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
  GstVideoInfo in = Info(layout.gst, w, h), out = Info(to, w, h);
  std::vector<uint8_t> source = Noise(in), target(GST_VIDEO_INFO_SIZE(&out));
  GstStructure* pOptions = gst_structure_new(
      "options", GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE,
      GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
      GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr);
  GstVideoConverter* pConverter = gst_video_converter_new(&in, &out, pOptions);
  GstVideoFrame inFrame{}, outFrame{};
  GstBuffer* pIn = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, source.data(), source.size(), 0,
                                               source.size(), nullptr, nullptr);
  GstBuffer* pOut =
      gst_buffer_new_wrapped_full(GstMemoryFlags(0), target.data(), target.size(), 0, target.size(), nullptr, nullptr);
  gst_video_frame_map(&inFrame, &in, pIn, GST_MAP_READ);
  gst_video_frame_map(&outFrame, &out, pOut, GST_MAP_WRITE);
  for (auto _ : state) {
    gst_video_converter_frame(pConverter, &inFrame, &outFrame);
    benchmark::DoNotOptimize(target.data());
  }
  gst_video_frame_unmap(&inFrame);
  gst_video_frame_unmap(&outFrame);
  gst_buffer_unref(pIn);
  gst_buffer_unref(pOut);
  gst_video_converter_free(pConverter);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(gst_video_format_to_string(layout.gst));
}

void BM_GstImage(benchmark::State& state) { GstConvert(state, GST_VIDEO_FORMAT_BGRx); }
void BM_GstPlanes(benchmark::State& state) { GstConvert(state, GST_VIDEO_FORMAT_I420); }

void BM_OurImage(benchmark::State& state) {
  const Layout& layout = kLayouts[state.range(0)];
  const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
  const std::vector<uint8_t> frame = Noise(Info(layout.gst, w, h));
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) {
    VideoFrameToImage({frame.data(), frame.size(), w, h, layout.format}, 0, image.data(), image.size());
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(gst_video_format_to_string(layout.gst));
}

// At its own size a planar frame would pass through untouched; flipping it
// top to bottom makes every layout do a full pass, as GStreamer does.
void BM_OurPlanes(benchmark::State& state) {
  const Layout& layout = kLayouts[state.range(0)];
  const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
  const std::vector<uint8_t> frame = Noise(Info(layout.gst, w, h));
  VideoPlanes* pPlanes = VideoPlanesCreate(w, h);
  const bool planar = layout.layout == e_VideoLayout_I420 || layout.layout == e_VideoLayout_Yv12;
  const VideoSinkSettings settings = {w, h, planar, false, 0};
  VideoPlaneView view{};
  for (auto _ : state) {
    VideoSinkConvert(pPlanes, settings, layout.layout, frame.data(), frame.size(), w, h, &view);
    benchmark::DoNotOptimize(view.pY);
  }
  VideoPlanesFree(&pPlanes);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(gst_video_format_to_string(layout.gst));
}

void ImageArgs(benchmark::internal::Benchmark* pBench) {
  for (int i = 0; i < static_cast<int>(std::size(kLayouts)); ++i) {
    if (kLayouts[i].format != 0) pBench->Args({i, 0})->Args({i, 1});
  }
}

void PlaneArgs(benchmark::internal::Benchmark* pBench) {
  for (int i = 0; i < static_cast<int>(std::size(kLayouts)); ++i) {
    if (kLayouts[i].layout != e_VideoLayout_None) pBench->Args({i, 0})->Args({i, 1});
  }
}

}  // namespace

BENCHMARK(BM_OurImage)->Apply(ImageArgs);
BENCHMARK(BM_GstImage)->Apply(ImageArgs);
BENCHMARK(BM_OurPlanes)->Apply(PlaneArgs);
BENCHMARK(BM_GstPlanes)->Apply(PlaneArgs);
BENCHMARK_MAIN();
