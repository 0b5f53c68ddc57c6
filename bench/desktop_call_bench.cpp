// From a mouse click on the dial pad's call button to the call connected
// (the callee, a sipp UAS behind kamailio, has the ACK), median of five,
// beside baresip dialling the same UAS through the same kamailio in the
// same run, as a ratio. Both are watched alike: the UAS's message log,
// polled. The click is xdotool's on the real program, as a person clicks;
// xdotool's own start-up (tens of milliseconds, more under load) is kept
// out by timing from the press the program itself reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "baresip_peer.h"
#include "call_steps.h"
#include "desktop_bench_peers.h"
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
constexpr const char* kBye = "\nBYE sip:";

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

// When the UAS logged the next INVITE and the next ACK after the counts
// taken before the action, in milliseconds from start; -1 for what did not
// come within 20 s.
struct Seen {
  double invite = -1, ack = -1;
  long long ackEpochMs = 0;  // the ACK's on the wall clock
};

long long EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
class UasWatch {
 public:
  explicit UasWatch(const std::string& log)
      : m_log(log), m_invites(Count(Slurp(log), kInvite)), m_acks(Count(Slurp(log), kAck)) {}
  Seen Until(Clock::time_point start) const {
    Seen seen;
    while (seen.ack < 0 && Clock::now() - start < std::chrono::seconds(20)) {
      const std::string text = Slurp(m_log);
      const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (seen.invite < 0 && Count(text, kInvite) > m_invites) seen.invite = now;
      if (Count(text, kAck) > m_acks) {
        seen.ack = now;
        seen.ackEpochMs = EpochMs();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
  }

 private:
  static constexpr const char* kInvite = "\nINVITE sip:";
  static constexpr const char* kAck = "\nACK sip:";
  std::string m_log;
  size_t m_invites, m_acks;
};

}  // namespace

int main() {
  PrivateNetwork network;
  if (!BaresipBenchRuns(&network)) return 0;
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
  if (!TypeOnDialPad(session, report, window, "bob@ostrel.test")) {
    std::printf("failed: the dial pad did not take the address\n%s", report.Since(0).c_str());
    return 1;
  }
  if (!WaitUntil([&] { return report.Last("call").text == "Call"; })) {
    std::printf("failed: no call button painted\n");
    return 1;
  }
  const ReportLine button = report.Last("call");
  const int x = button.x + button.width / 2, y = button.y + button.height / 2;

  std::vector<double> ours, theirs, ourInvites, theirInvites, fromPress;
  for (int round = 0; round < kRounds; ++round) {
    // The call opens its page beside the window, over the button: the
    // window comes to the front again first, as a person would bring it.
    Capture("xdotool windowraise " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const UasWatch ourCall(uasLog);
    // xdotool clicks on a thread of its own, as the call may connect
    // before the tool has returned.
    const auto clicked = Clock::now();
    std::thread click([&] { session.ClickAt(window, x, y); });
    const Seen seen = ourCall.Until(clicked);
    click.join();
    ours.push_back(seen.ack);
    ourInvites.push_back(seen.invite);
    // From the click reaching the button, as the program reported it.
    const ReportLine pressed = report.Last("clicked");
    fromPress.push_back(seen.ack < 0 || pressed.text.empty()
                            ? -1
                            : static_cast<double>(seen.ackEpochMs - std::atoll(pressed.text.c_str())));
    if (ours.back() < 0) {
      std::printf("round %d: no call from the program (button %s, focus %s)\n", round,
                  report.Last("call").text.c_str(), report.Focus().name.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    report.TabTo(window, "pushButton_dialpadEnd");
    session.Keys(window, "space");
    WaitUntil([&] { return report.Last("call").text == "Call"; });

    const UasWatch theirCall(uasLog);
    const auto dialled = Clock::now();
    control.Send("dial", "sip:bob@ostrel.test");
    const Seen seenTheirs = theirCall.Until(dialled);
    theirs.push_back(seenTheirs.ack);
    theirInvites.push_back(seenTheirs.invite);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The next round starts once the UAS has had the call's BYE.
    const size_t byes = Count(Slurp(uasLog), kBye);
    control.Send("hangup");
    WaitUntil([&] { return Count(Slurp(uasLog), kBye) > byes; }, std::chrono::seconds(20));
  }
  const double a = Median(ours), b = Median(theirs);
  for (int round = 0; round < kRounds; ++round)
    std::printf("round %d: click to INVITE %.1f, to ACK %.1f ms (%.0f ms from the button's press); "
                "baresip %.1f, %.1f ms\n",
                round, ourInvites[round], ours[round], fromPress[round], theirInvites[round],
                theirs[round]);
  std::printf("the UAS saw %zu INVITE, %zu ACK, %zu BYE\n", Count(Slurp(uasLog), "\nINVITE sip:"),
              Count(Slurp(uasLog), "\nACK sip:"), Count(Slurp(uasLog), kBye));
  std::printf("call click to connected:      %.1f ms (median of %zu of %d rounds)\n", a,
              Connected(ours).size(), kRounds);
  std::printf("baresip dial to connected:    %.1f ms (median of %zu of %d rounds)\n", b,
              Connected(theirs).size(), kRounds);
  std::printf("to the INVITE at the UAS:     ours %.1f ms, baresip's %.1f ms (medians)\n",
              Median(ourInvites), Median(theirInvites));
  const double c = Median(fromPress);
  std::printf("button press to connected:    %.1f ms (median; the program's own report of the "
              "press, ms resolution)\n",
              c);
  std::printf("ratio ours/baresip:           %.2f from the press, %.2f from xdotool's start\n",
              b > 0 && c >= 0 ? c / b : -1.0, b > 0 && a > 0 ? a / b : -1.0);
  session.Keys(window, "ctrl+q");
  program.WaitExit(10000);
  uas.wait_for(std::chrono::seconds(5));
  return a > 0 && b > 0 ? 0 : 1;
}
