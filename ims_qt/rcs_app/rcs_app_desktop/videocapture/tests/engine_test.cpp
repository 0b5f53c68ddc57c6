// The capture engine against a scripted camera: the order formats are
// offered in, which format the renderer takes, and the hand-over of frames
// from the capture thread to the core thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "scripted_camera.h"
#include "test_core_thread.h"
#include "videocaptureengine.h"
#include "wait_until.h"

namespace {

using namespace VideoCapture;
using Bytes = ScriptedCamera::Bytes;

// Frames that reach the callback, with the luma of the last one; a gate
// holds the core thread inside the callback while a test needs it busy.
struct Receiver {
  std::atomic<int> frames{0};
  Bytes luma;
  int lumaBytes = 176 * 144;
  std::mutex lock;
  std::condition_variable opened;
  bool gateOpen = true;
  bool entered = false;  // a callback has begun

  static void OnFrame(void* pUser, const uint8_t* pY, const uint8_t*, const uint8_t*) {
    Receiver* pThis = static_cast<Receiver*>(pUser);
    std::unique_lock<std::mutex> hold(pThis->lock);
    pThis->entered = true;
    pThis->opened.wait(hold, [pThis] { return pThis->gateOpen; });
    pThis->luma.assign(pY, pY + pThis->lumaBytes);
    ++pThis->frames;
  }
  bool LumaIs(const Bytes& expected) {
    std::lock_guard<std::mutex> hold(lock);
    return luma == expected;
  }
  bool Entered() {
    std::lock_guard<std::mutex> hold(lock);
    return entered;
  }
  void Gate(bool open) {
    std::lock_guard<std::mutex> hold(lock);
    gateOpen = open;
    opened.notify_all();
  }
};

// A planar frame whose luma numbers its pixels.
Bytes NumberedI420(int w, int h) {
  Bytes frame(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int i = 0; i < w * h; ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / w);
  return frame;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera.keeps = [](uint32_t format, uint32_t w, uint32_t h) {
      return format == V4L2_PIX_FMT_YUV420 && w == 176 && h == 144;
    };
    camera.Install();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override { captureEngineFree(engine); }

  VideoResult Open() { return captureEngineOpen(engine, 176, 144, 15, Receiver::OnFrame, &receiver); }

  Receiver receiver;  // outlives the core thread that calls it
  ScriptedCamera camera;
  TestCoreThread core;
  VideoCaptureEngine* engine = captureEngineCreate();
};

TEST_F(EngineTest, FormatsAreOfferedLayoutByLayoutThenTurned) {
  const uint32_t tenOffers[] = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUYV,
                                V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_BGR24,
                                V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_RGB555};
  struct Row {
    const char* camera;
    std::function<bool(uint32_t, uint32_t, uint32_t)> keeps;
    int refusal;
    VideoResult result;
    size_t offers;
    VideoMediaType taken;
  } rows[] = {
      {"takes the first", [](uint32_t, uint32_t, uint32_t) { return true; }, 0, kVideoOk, 1,
       {V4L2_PIX_FMT_YUV420, 176, 144, 0}},
      {"only RGB 5-5-5", [](uint32_t f, uint32_t, uint32_t) { return f == V4L2_PIX_FMT_RGB555; }, 0, kVideoOk, 10,
       {V4L2_PIX_FMT_RGB555, 176, 144, 0}},
      {"only 144 x 176", [](uint32_t, uint32_t w, uint32_t h) { return w == 144 && h == 176; }, 0, kVideoOk, 11,
       {V4L2_PIX_FMT_YUV420, 144, 176, 0}},
      {"refuses all", [](uint32_t, uint32_t, uint32_t) { return false; }, EINVAL, VideoResultFromErrno(EINVAL), 20,
       {}},
      {"answers its own", [](uint32_t, uint32_t, uint32_t) { return false; }, 0,
       kVideoTypeNotAccepted, 20, {}},
  };
  for (const Row& row : rows) {
    ScriptedCamera scripted;
    scripted.keeps = row.keeps;
    scripted.refusal = row.refusal;
    scripted.Install();
    VideoCaptureEngine* pEngine = captureEngineCreate();
    EXPECT_EQ(captureEngineOpen(pEngine, 176, 144, 15, Receiver::OnFrame, &receiver), row.result) << row.camera;
    const std::vector<v4l2_pix_format> offers = scripted.Offers();
    ASSERT_EQ(offers.size(), row.offers) << row.camera;
    for (size_t i = 0; i < offers.size(); ++i) {
      EXPECT_EQ(offers[i].pixelformat, tenOffers[i % 10]) << row.camera << " offer " << i;
      EXPECT_EQ(offers[i].width, i < 10 ? 176u : 144u) << row.camera << " offer " << i;
    }
    const VideoMediaType taken = captureEngineFormat(pEngine);
    EXPECT_EQ(taken.pixelFormat, row.taken.pixelFormat) << row.camera;
    EXPECT_EQ(taken.width, row.taken.width) << row.camera;
    EXPECT_EQ(taken.height, row.taken.height) << row.camera;
    // A failed open leaves the engine closed.
    EXPECT_EQ(captureEngineDevice(pEngine) != nullptr, row.result == kVideoOk) << row.camera;
    captureEngineFree(pEngine);
  }
}

TEST_F(EngineTest, NoCameraThatStreamsFailsTheOpen) {
  camera.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  EXPECT_EQ(Open(), kVideoFail);
  EXPECT_TRUE(camera.Offers().empty());
}

TEST_F(EngineTest, StartAndStopOnAClosedEngineAnswerTheirCodes) {
  EXPECT_EQ(captureEngineStart(engine), kVideoNotConnected);
  EXPECT_EQ(captureEngineStop(engine), kVideoNotStopped);
  ASSERT_EQ(Open(), kVideoOk);
  captureEngineClose(engine);
  EXPECT_EQ(captureEngineStart(engine), kVideoNotConnected);
  EXPECT_EQ(captureEngineStop(engine), kVideoNotStopped);
}

TEST_F(EngineTest, AFrameReachesTheCallbackOnTheCoreThreadUnchanged) {
  ASSERT_EQ(Open(), kVideoOk);
  captureEngineConfigure(engine, 176, 144, 0, 0, 270);  // planar frames ignore 270
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  const Bytes frame = NumberedI420(176, 144);
  camera.Deliver(frame);
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() == 1; }));
  EXPECT_EQ(receiver.luma, Bytes(frame.begin(), frame.begin() + 176 * 144));
  EXPECT_EQ(captureEngineStop(engine), kVideoOk);
}

// The first frame sized the buffer once: a short first frame and then a
// whole one would have been copied beyond it.
TEST_F(EngineTest, FramesOfGrowingLengthAreCopiedWhole) {
  ASSERT_EQ(Open(), kVideoOk);
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  const Bytes whole = NumberedI420(176, 144);
  camera.Deliver(Bytes(whole.begin(), whole.begin() + 100));  // cut short: dropped
  ASSERT_TRUE(WaitUntil([&] { return camera.Settled(); }));
  Bytes longer = whole;
  longer.resize(whole.size() + 4000, 0xEE);  // a driver's padding after the frame
  camera.repeatLastFrame = true;  // until the short one's conversion is over
  camera.Deliver(longer);
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() >= 1; }));
  EXPECT_TRUE(receiver.LumaIs(Bytes(whole.begin(), whole.begin() + 176 * 144)));
}

TEST_F(EngineTest, FramesArrivingWhileOneIsConvertedAreDropped) {
  ASSERT_EQ(Open(), kVideoOk);
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  receiver.Gate(false);
  camera.Deliver(NumberedI420(176, 144));
  for (int i = 0; i < 5; ++i) camera.Deliver(Bytes(176 * 144 * 3 / 2, static_cast<uint8_t>(i)));
  ASSERT_TRUE(WaitUntil([&] { return camera.Settled(); }));
  receiver.Gate(true);
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver.frames.load(), 1);
  camera.repeatLastFrame = true;  // the buffer is free again once the callback is back
  camera.Deliver(Bytes(176 * 144 * 3 / 2, 99));
  EXPECT_TRUE(WaitUntil([&] { return receiver.LumaIs(Bytes(176 * 144, 99)); }));
}

// A post that fails must free the buffer, or capture stops for good.
TEST_F(EngineTest, AFailedPostLeavesTheNextFrameToBeConverted) {
  ASSERT_EQ(Open(), kVideoOk);
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  core.Serve(false);
  camera.Deliver(Bytes(176 * 144 * 3 / 2, 1));
  ASSERT_TRUE(WaitUntil([&] { return camera.Settled(); }));
  core.Serve(true);
  camera.Deliver(Bytes(176 * 144 * 3 / 2, 2));
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() == 1; }));
  EXPECT_EQ(receiver.luma[0], 2);
}

TEST_F(EngineTest, StopWhileStreamingEndsTheCaptureThread) {
  ASSERT_EQ(Open(), kVideoOk);
  camera.repeatLastFrame = true;
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  camera.Deliver(NumberedI420(176, 144));
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() >= 3; }));
  EXPECT_EQ(captureEngineStop(engine), kVideoOk);
  EXPECT_EQ(camera.StreamOffs(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a conversion in flight ends
  const int stopped = receiver.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver.frames.load(), stopped);
  // And it starts again.
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() > stopped; }));
}

// The callback's user data may be gone once the engine is freed: freeing
// waits for a callback that runs, and no later one comes.
TEST_F(EngineTest, FreeingTheEngineWaitsForARunningCallback) {
  ASSERT_EQ(Open(), kVideoOk);
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  receiver.Gate(false);
  camera.Deliver(NumberedI420(176, 144));
  // Wait for the callback itself: the camera settles as soon as the frame is
  // posted, and a free before the core thread takes it rightly calls nobody.
  ASSERT_TRUE(WaitUntil([&] { return receiver.Entered(); }));
  std::atomic<int> framesWhenFreed{-1};
  std::thread freeing([&] {
    captureEngineFree(engine);
    framesWhenFreed = receiver.frames.load();
  });
  // Past the camera's stop the free is at the renderer: it must not return
  // while the callback is held. The gate opens whatever, or the join hangs.
  EXPECT_TRUE(WaitUntil([&] { return camera.StreamOffs() == 1; }));
  EXPECT_EQ(framesWhenFreed.load(), -1) << "the free returned during the callback";
  receiver.Gate(true);
  freeing.join();
  engine = nullptr;
  EXPECT_EQ(framesWhenFreed.load(), 1);
}

// A camera that keeps only the turned size streams turned frames; with no
// rotation asked for they are turned back clockwise.
TEST_F(EngineTest, TurnedFramesAreRotatedClockwise) {
  camera.keeps = [](uint32_t, uint32_t w, uint32_t h) { return w == 144 && h == 176; };
  ASSERT_EQ(Open(), kVideoOk);
  captureEngineConfigure(engine, 176, 144, 0, 0, 0);
  ASSERT_EQ(captureEngineStart(engine), kVideoOk);
  const Bytes turned = NumberedI420(144, 176);
  camera.Deliver(turned);
  ASSERT_TRUE(WaitUntil([&] { return receiver.frames.load() == 1; }));
  // Clockwise: output (x, y) is the frame's (y, 175 - x).
  for (int y : {0, 50, 143}) {
    for (int x : {0, 88, 175}) {
      EXPECT_EQ(receiver.luma[y * 176 + x], turned[(175 - x) * 144 + y]) << x << "," << y;
    }
  }
}

TEST(SinkMediaType, TakesTheRenderersLayoutsWithPackedLines) {
  struct Row {
    uint32_t format;
    uint32_t bytesPerLine;
    bool taken;
  } rows[] = {
      {V4L2_PIX_FMT_YUV420, 0, true},   {V4L2_PIX_FMT_YUV420, 176, true},  {V4L2_PIX_FMT_YUV420, 192, false},
      {V4L2_PIX_FMT_YVU420, 0, true},   {V4L2_PIX_FMT_YUYV, 352, true},    {V4L2_PIX_FMT_YUYV, 384, false},
      {V4L2_PIX_FMT_UYVY, 0, true},     {V4L2_PIX_FMT_BGR24, 528, true},   {V4L2_PIX_FMT_RGB565, 352, true},
      {V4L2_PIX_FMT_RGB555, 0, true},   {V4L2_PIX_FMT_RGB32, 0, false},    {V4L2_PIX_FMT_BGR32, 0, false},
      {V4L2_PIX_FMT_MJPEG, 0, false},   {V4L2_PIX_FMT_RGB24, 0, false},    {V4L2_PIX_FMT_GREY, 0, false},
  };
  for (const Row& row : rows) {
    CVideoSink sink(176, 144, Receiver::OnFrame, nullptr);
    const VideoResult expected = row.taken ? kVideoOk : kVideoTypeNotAccepted;
    EXPECT_EQ(sink.CheckMediaType({row.format, 176, 144, row.bytesPerLine}), expected)
        << std::hex << row.format << std::dec << " line " << row.bytesPerLine;
  }
  CVideoSink sink(176, 144, Receiver::OnFrame, nullptr);
  EXPECT_EQ(sink.CheckMediaType({V4L2_PIX_FMT_YUV420, 0, 144, 0}), kVideoTypeNotAccepted);
}

}  // namespace
