// From a mouse click on the dial pad's call button to the call connected
// (the callee, a sipp UAS behind kamailio, has the ACK), median of five,
// beside baresip dialling the same UAS through the same kamailio in the
// same run, as a ratio. Both are watched alike: the UAS's message log,
// polled. The click is xdotool's on the real program, as a person clicks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "baresip_peer.h"
#include "desktop_session.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "sipp_run.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// The rounds that connected.
std::vector<double> Connected(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  return values;
}

// The median of the rounds that connected; -1 when none did.
double Median(std::vector<double> values) {
  values = Connected(values);
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

size_t Count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// ACKs the UAS has logged so far.
size_t Acks(const std::string& log) { return Count(Slurp(log), "\nACK sip:"); }

// Milliseconds from start until the UAS's log holds more than before
// ACKs; -1 after 20 s.
double UntilAck(const std::string& log, size_t before, Clock::time_point start) {
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (Acks(log) > before) {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

}  // namespace

int main() {
  PrivateNetwork network;
  network.SetUp();
  if (!NetworkRefusal().empty() || !BaresipRefusal().empty()) {
    std::printf("skipped: %s%s\n", NetworkRefusal().c_str(), BaresipRefusal().c_str());
    return 0;
  }
  DesktopSession session;
  WidgetReport report(session);
  LineLink link;
  TempDir dir;
  const uint16_t uasPort = FreeLoopbackPort();
  // bob is the sipp UAS; everyone else is looked up.
  const std::string toUas = "  if ($rU == \"bob\" && !has_totag()) { record_route(); $du = \"sip:" +
                            std::string(kRegistrarAddress) + ":" + std::to_string(uasPort) +
                            "\"; t_relay(); exit; }\n";
  KamailioPeer registrar(dir.Path(), FreeLoopbackPort(),
                         RegistrarRoute(dir.Path(), toUas + kKamailioRelayCalls));
  if (!session.Ready() || !link.Ok() || !registrar.Listening()) {
    std::printf("failed: no Xvfb, link or kamailio\n");
    return 1;
  }
  const std::string uasLog = dir.File("uas.log");
  auto uas = std::async(std::launch::async, [&] {
    return RunSipp({"-sn", "uas", "-i", kRegistrarAddress, "-p", std::to_string(uasPort), "-m",
                    std::to_string(2 * kRounds), "-timeout", "300s", "-nostdin", "-trace_msg",
                    "-message_file", uasLog});
  });

  // baresip as carol, registered through kamailio, dialling bob.
  TempDir carolDir;
  const std::string carolAddress = std::string(kBaresipAddress) + "/24";
  Ip({"addr", "add", carolAddress.c_str(), "dev", "oskl0"});
  const BaresipSetup setup = BaresipThroughProxy(carolDir.Path(), kRegistrarAddress);
  BaresipPeer carol(carolDir.Path(), setup);
  std::unique_ptr<PeerProcess> carolRun = carol.Start("", 300);
  BaresipControl control(setup.usControlPort);
  WaitUntil([&] { return carol.Log().find("[1 binding]") != std::string::npos; },
            std::chrono::seconds(15));

  // The program signed in as alice, its dial pad shown.
  std::filesystem::create_directories(session.ConfigFolder());
  std::ofstream(session.ConfigFolder() + "/IMS_Config_Factory.ini")
      << AccountConfiguration(kPassword) + Entry("ImsVoipEnabled", "YES;") +
             Entry("SipAudio", "YES") + Entry("IETFModeEnabled", "YES") +
             Entry("AudioCodecs", "PCMA;PCMU;");
  ProgramRun program(session.Home("ostrel.log"));
  const std::string window = session.WaitWindow("Ostrel");
  if (window.empty() || !report.WaitState("Online", 0, 30000)) {
    std::printf("failed: the program did not sign in\n%s", Slurp(session.Home("ostrel.log")).c_str());
    return 1;
  }
  report.TabTo(window, "qt_tabwidget_tabbar");
  session.Keys(window, "Right Right");
  report.TabTo(window, "lineEdit_dialpad");
  session.Type(window, "bob@ostrel.test");
  if (!WaitUntil([&] { return report.Last("call").text == "Call"; })) {
    std::printf("failed: no call button painted\n");
    return 1;
  }
  const ReportLine button = report.Last("call");
  const int x = button.x + button.width / 2, y = button.y + button.height / 2;

  // What xdotool itself takes to move the pointer onto the button: part
  // of our figure, not of the program's.
  std::vector<double> toolTimes;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    Capture("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
            std::to_string(y));
    toolTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double toolMs = Median(toolTimes);

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    // The call opens its page beside the window, over the button: the
    // window comes to the front again first, as a person would bring it.
    Capture("xdotool windowraise " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t acks = Acks(uasLog);
    const auto clicked = Clock::now();
    session.ClickAt(window, x, y);
    ours.push_back(UntilAck(uasLog, acks, clicked));
    if (ours.back() < 0) {
      std::printf("round %d: no call from the program (button %s, focus %s)\n", round,
                  report.Last("call").text.c_str(), report.Focus().name.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    report.TabTo(window, "pushButton_dialpadCall");
    session.Keys(window, "space");
    WaitUntil([&] { return report.Last("call").text == "Call"; });

    const size_t before = Acks(uasLog);
    const auto dialled = Clock::now();
    control.Send("dial", "sip:bob@ostrel.test");
    theirs.push_back(UntilAck(uasLog, before, dialled));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    control.Send("hangup");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const double a = Median(ours), b = Median(theirs);
  for (int round = 0; round < kRounds; ++round)
    std::printf("round %d: click %.1f ms, baresip %.1f ms\n", round, ours[round], theirs[round]);
  std::printf("the UAS saw %zu INVITE, %zu ACK, %zu BYE\n", Count(Slurp(uasLog), "\nINVITE sip:"),
              Count(Slurp(uasLog), "\nACK sip:"), Count(Slurp(uasLog), "\nBYE sip:"));
  std::printf("xdotool's pointer move:       %.1f ms (median, inside the next figure)\n", toolMs);
  std::printf("call click to connected:      %.1f ms (median of %zu of %d rounds)\n", a,
              Connected(ours).size(), kRounds);
  std::printf("baresip dial to connected:    %.1f ms (median of %zu of %d rounds)\n", b,
              Connected(theirs).size(), kRounds);
  std::printf("ratio ours/baresip:           %.2f (%.2f without xdotool's key time)\n",
              b > 0 && a > 0 ? a / b : -1.0, b > 0 && a > toolMs ? (a - toolMs) / b : -1.0);
  session.Keys(window, "ctrl+q");
  program.WaitExit(10000);
  uas.wait_for(std::chrono::seconds(5));
  return a > 0 && b > 0 ? 0 : 1;
}
