// The camera device: driver discovery, open and close, inputs, capture
// size, start, stop and frame polling, all on the owner's thread.
#include "videodevice.h"

#include <linux/videodev2.h>

#include <QDebug>
#include <algorithm>

#include "video_frames.h"

namespace VideoCapture {
namespace {

// Shows the camera behind CaptureHelper as a device with capability bits, inputs and a size range,
// read through V4L2 requests. open() lets the helper open the camera first, then stores what the
// camera reports, and the later calls check against those stored values. m_capturing, set by start
// and stop, decides whether the size may be changed and whether frames may be polled.
// enumerateDrivers() stands apart: it opens each device path just long enough to read its name and
// version.
QString CardName(const v4l2_capability& caps) {
  // The length is capped at the size of the field, so a name that fills it without a terminator is
  // not read past its end.
  return QString::fromUtf8(reinterpret_cast<const char*>(caps.card),
                           static_cast<int>(strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card)));
}

QString KernelVersion(uint32_t version) {
  // One byte each for the last two parts, the rest for the first: 0x060103 gives "6.1.3".
  return QStringLiteral("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xFF).arg(version & 0xFF);
}

// Capability bits of the device and the V4L2 bits they stand for.
struct CapabilityRow {
  int bit;
  uint32_t v4l2;
  const char* line;
};
// Rows with a V4L2 value of 0 can never match in queryDevice(), so their bits stay clear and
// logCapabilities() does not print their lines.
const CapabilityRow kCapabilities[] = {
    {VideoDevice::VideoCaptureCap, V4L2_CAP_VIDEO_CAPTURE, "    Video capture"},
    {VideoDevice::ReadCap, V4L2_CAP_READWRITE, "        Read"},
    {VideoDevice::AsyncIoCap, V4L2_CAP_ASYNCIO, "        Asynchronous input/output"},
    {VideoDevice::StreamingCap, V4L2_CAP_STREAMING, "        Streaming"},
    {VideoDevice::ChromakeyCap, 0, "    Video chromakey"},
    {VideoDevice::ScalesCap, 0, "    Video scales"},
    {VideoDevice::OverlayCap, V4L2_CAP_VIDEO_OVERLAY, "    Video overlay"},
};

// V4L2 formats and the pixel format bits they are listed as.
struct PixelRow {
  uint32_t v4l2;
  uint32_t bit;
};
const PixelRow kPixelFormats[] = {
    {V4L2_PIX_FMT_GREY, 1},          {V4L2_PIX_FMT_RGB332, 2},        {V4L2_PIX_FMT_RGB444, 4},
    {V4L2_PIX_FMT_RGB555, 8},        {V4L2_PIX_FMT_RGB565, 16},       {V4L2_PIX_FMT_RGB555X, 32},
    {V4L2_PIX_FMT_RGB565X, 64},      {V4L2_PIX_FMT_RGB24, 128},       {V4L2_PIX_FMT_BGR24, 256},
    {V4L2_PIX_FMT_RGB32, 512},       {V4L2_PIX_FMT_BGR32, 1024},      {V4L2_PIX_FMT_SBGGR8, 2048},
    {V4L2_PIX_FMT_YUYV, 4096},       {V4L2_PIX_FMT_UYVY, 8192},       {V4L2_PIX_FMT_YUV420, 16384},
    {V4L2_PIX_FMT_YUV422P, 32768},   {V4L2_PIX_FMT_MJPEG, 65536},     {V4L2_PIX_FMT_JPEG, 65536},
    {V4L2_PIX_FMT_MPEG, 131072},     {V4L2_PIX_FMT_DV, 262144},       {V4L2_PIX_FMT_ET61X251, 524288},
    {V4L2_PIX_FMT_HI240, 1048576},   {V4L2_PIX_FMT_PWC1, 8388608},    {V4L2_PIX_FMT_PWC2, 16777216},
    {V4L2_PIX_FMT_SN9C10X, 33554432}, {V4L2_PIX_FMT_WNVA, 67108864},  {V4L2_PIX_FMT_YYUV, 134217728},
};

}  // namespace

// There is nothing to load at run time, so the answer is fixed.
bool loadCaptureLibrary() { return true; }

QList<VideoDriverInfo> enumerateDrivers() {
  QList<VideoDriverInfo> drivers;
  VideoIoSource& source = CurrentVideoIoSource();
  for (const std::string& path : source.DevicePaths()) {
    std::unique_ptr<VideoIo> device = source.Open(path);
    v4l2_capability caps = {};
    // A path that cannot be opened or queried is left out of the list instead of ending the
    // search.
    if (device == nullptr || device->Ioctl(VIDIOC_QUERYCAP, &caps) != 0) continue;
    // The index is the place in this list, not the number in the path: if /dev/video0 fails to
    // open and /dev/video1 answers, the latter gets index 0.
    VideoDriverInfo driver{CardName(caps), KernelVersion(caps.version), QString(), drivers.size()};
    qDebug() << "V4L2 devices:" << QString::fromStdString(path) << driver.name << driver.version
             << driver.index;
    drivers.append(driver);
  }
  return drivers;
}

VideoDevice::VideoDevice(const VideoDriverInfo& driver)
    : m_driver(driver), m_pHelper(std::make_unique<CaptureHelper>(m_frame)) {}

VideoDevice::~VideoDevice() { close(); }

// The order counts: the two queries need the helper's device, and setCurrentInput() accepts an
// index only once queryDevice() has filled m_inputs.
bool VideoDevice::open() {
  m_pHelper->open(0);
  queryDevice();
  querySizeRange();
  setCurrentInput(0);
  return true;
}

void VideoDevice::close() {
  if (m_capturing) stopCapturing();
}

void VideoDevice::queryDevice() {
  m_capabilities = 0;
  m_inputs.clear();
  // Back to no input, so that the setCurrentInput(0) in open() really reaches the camera instead
  // of returning early as already selected.
  m_currentInput = -1;
  VideoIo* pIo = m_pHelper->device();
  v4l2_capability caps = {};
  if (pIo != nullptr && pIo->Ioctl(VIDIOC_QUERYCAP, &caps) == 0) {
    // Bits of this node where the driver reports them, otherwise those of the whole device; the
    // engine chooses its camera by the same rule.
    const uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    for (const CapabilityRow& row : kCapabilities) {
      if (row.v4l2 & own) m_capabilities |= row.bit;
    }
  }
  // V4L2 gives no count of inputs: the index rises until the request fails. With no device the
  // loop does not run at all.
  for (uint32_t index = 0; pIo != nullptr; ++index) {
    v4l2_input input = {};
    input.index = index;
    if (pIo->Ioctl(VIDIOC_ENUMINPUT, &input) != 0) break;
    const char* pName = reinterpret_cast<const char*>(input.name);
    m_inputs.append(CaptureInput(QString::fromUtf8(pName, static_cast<int>(strnlen(pName, sizeof input.name))),
                                 input.type == V4L2_INPUT_TYPE_TUNER ? 1 : 0));
  }
  // A camera that lists no inputs still has the one it captures from.
  if (m_inputs.isEmpty()) m_inputs.append(CaptureInput(m_driver.name, 0));
}

// The sizes the camera offers in the format it streams; a camera that
// lists none offers the one it took.
void VideoDevice::querySizeRange() {
  // -1 x -1 stands for no known range and remains when there is no device; setCaptureSize() then
  // refuses every size.
  m_minimumSize = m_maximumSize = QSize(-1, -1);
  VideoIo* pIo = m_pHelper->device();
  if (pIo == nullptr) return;
  const VideoMediaType format = m_pHelper->format();
  // Starts from the size in use, so the range includes it even if the camera does not list it.
  QSize low(format.width, format.height), high(low);
  for (uint32_t index = 0;; ++index) {
    v4l2_frmsizeenum size = {};
    size.index = index;
    size.pixel_format = format.pixelFormat;
    if (pIo->Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
    const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
    const QSize first = discrete ? QSize(size.discrete.width, size.discrete.height)
                                 : QSize(size.stepwise.min_width, size.stepwise.min_height);
    const QSize last = discrete ? first : QSize(size.stepwise.max_width, size.stepwise.max_height);
    // Width and height are bounded separately. From 640x480, a listed 800x448 gives a low of
    // 640x448 and a high of 800x480, so a corner of the range need not be a size the camera
    // offers.
    low = low.boundedTo(first);
    high = high.expandedTo(last);
    // A stepwise or continuous answer covers the whole range in a single entry, so there is no
    // further index to ask for.
    if (!discrete) break;
  }
  m_minimumSize = low;
  m_maximumSize = high;
}

// m_currentInput changes only after the camera has accepted the switch, so a refusal leaves the
// old choice standing. With no device the choice is just noted.
bool VideoDevice::setCurrentInput(int input) {
  if (input < 0 || input >= m_inputs.size()) return false;
  if (input == m_currentInput) return true;
  VideoIo* pIo = m_pHelper->device();
  // The request takes a pointer to an int it may write to, hence a copy.
  int index = input;
  if (pIo != nullptr && pIo->Ioctl(VIDIOC_S_INPUT, &index) != 0) return false;
  m_currentInput = input;
  qDebug() << "VideoDevice::selectInput: selected input" << input << m_inputs[input].name();
  return true;
}

// Prints the values stored by open() and asks the camera nothing.
void VideoDevice::logCapabilities() const {
  qDebug() << "Device model: " << m_driver.name << " capabilities:";
  for (const CapabilityRow& row : kCapabilities) {
    if (m_capabilities & row.bit) qDebug() << row.line;
  }
  qDebug() << "    Max res: " << m_maximumSize;
  qDebug() << "    Min res: " << m_minimumSize;
  qDebug() << "    Inputs : " << inputCount();
  for (int i = 0; i < m_inputs.size(); ++i) {
    qDebug() << "      Input" << i << ": " << m_inputs[i].name() << " (tuner: " << m_inputs[i].hasTuner() << ")";
  }
}

bool VideoDevice::setCaptureSize(const QSize& size) {
  if (m_capturing) {
    qWarning() << "VideoDevice::setCaptureSize: can't chance parameters on-the-fly while capturing";
    return false;
  }
  // Without a range nothing can be checked, and a size outside it would
  // leave a frame the camera never sends.
  if (m_minimumSize.width() < 1 || size.width() < m_minimumSize.width() ||
      size.height() < m_minimumSize.height() || size.width() > m_maximumSize.width() ||
      size.height() > m_maximumSize.height()) {
    qWarning() << "VideoDevice::setCaptureSize: size outside the camera's range" << size;
    return false;
  }
  // The engine captures one format only: the frame stays at its size.
  return m_pHelper->resetFrame(320, 320);
}

uint32_t VideoDevice::detectPixelFormats() const {
  uint32_t formats = 0;
  VideoIo* pIo = m_pHelper->device();
  for (uint32_t index = 0; pIo != nullptr; ++index) {
    v4l2_fmtdesc description = {};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // As with the inputs, a failed request marks the end of the list; with no device the result is
    // 0.
    if (pIo->Ioctl(VIDIOC_ENUM_FMT, &description) != 0) break;
    for (const PixelRow& row : kPixelFormats) {
      // Formats gather as bits, and two may share one: a camera listing both MJPEG and JPEG sets
      // 65536 once, and with YUYV (4096) the result is 69632. Formats without a row add nothing.
      if (row.v4l2 == description.pixelformat) formats |= row.bit;
    }
  }
  return formats;
}

bool VideoDevice::startCapturing() {
  // Repeated starts succeed without reaching the helper, as repeated stops do below; that lets
  // close() and the destructor follow one another.
  if (m_capturing) {
    qDebug() << "VideoDevice::startCapturing: already started";
    return true;
  }
  m_pHelper->start();
  qDebug() << "VideoDevice::startCapturing: started";
  m_capturing = true;
  return true;
}

bool VideoDevice::stopCapturing() {
  if (!m_capturing) {
    qDebug() << "VideoDevice::stopCapturing: already stopped";
    return true;
  }
  m_pHelper->stop();
  qDebug() << "VideoDevice::stopCapturing: stopped";
  m_capturing = false;
  return true;
}

bool VideoDevice::acquireFrame() {
  if (!m_capturing) {
    qDebug() << "VideoDevice::acquireFrame: start stream before acquiring frames";
    return false;
  }
  m_pHelper->copyFrame();
  return true;
}

}  // namespace VideoCapture
