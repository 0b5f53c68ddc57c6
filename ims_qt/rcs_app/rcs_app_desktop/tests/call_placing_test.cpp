// Placing calls from the dial pad of the real program, signed in to the
// test's kamailio with the account typed into its wizard. A call goes out
// as Call is pressed, while the callee's page still reads its history:
// End pressed right after it ends that very call (carol, baresip, rings at
// most until its CANCEL), and no call goes out after it; the pad is ready
// for the next one, which Call pressed twice places once. What the pad
// says of a call (kamailio refuses "nowhere" with 604) stands under the
// address without moving the field, Call, End or the keys. Screenshots
// are kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "account_typing.h"
#include "call_steps.h"
#include "look_checks.h"
#include "program_line.h"

namespace {

// The stored state of a call still going on.
constexpr int kCallRunning = 9;

// What became of the calls carol's events tell (in order), by baresip's
// call id: "ringing" once offered, then "up" or "closed".
std::map<std::string, std::string> CarolsCalls(const std::string& heard) {
  std::map<std::string, std::string> calls;
  const std::string type = "\"type\":\"", id = "\"id\":\"";
  for (size_t at = heard.find(type); at != std::string::npos; at = heard.find(type, at + 1)) {
    const size_t idAt = heard.find(id, at);
    if (idAt == std::string::npos) break;
    const std::string what =
        heard.substr(at + type.size(), heard.find('"', at + type.size()) - at - type.size());
    const std::string call =
        heard.substr(idAt + id.size(), heard.find('"', idAt + id.size()) - idAt - id.size());
    if (what == "CALL_INCOMING") calls[call] = "ringing";
    if (what == "CALL_ESTABLISHED") calls[call] = "up";
    if (what == "CALL_CLOSED") calls[call] = "closed";
  }
  return calls;
}

// How many of carol's calls stand so.
size_t CallsThat(const std::map<std::string, std::string>& calls, const std::string& state) {
  size_t count = 0;
  for (const auto& call : calls) count += call.second == state ? 1 : 0;
  return count;
}

using CarolsState = std::function<bool(const std::map<std::string, std::string>&)>;

// Reads carol's events until her calls stand as state says (20 s at most).
bool WaitForCarol(BaresipControl& control, const CarolsState& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!state(CarolsCalls(control.Heard()))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    control.WaitFor("\"event\"", Occurrences(control.Heard(), "\"event\"") + 1,
                    std::chrono::seconds(1));
  }
  return true;
}

class CallPlacingTest : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override {
    return RelayCallsRefusing("nowhere", 604, "Does Not Exist Anywhere");
  }
  // The program started and signed in with alice's account typed into its
  // wizard; its main window, "" when it did not come Online.
  std::string SignIn() {
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    if (m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) return "";
    const size_t shown = m_report.Lines().size();
    const std::string alice = "alice@" + std::string(kRegistrarAddress);
    if (TypeSipAccount(m_session, m_report, *m_run, alice) == 0) return "";
    return m_report.WaitState("Online", shown, 30000) ? m_session.WaitWindow("Ostrel") : "";
  }
  std::string Terminal() const { return Slurp(m_session.Home("ostrel.log")); }
  std::vector<StoredCall> Calls() const { return StoredCalls(m_session.DataFolder()); }
  // Every call stored is over: none is going on any more.
  bool AllOver(size_t count) const {
    const std::vector<StoredCall> calls = Calls();
    for (const StoredCall& call : calls)
      if (call.state == kCallRunning) return false;
    return calls.size() == count;
  }
  // Whether the pad's line came to show a text (on one line) that starts
  // as start says and ends as end does (the whole of start when end is
  // empty), after the first `after` report lines, within 30 s.
  bool Says(const std::string& start, const std::string& end, size_t after) const {
    return WaitReport(
        [&] {
          for (const LookLine& line : LookLines(m_report, after)) {
            const std::string& text = line.text;
            if (line.window != "Ostrel" || line.widget != "label_dialpad_error") continue;
            if (end.empty() ? text == start
                            : text.rfind(start, 0) == 0 && text.size() >= end.size() &&
                                  text.compare(text.size() - end.size(), end.size(), end) == 0)
              return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }
  void Shot(const std::string& name) const {
    Capture("mkdir -p screens");
    EXPECT_TRUE(m_session.Screenshot("screens/call_placing_" + name + ".png")) << name;
  }
  void Quit(const std::string& window) {
    m_session.Keys(window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Terminal();
  }

  std::unique_ptr<ProgramRun> m_run;
};

TEST_F(CallPlacingTest, EndRightAfterCallEndsThatCallAndNoneGoesOutAfterIt) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress, "", "manual");
  ASSERT_EQ(carol.Refusal(), "");
  const std::string window = SignIn();
  ASSERT_FALSE(window.empty()) << m_report.Since(0) << Terminal();
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "carol")) << m_report.Since(0);
  const LookLine end = LastLook(m_report, "Ostrel", "pushButton_dialpadEnd");
  ASSERT_GT(end.width, 0) << m_report.Since(0);

  // Return places the call and End is clicked right after: one xdotool
  // run, so that both reach the program together, before its page has
  // read its history.
  const size_t pressed = m_report.Lines().size();
  Capture("timeout 10 xdotool windowfocus --sync " + window + " key --clearmodifiers Return " +
          "mousemove --window " + window + " " + std::to_string(end.x + end.width / 2) + " " +
          std::to_string(end.y + end.height / 2) + " click 1");
  // The moment after which the call's INVITE would have come: the program
  // has stored the call as over. An INVITE of it that reached carol was
  // CANCELled before that, on the path the next call takes.
  ASSERT_TRUE(WaitUntil([&] { return AllOver(1); }, std::chrono::seconds(30)))
      << "calls stored: " << Calls().size() << "\n"
      << m_report.Since(pressed) << Terminal();
  EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }))
      << m_report.Since(pressed);
  Shot("ended_at_once");

  // The next call, Call pressed twice: it alone rings at carol (the first
  // closed there, if it came at all), and connects.
  BaresipControl& control = carol.Control();
  m_session.Keys(window, "Return Return");
  const auto oneRings = [](const auto& calls) { return CallsThat(calls, "ringing") > 0; };
  ASSERT_TRUE(WaitForCarol(control, oneRings)) << control.Heard() << Terminal();
  std::map<std::string, std::string> calls = CarolsCalls(control.Heard());
  EXPECT_EQ(CallsThat(calls, "ringing"), 1u) << control.Heard();
  EXPECT_EQ(CallsThat(calls, "closed"), calls.size() - 1) << control.Heard();
  ASSERT_TRUE(control.Send("accept"));
  ASSERT_TRUE(control.WaitFor("CALL_ESTABLISHED", 1)) << control.Heard() << Terminal();
  EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "End"; }));
  Capture("xdotool windowraise " + window);
  Shot("next_call");
  ASSERT_TRUE(Press(m_session, m_report, window, "pushButton_dialpadEnd"));
  EXPECT_TRUE(WaitUntil([&] { return AllOver(2); }, std::chrono::seconds(30)))
      << "calls stored: " << Calls().size();
  const auto allClosed = [](const auto& calls) {
    return CallsThat(calls, "closed") == calls.size();
  };
  ASSERT_TRUE(WaitForCarol(control, allClosed)) << control.Heard();
  calls = CarolsCalls(control.Heard());
  EXPECT_LE(calls.size(), 2u) << control.Heard();
  EXPECT_EQ(Occurrences(control.Heard(), "CALL_ESTABLISHED"), 1u) << control.Heard();
  Quit(window);
}

// The refusal's words under the address, and the longest words the pad
// says of what is typed (whole, in its two lines), leave the field, Call,
// End and the keys where they stood.
TEST_F(CallPlacingTest, WhatThePadSaysMovesNoneOfItsParts) {
  const std::string window = SignIn();
  ASSERT_FALSE(window.empty()) << m_report.Since(0) << Terminal();
  ASSERT_TRUE(TypeOnDialPad(m_session, m_report, window, "nowhere")) << m_report.Since(0);
  const std::string pad = PaintedPlaces(m_report, "Ostrel", DialPadParts());
  Shot("before");
  const size_t pressed = m_report.Lines().size();
  m_session.Keys(window, "Return");
  EXPECT_TRUE(Says("Declined everywhere (604)", "", pressed))
      << m_report.Since(pressed) << Terminal();
  EXPECT_TRUE(WaitUntil([&] { return m_report.Last("call").text == "Call"; }));
  Capture("xdotool windowraise " + window);
  EXPECT_EQ(PlacesOf(m_report, "Ostrel", DialPadParts()), pad);
  Shot("refused");

  const size_t typed = m_report.Lines().size();
  ASSERT_TRUE(TypeInto(m_session, m_report, window, "lineEdit_dialpad", "tel:"));
  EXPECT_TRUE(
      Says("A tel: address needs a telephone number after tel:, as in tel:+4930123.", "", typed))
      << m_report.Since(typed);
  EXPECT_EQ(PlacesOf(m_report, "Ostrel", DialPadParts()), pad);
  EXPECT_EQ(LookFaultText(m_report, pressed), "");
  Shot("longest_typed");
  Quit(window);
}

}  // namespace
