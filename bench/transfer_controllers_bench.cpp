// A file (100 MiB, or the MiB given as the first argument) that bob, the
// second core, offers to the desktop: taken in through the file transfer
// controller and its history model on a Qt event loop, accepted from that
// loop as the window does, against socat copying the same file over
// loopback TCP in the same run and flushing it to disk, as the core does
// before the file is complete. Printed: both rates and their ratio, and
// the event loop's longest gap while the file arrives against its longest
// gap idle for as long (the goal: no gap of 100 ms). Runs in a network
// namespace of its own, with a home and store of its own.
#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "control_line.h"
#include "desktoppaths.h"
#include "messaging_world.h"
#include "qor_im_session.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlfiletransfer.h"
#include "second_core.h"
#include "socat_file_copy.h"
#include "temp_dir.h"

using namespace service_api_test;

namespace {

// The longest time between two turns of the event loop, measured by a
// timer of 1 ms while the loop runs until quit.
class GapMeter : public QObject {
 public:
  GapMeter() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      m_longest = std::max(m_longest, m_clock.restart());
    });
  }
  void start() {
    m_longest = 0;
    m_clock.start();
    m_timer.start();
  }
  qint64 stop() {
    m_timer.stop();
    return std::max(m_longest, m_clock.elapsed());
  }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_longest = 0;
};

// Seconds from bob's send to the controller's completion, -1 when it did
// not complete; *pGapMs the loop's longest gap meanwhile.
double Ours(SecondCore& bob, const std::string& source, qint64* pGapMs) {
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  QEventLoop loop;
  GapMeter gaps;
  std::atomic<bool> sending{false}, failed{false};
  QObject::connect(files, &RcsCtrlFileTransfer::fileTransferRequestReceived, &loop,
                   [files](quint32 hService) { files->acceptFileTransferRequest(hService); });
  QObject::connect(files, &RcsCtrlFileTransfer::fileTransferCompleted, &loop, &QEventLoop::quit);
  QObject::connect(files, &RcsCtrlFileTransfer::fileTransferError, &loop, [&] {
    failed = true;
    loop.quit();
  });
  std::chrono::steady_clock::time_point start;
  // Bob is driven beside the loop, which must never wait for him.
  std::thread driver([&] {
    bob.Do("file start " + std::to_string(e_Qor_ImSessionKind_FileTransfer) + " " + kAliceUri +
           " application/octet-stream " + source);
    const std::vector<std::string> fields = control_line::Fields(bob.Find("chat "), 2);
    const std::string id = fields.size() > 1 ? fields[1] : "";
    if (id.empty() || !bob.Heard("connection " + id + " 10")) {
      failed = true;
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
      return;
    }
    start = std::chrono::steady_clock::now();
    sending = true;
    bob.Do("file send " + id + " " + source);
  });
  QTimer::singleShot(0, &gaps, [&] { gaps.start(); });
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  loop.exec();
  *pGapMs = gaps.stop();
  const auto end = std::chrono::steady_clock::now();
  driver.join();
  if (failed || !sending) return -1;
  return std::chrono::duration<double>(end - start).count();
}

// The idle loop's longest gap over the same time.
qint64 IdleGap(double seconds) {
  QEventLoop loop;
  GapMeter gaps;
  gaps.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  return gaps.stop();
}

}  // namespace

int main(int argc, char** argv) {
  PrivateNetwork().SetUp();  // before any thread
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  TempDir home, data, theirs;
  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.File(".config").c_str(), 1);
  TestApplication();
  DesktopPaths::setFolders(QString::fromStdString(data.Path()), QString::fromStdString(data.Path()),
                           QString());
  RCSCtrlDataProvider::instance()->createSchema();
  SignedInLine world(MessagingConfig(controller_test::Entry("FileTransferEnabled", "YES;")),
                     kRelayCalls);
  const std::string why = world.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  SecondCore bob("bob", {"FileTransferStorePath=" + theirs.Path(), "FileTransferEnabled=YES;"});
  if (!bob.Ready().empty() || bob.Do("online") != 10 || !bob.Heard("online 10")) {
    std::printf("failed: bob is not online: %s\n", bob.Joined().c_str());
    return 1;
  }
  if (!RcsCtrlFileTransfer::instance()->registerCallbacks()) {
    std::printf("failed: the controller's callbacks are not registered\n");
    return 1;
  }
  const std::string source = theirs.File("bench.bin");
  if (!WriteSource(source, mib << 20)) {
    std::printf("failed: no room for the source file\n");
    return 1;
  }
  qint64 gapMs = 0;
  const double ours = Ours(bob, source, &gapMs);
  const std::string landed = home.File("Downloads/Ostrel/bench.bin");
  if (ours < 0 || !SameFile(source, landed)) {
    std::printf("failed: the file %s\n", ours < 0 ? "did not complete" : "differs");
    return 1;
  }
  const qint64 idleMs = IdleGap(ours);
  double socatCpu = 0;
  const double socat = SocatFlushedCopySeconds(source, theirs.File("socat.bin"), &socatCpu);
  if (socat < 0 || !SameFile(source, theirs.File("socat.bin"))) {
    std::printf("failed: socat's copy did not complete\n");
    return 1;
  }
  const double mibs = static_cast<double>(mib);
  std::printf("%zu MiB from the second core to the desktop's controller\n", mib);
  std::printf("controller and core: %8.1f MiB/s\n", mibs / ours);
  std::printf("socat over TCP:      %8.1f MiB/s\n", mibs / socat);
  std::printf("ratio ours/socat:    rate %.2f\n", socat / ours);
  std::printf("event loop's longest gap: transfer %lld ms, idle as long %lld ms, ratio %.2f "
              "(goal: under 100 ms)\n",
              static_cast<long long>(gapMs), static_cast<long long>(idleMs),
              idleMs > 0 ? static_cast<double>(gapMs) / static_cast<double>(idleMs) : 0.0);
  return 0;
}
