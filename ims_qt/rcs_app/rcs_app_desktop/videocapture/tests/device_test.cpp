// The video device over a scripted camera: inputs, sizes, polling and the
// copy of the last frame; and a real camera where the machine has one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include "machine_limit.h"
#include "scripted_camera.h"
#include "test_core_thread.h"
#include "video_frames.h"
#include "videodevice.h"
#include "wait_until.h"

namespace {

using namespace VideoCapture;
using Bytes = ScriptedCamera::Bytes;

// Puts a scripted camera with two inputs in place before the test body makes a device. Members are
// destroyed in reverse order, so the core thread goes before the camera, and a device local to a
// test goes before both.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera.inputs = {"Front", "Back"};
    camera.Install();
  }
  ScriptedCamera camera;
  TestCoreThread core;
};

TEST_F(DeviceTest, DriversAreTheCamerasThatAnswer) {
  const QList<VideoDriverInfo> drivers = enumerateDrivers();
  ASSERT_EQ(drivers.size(), 1);
  EXPECT_EQ(drivers[0].name, "Scripted camera");
  EXPECT_EQ(drivers[0].version, "6.1.3");
  EXPECT_TRUE(drivers[0].extra.isEmpty());
  EXPECT_EQ(drivers[0].index, 0);
  EXPECT_TRUE(loadCaptureLibrary());
}

TEST_F(DeviceTest, OpenListsTheCamerasInputsAndCapabilities) {
  // value(0) answers a default driver when the list is empty, so a missing camera shows up as a
  // failed open and not as an index out of range.
  VideoDevice device(enumerateDrivers().value(0));
  ASSERT_TRUE(device.open());
  EXPECT_EQ(device.inputCount(), 2);
  EXPECT_EQ(device.inputs()[1].name(), "Back");
  EXPECT_EQ(device.currentInput(), 0);
  EXPECT_TRUE(device.hasCapability(VideoDevice::VideoCaptureCap | VideoDevice::StreamingCap));
  EXPECT_FALSE(device.hasCapability(VideoDevice::ReadCap));
  struct Row {
    int input;
    bool answer;
    int current;
  } rows[] = {{-1, false, 0}, {2, false, 0}, {0, true, 0}, {1, true, 1}, {1, true, 1}};
  for (const Row& row : rows) {
    EXPECT_EQ(device.setCurrentInput(row.input), row.answer) << row.input;
    EXPECT_EQ(device.currentInput(), row.current) << row.input;
  }
  EXPECT_EQ(device.captureSize(), QSize(176, 144));
  EXPECT_EQ(device.pixelFormat(), uint32_t{e_VideoPixel_Yuv420});
  EXPECT_EQ(device.frameBuffer().size(), 38016);
}

// Without a range a size used to become (-1, -1) with a 4-byte buffer.
TEST_F(DeviceTest, CaptureSizesOutsideTheCamerasRangeAreRefused) {
  VideoDevice unopened(VideoDriverInfo{});
  EXPECT_FALSE(unopened.setCaptureSize(QSize(176, 144)));
  // A default QSize is (-1, -1), so the refused call has left the size unset.
  EXPECT_EQ(unopened.captureSize(), QSize());

  VideoDevice device(enumerateDrivers().value(0));
  ASSERT_TRUE(device.open());
  EXPECT_EQ(device.minimumSize(), QSize(176, 144));  // the camera lists no sizes
  EXPECT_EQ(device.maximumSize(), QSize(176, 144));
  EXPECT_FALSE(device.setCaptureSize(QSize(-1, -1)));
  EXPECT_FALSE(device.setCaptureSize(QSize(640, 480)));
  EXPECT_TRUE(device.setCaptureSize(QSize(176, 144)));
  EXPECT_EQ(device.captureSize(), QSize(176, 144));
  EXPECT_EQ(device.frameBuffer().size(), 38016);
  ASSERT_TRUE(device.startCapturing());
  // This same size was accepted above, so the refusal comes from the running capture and not from
  // the range.
  EXPECT_FALSE(device.setCaptureSize(QSize(176, 144)));  // not while capturing
}

TEST_F(DeviceTest, AcquiredFramesAreCopiesOfTheLastDeliveredOne) {
  VideoDevice device(enumerateDrivers().value(0));
  ASSERT_TRUE(device.open());
  EXPECT_FALSE(device.acquireFrame());  // not started
  ASSERT_TRUE(device.startCapturing());
  // QByteArray shares its data until one side writes, so this keeps the old bytes even if the
  // device's buffer changes later.
  const QByteArray before = device.frameBuffer();
  EXPECT_TRUE(device.acquireFrame());  // no frame yet: the buffer stays
  EXPECT_TRUE(device.isFrameReady());
  EXPECT_EQ(device.frameBuffer(), before);

  Bytes frame(38016);
  // The pattern repeats every 256 bytes, yet tells the chroma planes apart: U starts at byte 25344
  // with value 0, V at 31680 with value 192. Swapped or shifted planes would fail the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
  camera.Deliver(frame);
  // The frame reaches the helper on another thread, so acquiring is repeated until the bytes match
  // or the wait gives up.
  ASSERT_TRUE(WaitUntil([&] {
    device.acquireFrame();
    return std::memcmp(device.frameBuffer().constData(), frame.data(), frame.size()) == 0;
  }));
  // The copy is the device's own: a later frame leaves it until acquired.
  camera.Deliver(Bytes(38016, 7));
  // Nothing is acquired during this wait, so the second frame, all sevens, must not show in the
  // buffer.
  ASSERT_TRUE(WaitUntil([&] { return camera.Settled(); }));
  EXPECT_EQ(std::memcmp(device.frameBuffer().constData(), frame.data(), frame.size()), 0);

  QImage image(10, 10, QImage::Format_ARGB32);
  EXPECT_TRUE(device.frameToImage(image));
  EXPECT_EQ(image.size(), QSize(176, 144));  // replaced at the frame's size
  EXPECT_TRUE(device.stopCapturing());
  EXPECT_FALSE(device.isCapturing());
}

// Covers a value above the range, one below it, one inside and the upper bound itself. The
// untouched levels must stay at their initial 0.5, which shows that setting one level leaves the
// others alone.
TEST(CaptureInputLevels, LevelsAreClampedIntoZeroToOne) {
  struct Row {
    float given, stored;
  } rows[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}};
  CaptureInput input("Camera");
  EXPECT_EQ(input.level(CaptureInput::Hue), 0.5f);
  for (const Row& row : rows) {
    EXPECT_EQ(input.setLevel(CaptureInput::Contrast, row.given), row.stored);
    EXPECT_EQ(input.level(CaptureInput::Contrast), row.stored);
  }
  EXPECT_EQ(input.level(CaptureInput::Brightness), 0.5f);
  EXPECT_TRUE(input.setSwitch(CaptureInput::ImageAsMirror, true));
  EXPECT_TRUE(input.isOn(CaptureInput::ImageAsMirror));
  EXPECT_FALSE(input.isOn(CaptureInput::AutoColorCorrection));
}

// Looks for a name in /dev that begins with "video" and stops at the first match. A directory that
// can't be opened counts as no camera. The match is by name alone: whether the device opens is
// left to the test.
bool HasVideoDevice() {
  DIR* pDir = opendir("/dev");
  bool found = false;
  while (pDir != nullptr && !found) {
    dirent* pEntry = readdir(pDir);
    if (pEntry == nullptr) break;
    found = std::strncmp(pEntry->d_name, "video", 5) == 0;
  }
  if (pDir != nullptr) closedir(pDir);
  return found;
}

// Runs unchanged on a machine with a camera or v4l2loopback fed by
// `gst-launch-1.0 videotestsrc ! v4l2sink device=/dev/videoN`.
TEST(RealCamera, FramesArriveFromTheSystemsCamera) {
  // A machine without a camera skips the test; once a device name exists, a failure to list, open
  // or start it is a real failure.
  if (!HasVideoDevice()) {
    GTEST_SKIP() << MachineLimit(
        "open a /dev/video* camera: none exists here, and v4l2loopback needs a kernel module this "
        "container cannot load (GStreamer's v4l2src needs such a device too)");
  }
  // Declared before the device, so it is still there when the device is destroyed.
  TestCoreThread core;
  const QList<VideoDriverInfo> drivers = enumerateDrivers();
  ASSERT_FALSE(drivers.isEmpty());
  VideoDevice device(drivers[0]);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.startCapturing());
  // A real camera's picture can't be predicted, so the test compares with the buffer as it was
  // before any acquire and waits for any difference.
  const QByteArray blank = device.frameBuffer();
  EXPECT_TRUE(WaitUntil([&] {
    device.acquireFrame();
    return device.frameBuffer() != blank;
  }));
  QImage image;
  EXPECT_TRUE(device.frameToImage(image));
  EXPECT_TRUE(device.stopCapturing());
}

}  // namespace
