// Resident memory of the desktop program signed in to kamailio, idle and in
// a call, beside baresip signed in to the same kamailio, idle and in the
// same call, in the same run, as ratios: baresip is a core alone, the floor
// of what a softphone needs. Both call the same sipp UAS, which echoes
// their RTP, so that each carries audio both ways while it is measured.
// Where the program's memory sits (the program, Qt, WebKit, GStreamer,
// fonts, SQLite, thread stacks, the allocator's heaps) is printed beside
// each figure.
//
// With --over-time, the program instead stays idle for ten minutes, then
// makes a hundred calls in a row; its resident memory is printed each
// minute and every ten calls, with the growth over each stretch.
//
// With --wake-ups, the two sides instead stay idle and signed in for the
// same minute; the wake-ups of every thread of each (voluntary context
// switches, /proc/<pid>/task/*/status), their processor time and resident
// memory are printed, with the main thread's (the program's window
// thread, baresip's loop) beside them, and the ratios: a program with
// nothing to do should not wake more than once a second.
//
// Runs on an Xvfb and in a network namespace of its own (needs the GUI
// build and the privilege).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "baresip_peer.h"
#include "call_steps.h"
#include "desktop_session.h"
#include "idle_figures.h"
#include "line_account.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "resident_breakdown.h"
#include "sipp_run.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

// After sign-in the program's start-up work (the history page, the first
// capability query 3 s after Online, the registration's transaction
// timers) ends before the idle figure is taken.
constexpr int kSettleSeconds = 40;
// How long each call carries audio before its figure is taken.
constexpr int kCallSeconds = 5;
constexpr int kIdleMinutes = 10;
constexpr int kCallsInARow = 100;
constexpr int kCallsPerSample = 10;
// A call of the run over time: long enough to carry audio both ways.
constexpr int kShortCallMs = 1500;

size_t Count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

double MiB(long kib) { return kib / 1024.0; }

// The peers and the two sides, set up and signed in.
class Stage {
 public:
  Stage() : m_registrar(m_dir.Path(), FreeLoopbackPort(), Route()) {}

  // Why the stage cannot run; empty once both sides are signed in.
  std::string SetUp() {
    if (!m_session.Ready() || !m_link.Ok() || !m_registrar.Listening())
      return "no Xvfb, link or kamailio";
    m_uas = std::make_unique<PeerProcess>(
        std::vector<std::string>{kSippPath, "-sn", "uas", "-i", kRegistrarAddress, "-p",
                                 std::to_string(m_uasPort), "-rtp_echo", "-nostdin", "-trace_msg",
                                 "-message_file", UasLog()},
        m_dir.File("sipp.out"));
    const std::string carolAddress = std::string(kBaresipAddress) + "/24";
    Ip({"addr", "add", carolAddress.c_str(), "dev", "oskl0"});
    const BaresipSetup setup = BaresipThroughProxy(m_carolDir.Path(), kRegistrarAddress);
    m_carol = std::make_unique<BaresipPeer>(m_carolDir.Path(), setup);
    m_carolRun = m_carol->Start("", 3600);
    m_control = std::make_unique<BaresipControl>(setup.usControlPort);
    if (!WaitUntil([&] { return m_carol->Log().find("[1 binding]") != std::string::npos; },
                   std::chrono::seconds(15)))
      return "baresip did not sign in";

    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << AccountConfiguration(kPassword) + VoiceEntries();
    m_program = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    if (m_window.empty() || !m_report.WaitState("Online", 0, 30000))
      return "the program did not sign in\n" + Slurp(m_session.Home("ostrel.log"));
    return "";
  }

  // The dial pad's tab shown and bob's address typed, as a person who
  // calls at once does: the tab straight from the first one (Ctrl+Shift+Tab
  // goes round backwards), never through the history tab, whose page is
  // made only when it is first shown.
  bool ShowDialPad() {
    const size_t shown = m_report.Lines().size();
    if (m_report.TabTo(m_window, "qt_tabwidget_tabbar").name.empty()) return false;
    m_session.Keys(m_window, "ctrl+shift+Tab");
    if (!m_report.WaitReported("tab", "qt_tabwidget_tabbar", "2", shown) ||
        m_report.TabTo(m_window, "lineEdit_dialpad").name != "lineEdit_dialpad")
      return false;
    m_session.Type(m_window, kBob);
    return m_report.WaitReported("text", "lineEdit_dialpad", kBob, shown);
  }

  pid_t Ours() const { return m_program->Pid(); }
  pid_t Baresips() const { return m_carolRun->Pid(); }

  // Our call to the UAS started from the dial pad's call button; true once
  // the UAS has its ACK.
  bool OurCall() {
    const size_t acks = Count(Slurp(UasLog()), kAck);
    if (!Press(m_session, m_report, m_window, "pushButton_dialpadCall")) return false;
    return WaitUntil([&] { return Count(Slurp(UasLog()), kAck) > acks; }, std::chrono::seconds(20));
  }
  // The End button pressed; true once the UAS has the BYE and Call can
  // act again.
  bool EndOurCall() {
    const size_t byes = Count(Slurp(UasLog()), kBye);
    if (!Press(m_session, m_report, m_window, "pushButton_dialpadEnd")) return false;
    return WaitUntil([&] { return Count(Slurp(UasLog()), kBye) > byes; },
                     std::chrono::seconds(20)) &&
           WaitUntil([&] { return m_report.Last("call").text == "Call"; });
  }
  bool BaresipCall() {
    const size_t acks = Count(Slurp(UasLog()), kAck);
    m_control->Send("dial", std::string("sip:") + kBob);
    return WaitUntil([&] { return Count(Slurp(UasLog()), kAck) > acks; }, std::chrono::seconds(20));
  }
  bool EndBaresipCall() {
    const size_t byes = Count(Slurp(UasLog()), kBye);
    m_control->Send("hangup");
    return WaitUntil([&] { return Count(Slurp(UasLog()), kBye) > byes; }, std::chrono::seconds(20));
  }
  void Quit() {
    m_session.Keys(m_window, "ctrl+q");
    m_program->WaitExit(ProgramRun::kQuitMs);
  }

 private:
  static constexpr const char* kBob = "bob@ostrel.test";
  static constexpr const char* kAck = "\nACK sip:";
  static constexpr const char* kBye = "\nBYE sip:";

  // bob is the sipp UAS; everyone else is looked up.
  std::string Route() {
    const std::string toUas = "  if ($rU == \"bob\" && !has_totag()) { record_route(); $du = \"sip:" +
                              std::string(kRegistrarAddress) + ":" + std::to_string(m_uasPort) +
                              "\"; t_relay(); exit; }\n";
    return RegistrarRoute(m_dir.Path(), toUas + kKamailioRelayCalls);
  }
  std::string UasLog() const { return m_dir.File("uas.log"); }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  LineLink m_link;
  TempDir m_dir;
  TempDir m_carolDir;
  const uint16_t m_uasPort = FreeLoopbackPort();
  KamailioPeer m_registrar;
  std::unique_ptr<PeerProcess> m_uas;
  std::unique_ptr<BaresipPeer> m_carol;
  std::unique_ptr<PeerProcess> m_carolRun;
  std::unique_ptr<BaresipControl> m_control;
  std::unique_ptr<ProgramRun> m_program;
  std::string m_window;
};

void PrintRatio(const char* what, const ResidentBreakdown& ours, const ResidentBreakdown& theirs) {
  std::printf("%-8s ours %6.1f MiB, baresip %5.1f MiB: ratio %.1f (proportional: %.1f against "
              "%.1f MiB, %.1f)\n",
              what, MiB(ours.rssKiB), MiB(theirs.rssKiB),
              theirs.rssKiB > 0 ? static_cast<double>(ours.rssKiB) / theirs.rssKiB : -1.0,
              MiB(ours.pssKiB), MiB(theirs.pssKiB),
              theirs.pssKiB > 0 ? static_cast<double>(ours.pssKiB) / theirs.pssKiB : -1.0);
}

int IdleAndInCall(Stage& stage) {
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const ResidentBreakdown oursIdle = ResidentOf(stage.Ours());
  const ResidentBreakdown theirsIdle = ResidentOf(stage.Baresips());
  PrintBreakdown("ostrel idle", oursIdle);
  PrintBreakdown("baresip idle", theirsIdle);

  if (!stage.ShowDialPad()) {
    std::printf("failed: the dial pad did not take the address\n");
    return 1;
  }
  if (!stage.OurCall()) {
    std::printf("failed: our call did not connect\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(kCallSeconds));
  const ResidentBreakdown oursInCall = ResidentOf(stage.Ours());
  const bool ended = stage.EndOurCall();
  if (!stage.BaresipCall()) {
    std::printf("failed: baresip's call did not connect\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(kCallSeconds));
  const ResidentBreakdown theirsInCall = ResidentOf(stage.Baresips());
  stage.EndBaresipCall();
  PrintBreakdown("ostrel in a call", oursInCall);
  PrintBreakdown("baresip in a call", theirsInCall);
  PrintRatio("idle", oursIdle, theirsIdle);
  PrintRatio("in call", oursInCall, theirsInCall);
  if (!ended) std::printf("(our call did not end cleanly)\n");
  return 0;
}

// Resident MiB now, printed with what led to it.
long Sample(pid_t pid, const std::string& when) {
  const ResidentBreakdown now = ResidentOf(pid);
  std::printf("  %-22s resident %6.1f MiB, %d threads\n", when.c_str(), MiB(now.rssKiB),
              now.threads);
  std::fflush(stdout);
  return now.rssKiB;
}

int OverTime(Stage& stage) {
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  std::printf("idle for %d minutes:\n", kIdleMinutes);
  const long idleStart = Sample(stage.Ours(), "signed in");
  long idleEnd = idleStart;
  for (int minute = 1; minute <= kIdleMinutes; ++minute) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    idleEnd = Sample(stage.Ours(), "after " + std::to_string(minute) + " min");
  }
  std::printf("%d calls in a row, %d ms each with audio:\n", kCallsInARow, kShortCallMs);
  // The first calls' growth (the call page made once, the codecs' tables)
  // is the cost of a first call; what the later ones add would be a leak.
  long afterFirst = 0, callsEnd = 0;
  if (!stage.ShowDialPad()) {
    std::printf("failed: the dial pad did not take the address\n");
    return 1;
  }
  for (int call = 1; call <= kCallsInARow; ++call) {
    if (!stage.OurCall()) {
      std::printf("failed: call %d did not connect\n", call);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kShortCallMs));
    if (!stage.EndOurCall()) {
      std::printf("failed: call %d did not end\n", call);
      return 1;
    }
    if (call == 1 || call % kCallsPerSample == 0) {
      callsEnd = Sample(stage.Ours(), "after " + std::to_string(call) + " calls");
      if (call == 1) afterFirst = callsEnd;
    }
  }
  std::printf("idle %d min: %+.1f MiB; calls 2 to %d: %+.1f MiB (%+.1f KiB a call); the first "
              "call: %+.1f MiB\n",
              kIdleMinutes, MiB(idleEnd - idleStart), kCallsInARow, MiB(callsEnd - afterFirst),
              static_cast<double>(callsEnd - afterFirst) / (kCallsInARow - 1),
              MiB(afterFirst - idleEnd));
  return 0;
}

constexpr int kWakeUpSeconds = 60;

// The main thread's wake-ups a second (the program's window thread,
// baresip's loop), from the figures of every thread.
double MainThreadRate(const ProcessLook& before, const ProcessLook& after, pid_t pid) {
  const auto was = before.threads.find(std::to_string(pid));
  const auto is = after.threads.find(std::to_string(pid));
  if (was == before.threads.end() || is == after.threads.end()) return -1;
  return static_cast<double>(is->second.wakeUps - was->second.wakeUps) / kWakeUpSeconds;
}

int IdleWakeUps(Stage& stage) {
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const ProcessLook oursBefore = Look(stage.Ours()), theirsBefore = Look(stage.Baresips());
  std::this_thread::sleep_for(std::chrono::seconds(kWakeUpSeconds));
  const ProcessLook oursAfter = Look(stage.Ours()), theirsAfter = Look(stage.Baresips());
  const double oursMain = MainThreadRate(oursBefore, oursAfter, stage.Ours());
  const double theirsMain = MainThreadRate(theirsBefore, theirsAfter, stage.Baresips());
  if (oursMain < 0 || theirsMain < 0) {
    std::printf("failed: a side ended while it was measured\n");
    return 1;
  }
  const IdleFigures ours = Between(oursBefore, oursAfter, kWakeUpSeconds);
  const IdleFigures theirs = Between(theirsBefore, theirsAfter, kWakeUpSeconds);
  PrintThreads("ostrel", ours);
  PrintThreads("baresip", theirs);
  std::printf("idle, signed in, both at once over %d s, every thread:\n  ", kWakeUpSeconds);
  PrintIdle("ostrel", ours);
  std::printf("\n  ");
  PrintIdle("baresip", theirs);
  std::printf("\nratio ostrel/baresip: wake-ups %s, processor %s, resident %s; main thread "
              "alone: ours %.2f wake-ups/s, baresip %.2f, ratio %s\n",
              RatioText(ours.PerSecond(), theirs.PerSecond()).c_str(),
              RatioText(ours.cpu, theirs.cpu).c_str(),
              RatioText(ours.residentKiB, theirs.residentKiB).c_str(), oursMain, theirsMain,
              RatioText(oursMain, theirsMain).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrivateNetwork network;
  network.SetUp();
  if (!NetworkRefusal().empty() || !BaresipRefusal().empty()) {
    std::printf("skipped: %s%s\n", NetworkRefusal().c_str(), BaresipRefusal().c_str());
    return 0;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  Stage stage;
  const std::string refusal = stage.SetUp();
  if (!refusal.empty()) {
    std::printf("failed: %s\n", refusal.c_str());
    return 1;
  }
  const int code = mode == "--over-time" ? OverTime(stage)
                   : mode == "--wake-ups" ? IdleWakeUps(stage)
                                          : IdleAndInCall(stage);
  stage.Quit();
  return code;
}
