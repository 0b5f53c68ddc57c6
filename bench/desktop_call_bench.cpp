// From a mouse click on the dial pad's call button to the call connected
// (the callee, a sipp UAS behind kamailio, has the ACK), median of five,
// beside baresip dialling the same UAS through the same kamailio in the
// same run, as a ratio. Both are watched alike: the UAS's message log,
// polled. The click is xdotool's on the real program, as a person clicks;
// xdotool's own start-up (tens of milliseconds, more under load) is kept
// out by timing from the press the program itself reports. Each round
// starts from the state it needs (the pad's Call on, the UAS's call
// before it ended) and a round that fails says in words where it stopped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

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

// What sipp last remarked of a message it did not take ("Discarded
// message for new calls while quitting", "Unexpected UDP message
// received:", ...); "" when nothing.
std::string SippRemark(const std::string& log) {
  std::string remark;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (const char* start : {"Discarded", "Unexpected", "Dead call", "Aborting"})
      if (line.rfind(start, 0) == 0) remark = line;
  return remark;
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

// The time the program reported a press of the call button after the
// first `after` report lines; "" when the click did not reach it.
std::string PressedSince(const WidgetReport& report, size_t after) {
  const std::vector<ReportLine> lines = report.Lines();
  for (size_t i = after; i < lines.size(); ++i)
    if (lines[i].what == "clicked") return lines[i].text;
  return "";
}

// What sipp last remarked, and whether it had ended (its calls spent), as
// the end of a failed round's words.
std::string UasSaid(const std::string& uasLog, const std::future<int>& uas) {
  const std::string remark = SippRemark(Slurp(uasLog));
  const bool ended = uas.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  return (remark.empty() ? "" : "; the UAS last said: " + remark) +
         (ended ? "; the UAS had ended" : "");
}

// Why the program's call of a round did not connect, in words: the click
// missed the button, the program sent nothing, or the UAS did not answer.
std::string WhyNoCall(const WidgetReport& report, size_t reported, const Seen& seen,
                      const std::string& uasLog, const std::future<int>& uas) {
  if (PressedSince(report, reported).empty())
    return "the click did not reach the call button (focus " + report.Focus().name + ")";
  if (seen.invite < 0)
    return "no INVITE of the program's reached the UAS (button " + report.Last("call").text +
           UasSaid(uasLog, uas) + ")\n" + report.Since(reported);
  return "the UAS had the program's INVITE but gave no answer it ACKed" + UasSaid(uasLog, uas);
}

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
  // Only calls: the program's capability queries (OPTIONS) to the page's
  // party would count among the UAS's calls and spend them before the
  // last round; bob, registered nowhere, is not found for them.
  const std::string toUas = "  if ($rU == \"bob\" && is_method(\"INVITE\") && !has_totag()) { "
                            "record_route(); $du = \"sip:" +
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
    return RunSipp({"-sf", DESKTOP_CALL_UAS, "-i", kRegistrarAddress, "-p", std::to_string(uasPort), "-m",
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
  std::vector<std::string> failures;
  const auto fail = [&](int round, const std::string& why) {
    failures.push_back("round " + std::to_string(round) + ": " + why);
    std::printf("%s\n", failures.back().c_str());
  };
  for (int round = 0; round < kRounds; ++round) {
    // A call of the round before that the program still holds would make
    // the click an End (or a click on a grey button): the round starts once
    // the pad offers Call again.
    if (!WaitUntil([&] { return report.Last("call").text == "Call"; }, std::chrono::seconds(20)))
      fail(round, "the pad's button still read " + report.Last("call").text + " before the click");
    // The call opens its page beside the window, over the button: the
    // window comes to the front again first, as a person would bring it.
    Capture("xdotool windowraise " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const UasWatch ourCall(uasLog);
    const size_t reported = report.Lines().size();
    // xdotool clicks on a thread of its own, as the call may connect
    // before the tool has returned.
    const auto clicked = Clock::now();
    std::thread click([&] { session.ClickAt(window, x, y); });
    const Seen seen = ourCall.Until(clicked);
    click.join();
    ours.push_back(seen.ack);
    ourInvites.push_back(seen.invite);
    // From the click reaching the button, as the program reported it.
    const std::string pressed = PressedSince(report, reported);
    fromPress.push_back(seen.ack < 0 || pressed.empty()
                            ? -1
                            : static_cast<double>(seen.ackEpochMs - std::atoll(pressed.c_str())));
    if (seen.ack < 0) fail(round, WhyNoCall(report, reported, seen, uasLog, uas));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t ourByes = Count(Slurp(uasLog), kBye);
    report.TabTo(window, "pushButton_dialpadEnd");
    session.Keys(window, "space");
    if (!WaitUntil([&] { return report.Last("call").text == "Call"; }, std::chrono::seconds(20)))
      fail(round, "End left the pad's button reading " + report.Last("call").text);
    if (seen.ack >= 0 &&
        !WaitUntil([&] { return Count(Slurp(uasLog), kBye) > ourByes; }, std::chrono::seconds(20)))
      fail(round, "End sent the UAS no BYE");

    const UasWatch theirCall(uasLog);
    const auto dialled = Clock::now();
    control.Send("dial", "sip:bob@ostrel.test");
    const Seen seenTheirs = theirCall.Until(dialled);
    theirs.push_back(seenTheirs.ack);
    theirInvites.push_back(seenTheirs.invite);
    if (seenTheirs.ack < 0)
      fail(round, std::string("baresip's call did not connect") +
                      (seenTheirs.invite < 0 ? " (no INVITE at the UAS)" : "") +
                      UasSaid(uasLog, uas));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The next round starts once the UAS has had the call's BYE.
    const size_t byes = Count(Slurp(uasLog), kBye);
    control.Send("hangup");
    if (seenTheirs.ack >= 0 &&
        !WaitUntil([&] { return Count(Slurp(uasLog), kBye) > byes; }, std::chrono::seconds(20)))
      fail(round, "baresip's hangup sent the UAS no BYE");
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
  for (const std::string& failure : failures) std::printf("failed: %s\n", failure.c_str());
  session.Keys(window, "ctrl+q");
  program.WaitExit(10000);
  uas.wait_for(std::chrono::seconds(5));
  return failures.empty() ? 0 : 1;
}
