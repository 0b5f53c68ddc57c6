// Page-mode lines through the desktop program signed in at kamailio:
// a MESSAGE leaving sipp (bob) to its line in bob's page's document (the
// widget report's reading after the paint), and Return on the page to the
// MESSAGE logged at a sipp UAS; p50 and p99 over kLines lines each,
// against sipp's own MESSAGE-to-200 time through the same kamailio (the
// incoming runs' own round trips), as ratios. Times on both sides are the
// wall clock: sipp stamps its message log with it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "chat_steps.h"
#include "desktop_session.h"
#include "line_account.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_run.h"
#include "sipp_run.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr int kLines = 200;

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One message of a sipp message log: when sipp logged it, whether it was
// received, and its text.
struct Logged {
  double at = 0;
  bool received = false;
  std::string text;
};

// "----------------------------------------------- 2026-12-14 05:22:51.401465"
double Stamp(const std::string& separator) {
  const size_t at = separator.find_first_not_of("- ");
  std::tm when{};
  int micro = 0;
  if (at == std::string::npos ||
      std::sscanf(separator.c_str() + at, "%d-%d-%d %d:%d:%d.%d", &when.tm_year, &when.tm_mon,
                  &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &micro) != 7)
    return -1;
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  when.tm_isdst = -1;
  return static_cast<double>(std::mktime(&when)) + micro / 1e6;
}

std::vector<Logged> ReadLog(const std::string& path) {
  std::vector<Logged> messages;
  std::istringstream lines(Slurp(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 20, std::string(20, '-')) == 0) {
      messages.push_back({Stamp(line), false, ""});
    } else if (!messages.empty()) {
      if (messages.back().text.empty())
        messages.back().received = line.find("received") != std::string::npos;
      messages.back().text += line + "\n";
    }
  }
  return messages;
}

double Percentile(std::vector<double> values, double share) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

// Whether bob's page's last reported document holds text.
bool PageHolds(const WidgetReport& report, const std::string& text) {
  std::string last;
  for (const ReportLine& line : report.Lines())
    if (line.what == "page" && line.text.rfind(std::string(kBob) + "|", 0) == 0) last = line.text;
  return last.find(text) != std::string::npos;
}

void Print(const char* what, const std::vector<double>& ms, double peerP50, double peerP99) {
  const double p50 = Percentile(ms, 0.5), p99 = Percentile(ms, 0.99);
  std::printf("%-34s p50 %7.1f ms  p99 %7.1f ms  ratio to sipp p50 %.2f  p99 %.2f\n", what, p50,
              p99, peerP50 > 0 ? p50 / peerP50 : -1.0, peerP99 > 0 ? p99 / peerP99 : -1.0);
}

}  // namespace

int main() {
  PrivateNetwork network;
  network.SetUp();
  if (!NetworkRefusal().empty()) {
    std::printf("skipped: %s\n", NetworkRefusal().c_str());
    return 0;
  }
  DesktopSession session;
  WidgetReport report(session);
  LineLink link;
  TempDir dir;
  const uint16_t bobPort = FreeLoopbackPort();
  KamailioPeer registrar(dir.Path(), FreeLoopbackPort(),
                         RegistrarRoute(dir.Path(), RouteWithBobAtSipp(bobPort)));
  if (!session.Ready() || !link.Ok() || !registrar.Listening()) {
    std::printf("failed: no Xvfb, link or kamailio\n");
    return 1;
  }
  std::filesystem::create_directories(session.ConfigFolder());
  std::ofstream(session.ConfigFolder() + "/IMS_Config_Factory.ini")
      << Entry("ImMessagingMode", "PMM") + Entry("ImServiceEnabled", "YES;+g.oma.sip-im;") +
             Entry("ChatEnabled", "YES;+g.oma.sip-im;") + AccountConfiguration(kPassword);
  ProgramRun program(session.Home("ostrel.log"));
  const std::string window = session.WaitWindow("Ostrel");
  if (window.empty() || !report.WaitState("Online", 0, 30000)) {
    std::printf("failed: the program did not sign in\n%s",
                Slurp(session.Home("ostrel.log")).c_str());
    return 1;
  }

  // Incoming: one sipp run per line; the first opens the page and is not counted.
  std::vector<double> shown, peer;
  for (int i = 0; i <= kLines; ++i) {
    const std::string body = "in-" + std::to_string(i) + "-line";
    const std::string log = dir.File("in-" + std::to_string(i) + ".log");
    auto sent = std::async(std::launch::async,
                           [&] { return BobSends(body, "\"Bob\"", SippMessageLogArgs(log)); });
    double seen = -1;
    WaitUntil([&] { return PageHolds(report, body) && (seen = Now()) > 0; },
              std::chrono::seconds(20));
    const bool answered = sent.get();
    const std::vector<Logged> messages = ReadLog(log);
    if (i == 0 || !answered || messages.size() < 2) continue;
    shown.push_back(seen > 0 ? (seen - messages[0].at) * 1000 : -1);
    peer.push_back((messages[1].at - messages[0].at) * 1000);
  }

  // Outgoing: bob is a sipp UAS taking every line; each is typed, then
  // timed from Return to its MESSAGE in the UAS's log.
  const std::string page = session.WaitWindow(kBob);
  const std::string uasLog = dir.File("uas.log");
  std::vector<std::string> args = SippArgs("bob_answers_message.xml", bobPort);
  args[std::find(args.begin(), args.end(), std::string("-m")) - args.begin() + 1] =
      std::to_string(kLines);
  const std::vector<std::string> logArgs = SippMessageLogArgs(uasLog);
  args.insert(args.end(), logArgs.begin(), logArgs.end());
  args[std::find(args.begin(), args.end(), std::string("20s")) - args.begin()] = "300s";
  auto uas = std::async(std::launch::async, [&] { return RunSipp(args); });
  WaitUntilListening(bobPort, false);
  report.TabTo(page, "chatTextEdit");
  // Return goes to the focused input straight away: the session's Keys
  // first waits for the window's focus, which took longer than the line.
  std::vector<double> keyTimes, delivered;
  for (int i = 0; i < kLines; ++i) {
    const std::string body = "out-" + std::to_string(i) + "-line";
    session.Type(page, body);
    const double pressed = Now();
    Capture("xdotool key Return");
    keyTimes.push_back((Now() - pressed) * 1000);
    double at = -1;
    WaitUntil(
        [&] {
          for (const Logged& m : ReadLog(uasLog))
            if (m.received && m.text.find("\n" + body) != std::string::npos) at = m.at;
          return at > 0;
        },
        std::chrono::seconds(20));
    delivered.push_back(at > 0 ? (at - pressed) * 1000 : -1);
  }
  uas.wait_for(std::chrono::seconds(10));

  const double peerP50 = Percentile(peer, 0.5), peerP99 = Percentile(peer, 0.99);
  std::printf("lines counted: %zu in, %zu out of %d each\n", shown.size(), delivered.size(),
              kLines);
  std::printf("%-34s p50 %7.1f ms  p99 %7.1f ms\n", "sipp MESSAGE to 200 (peer)", peerP50, peerP99);
  Print("sipp MESSAGE to the page's DOM", shown, peerP50, peerP99);
  Print("Return to MESSAGE at sipp", delivered, peerP50, peerP99);
  std::printf("%-34s p50 %7.1f ms (inside the figure above)\n", "xdotool run with its Return",
              Percentile(keyTimes, 0.5));
  session.Keys(window, "ctrl+q");
  program.WaitExit(10000);
  return Percentile(shown, 0.5) > 0 && Percentile(delivered, 0.5) > 0 && peerP50 > 0 ? 0 : 1;
}
