// Steps of the chat tests on the program's line: bob as sipp behind the
// test's kamailio, sending alice a MESSAGE or taking hers; the program's
// pages as its widget report gives their documents; a line typed on a page.
#ifndef OSTREL_CHAT_STEPS_H
#define OSTREL_CHAT_STEPS_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "kamailio_reginfo.h"
#include "line_account.h"
#include "peer_process.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "source_path.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "widget_report.h"

constexpr const char* kBob = "sip:bob@ostrel.test";

// The chat service in that mode ("PMM" a MESSAGE a line, "SESSION"), with
// the chat switch as given: what an installation with chat brings.
inline std::string ChatEntries(const std::string& mode,
                               const std::string& chat = "YES;+g.oma.sip-im;") {
  return Entry("ImMessagingMode", mode) + Entry("ImServiceEnabled", "YES;+g.oma.sip-im;") +
         Entry("ChatEnabled", chat);
}

// What a page's document showed: its text, script elements, pictures,
// smiley pictures and the type of window.pwned.
struct PageSeen {
  std::string text;
  int scripts = -1, pictures = -1, smileys = -1;
  std::string pwned;
};

inline PageSeen ParsePage(const std::string& summary) {
  PageSeen seen;
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t tab; (tab = summary.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(summary.substr(from, tab - from));
  fields.push_back(summary.substr(from));
  if (fields.size() != 5) return seen;
  seen.text = fields[0];
  seen.scripts = std::atoi(fields[1].c_str());
  seen.pictures = std::atoi(fields[2].c_str());
  seen.smileys = std::atoi(fields[3].c_str());
  seen.pwned = fields[4];
  return seen;
}

// The last document of the window titled title that satisfies the wish,
// waiting up to 20 s for it.
inline PageSeen WaitPage(const WidgetReport& report, const std::string& title,
                         const std::function<bool(const PageSeen&)>& wish) {
  PageSeen last;
  WaitReport(
      [&] {
        for (const ReportLine& line : report.Lines()) {
          if (line.what == "page" && line.text.rfind(title + "|", 0) == 0)
            last = ParsePage(line.text.substr(title.size() + 1));
        }
        return wish(last);
      },
      std::chrono::seconds(20));
  return last;
}

// The same among the lines reported after the first `after`: what a
// restarted program shows, not what the one before it showed.
inline PageSeen WaitPageSince(const WidgetReport& report, const std::string& title, size_t after,
                              const std::function<bool(const PageSeen&)>& wish) {
  PageSeen last;
  WaitReport(
      [&] {
        const std::vector<ReportLine> lines = report.Lines();
        for (size_t i = after; i < lines.size(); ++i) {
          if (lines[i].what == "page" && lines[i].text.rfind(title + "|", 0) == 0)
            last = ParsePage(lines[i].text.substr(title.size() + 1));
        }
        return wish(last);
      },
      std::chrono::seconds(20));
  return last;
}

// Types the line into the page's input and presses Return.
inline void TypeOnPage(const DesktopSession& session, const WidgetReport& report,
                       const std::string& page, const std::string& line) {
  ASSERT_EQ(report.TabTo(page, "chatTextEdit").name, "chatTextEdit");
  session.Type(page, line);
  session.Keys(page, "Return");
}

// kamailio relaying calls and lines to whoever is bound, bob's to sipp at
// bobPort on loopback. Each sipp run plays one scenario, so kamailio answers
// the capability queries for bob as a plain SIP client would (no tags), or
// with the chat tag when bobChats (a client that claims chat sessions).
inline std::string RouteWithBobAtSipp(uint16_t bobPort, bool bobChats = false) {
  std::string route = kKamailioRelayCalls;
  const std::string after = "  record_route();\n";
  const std::string tags =
      bobChats ? "append_to_reply(\"Contact: <sip:bob@127.0.0.1>;+g.oma.sip-im\\r\\n\"); " : "";
  route.insert(route.find(after) + after.size(),
               "  if ($rU == \"bob\" && is_method(\"OPTIONS\")) { " + tags +
                   "sl_send_reply(\"200\", \"OK\"); exit; }\n"
                   "  if ($rU == \"bob\") { $du = \"sip:127.0.0.1:" + std::to_string(bobPort) +
                   "\"; t_relay(); exit; }\n");
  return route;
}

// sipp playing one run of a scenario kept beside the tests on 127.0.0.1:port.
// calls: how many dialogs (Call-IDs) sipp plays before it ends.
inline std::vector<std::string> SippArgs(const char* scenario, uint16_t port, int calls = 1) {
  std::vector<std::string> args = {
      "-sf", (SourcePath(__FILE__).parent_path() / "sipp" / scenario).string(), "-p",
      std::to_string(port), "-m", std::to_string(calls)};
  for (const char* fixed : {"-i", "127.0.0.1", "-timeout", "20s", "-timeout_error", "-nostdin"}) {
    args.push_back(fixed);
  }
  return args;
}

// bob's MESSAGE with that text, under that display name, through the
// registrar, with sipp's further arguments; true when alice answered 200.
inline bool BobSends(const std::string& body, const std::string& name = "\"Bob\"",
                     const std::vector<std::string>& further = {}) {
  std::vector<std::string> args = SippArgs("bob_sends_message.xml", FreeLoopbackPort());
  const std::vector<std::string> keys = {
      "-key", "body", body, "-key", "name", name, std::string(kRegistrarAddress) + ":5060"};
  args.insert(args.end(), keys.begin(), keys.end());
  args.insert(args.end(), further.begin(), further.end());
  return RunSipp(args) == 0;
}

// bob at sipp on bobPort plays the scenario (by default he takes one
// MESSAGE) for as many calls while alice types line on his page; what sipp
// sent and got, empty when it did not end well.
inline std::vector<SippLoggedMessage> BobTakes(const DesktopSession& session,
                                               const WidgetReport& report, const std::string& page,
                                               uint16_t bobPort, const std::string& line,
                                               const char* scenario = "bob_answers_message.xml",
                                               int calls = 1) {
  TempDir logs;
  std::vector<std::string> args = SippArgs(scenario, bobPort, calls);
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("bob.log"));
  args.insert(args.end(), log.begin(), log.end());
  int exit = -1;
  std::thread bob([&] { exit = RunSipp(args); });
  if (WaitUntilListening(bobPort, false)) TypeOnPage(session, report, page, line);
  bob.join();
  return exit == 0 ? ReadSippMessages(logs.File("bob.log")) : std::vector<SippLoggedMessage>{};
}

#endif
