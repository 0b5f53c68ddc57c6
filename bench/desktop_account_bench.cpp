// A new user's first minute with the program, beside baresip in the same
// run, as ratios:
// - the wizard's OK (its Yes to the restart) to the program Online with
//   the SIP account typed there (a fresh home each round: the restart,
//   the start and the sign-in with no proxy), beside baresip started on
//   an account to its registration at the same kamailio;
// - a click on the dial pad's call button to the callee's phone ringing
//   (dave, a baresip answering by hand, reports the incoming call), beside
//   carol (baresip) dialling dave through the same kamailio; the click is
//   timed from the press the program reports, the dial from the command.
// Medians of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

// The test steps bring GoogleTest, whose headers come before X11's macros.
#include "call_steps.h"
#include "account_typing.h"
#include "baresip_peer.h"
#include "desktop_session.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "line_link.h"
#include "private_network.h"
#include "program_run.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr int kSignInRounds = 3;
constexpr int kCallRounds = 5;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long long EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The median of what was measured (rounds that failed are negative); -1 when none was.
double Median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

double Ratio(double ours, double theirs) { return ours > 0 && theirs > 0 ? ours / theirs : -1; }

// A baresip of the link with its own account, registered through the
// registrar, its control line open.
struct Baresip {
  Baresip(const std::string& user, const std::string& answerMode) {
    setup = BaresipThroughProxy(dir.Path(), kRegistrarAddress);
    setup.user = user;
    setup.answerMode = answerMode;
    peer = std::make_unique<BaresipPeer>(dir.Path(), setup);
  }
  // Started now; the milliseconds until its registration was taken, -1
  // when it was not within 15 s.
  double StartAndRegister() {
    const Clock::time_point started = Clock::now();
    run = peer->Start("", 600);
    while (MsSince(started) < 15000) {
      if (peer->Log().find("[1 binding]") != std::string::npos) {
        const double took = MsSince(started);
        control = std::make_unique<BaresipControl>(setup.usControlPort);
        return took;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  TempDir dir;
  BaresipSetup setup;
  std::unique_ptr<BaresipPeer> peer;
  std::unique_ptr<PeerProcess> run;
  std::unique_ptr<BaresipControl> control;
};

// One fresh home: the wizard's account typed, Yes, and the time from Yes
// to Online; -1 when it did not sign in. The program is left running, its
// window in *pWindow, when keep is set; else it exits.
double WizardToOnline(DesktopSession& session, WidgetReport& report, bool keep,
                      std::string* pWindow, int* pPid) {
  ProgramRun first(session.Home("ostrel.log"));
  if (session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) return -1;
  Clock::time_point yes;
  const size_t shown = report.Lines().size();
  *pPid = TypeSipAccount(session, report, first, std::string("alice@") + kRegistrarAddress,
                         [&] { yes = Clock::now(); });
  if (*pPid <= 0 || !report.WaitState("Online", shown, 60000)) return -1;
  const double took = MsSince(yes);
  *pWindow = session.WaitWindow("Ostrel");
  if (!keep) {
    session.Keys(*pWindow, "ctrl+q");
    WaitUntil([&] { return kill(*pPid, 0) != 0; }, std::chrono::seconds(20));
  }
  return took;
}

// Dave's phone rings for the n-th time: the epoch milliseconds when his
// control line told it, 0 when it did not within 15 s.
long long RingsAt(BaresipControl& dave, size_t n) {
  return dave.WaitFor("CALL_INCOMING", n) ? EpochMs() : 0;
}

}  // namespace

int main() {
  PrivateNetwork network;
  network.SetUp();
  if (!NetworkRefusal().empty() || !BaresipRefusal().empty()) {
    std::printf("skipped: %s%s\n", NetworkRefusal().c_str(), BaresipRefusal().c_str());
    return 0;
  }
  LineLink link;
  TempDir dir;
  KamailioPeer registrar(dir.Path(), FreeLoopbackPort(),
                         RegistrarRoute(dir.Path(), kKamailioRelayCalls));
  const std::string address = std::string(kBaresipAddress) + "/24";
  Ip({"addr", "add", address.c_str(), "dev", "oskl0"});
  if (!link.Ok() || !registrar.Listening()) {
    std::printf("failed: no link or kamailio\n");
    return 1;
  }

  // Sign-in: our rounds, each a fresh home, beside baresips started anew.
  std::vector<double> ourSignIns, theirSignIns;
  std::unique_ptr<DesktopSession> session;
  std::unique_ptr<WidgetReport> report;
  std::string window;
  int pid = 0;
  for (int round = 0; round < kSignInRounds; ++round) {
    session = std::make_unique<DesktopSession>();
    report = std::make_unique<WidgetReport>(*session);
    ourSignIns.push_back(
        WizardToOnline(*session, *report, round + 1 == kSignInRounds, &window, &pid));
    Baresip someone("erin" + std::to_string(round), "manual");
    theirSignIns.push_back(someone.StartAndRegister());
    std::printf("round %d: wizard's Yes to Online %.0f ms; baresip start to registered %.1f ms\n",
                round, ourSignIns.back(), theirSignIns.back());
  }
  if (window.empty()) {
    std::printf("failed: the program did not sign in\n%s",
                Slurp(session->Home("ostrel.log")).c_str());
    return 1;
  }

  // Calls: dave rings, for the program and for carol alike.
  Baresip dave("dave", "manual");
  Baresip carol("carol", "auto");
  if (dave.StartAndRegister() < 0 || carol.StartAndRegister() < 0) {
    std::printf("failed: baresip did not register\n");
    return 1;
  }
  if (!TypeOnDialPad(*session, *report, window, "dave") ||
      !WaitUntil([&] { return report->Last("call").text == "Call"; })) {
    std::printf("failed: the dial pad did not take the address\n%s", report->Since(0).c_str());
    return 1;
  }
  const ReportLine button = report->Last("call");
  const int x = button.x + button.width / 2, y = button.y + button.height / 2;
  std::vector<double> ourRings, theirRings;
  size_t rung = 0, closed = 0;
  for (int round = 0; round < kCallRounds; ++round) {
    // The call opens its page beside the window, over the button: the
    // window comes to the front again first, as a person would bring it.
    Capture("xdotool windowraise " + window);
    // xdotool clicks on a thread of its own: the phone may ring before
    // the tool has returned.
    std::thread click([&] { session->ClickAt(window, x, y); });
    const long long rings = RingsAt(*dave.control, ++rung);
    click.join();
    const std::string pressed = report->Last("clicked").text;
    ourRings.push_back(rings == 0 || pressed.empty() ? -1 : rings - std::atoll(pressed.c_str()));
    // End, before dave answers: the pad is free at once.
    Capture("xdotool windowraise " + window);
    session->ClickAt(window, x, y);
    dave.control->WaitFor("CALL_CLOSED", ++closed);
    WaitUntil([&] { return report->Last("call").text == "Call"; });

    const long long dialled = EpochMs();
    carol.control->Send("dial", std::string("sip:dave@") + kRegistrarAddress);
    const long long theirs = RingsAt(*dave.control, ++rung);
    theirRings.push_back(theirs == 0 ? -1 : static_cast<double>(theirs - dialled));
    carol.control->Send("hangup");
    dave.control->WaitFor("CALL_CLOSED", ++closed);
    std::printf("round %d: call click to ringing %.0f ms; baresip dial to ringing %.0f ms\n", round,
                ourRings.back(), theirRings.back());
  }
  const double signIn = Median(ourSignIns), register_ = Median(theirSignIns);
  const double ring = Median(ourRings), theirRing = Median(theirRings);
  std::printf("wizard's Yes to Online:       %.0f ms (median of %d)\n", signIn, kSignInRounds);
  std::printf("baresip start to registered:  %.1f ms (median of %d)\n", register_, kSignInRounds);
  std::printf("call click to far end ringing: %.1f ms (median of %d)\n", ring, kCallRounds);
  std::printf("baresip dial to ringing:       %.1f ms (median of %d)\n", theirRing, kCallRounds);
  std::printf("ratio ours/baresip: sign-in %.1f, ringing %.2f\n", Ratio(signIn, register_),
              Ratio(ring, theirRing));
  session->Keys(window, "ctrl+q");
  WaitUntil([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(20));
  return signIn > 0 && ring > 0 ? 0 : 1;
}
