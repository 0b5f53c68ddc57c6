// Chat in the real program, signed in at a kamailio the test starts in its
// own network: bob (sipp) sends alice MESSAGEs; each opens or raises bob's
// page, shows its text with smileys and is stored as received. What alice
// types there goes out as a MESSAGE that reaches bob byte for byte. A
// peer's markup stays text. With chat switched off a typed line shows the
// failure, stays unsent and is stored as nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "control_line.h"
#include "desktop_session.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "program_line.h"
#include "program_run.h"
#include "second_core.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "source_path.h"
#include "sqlite_shell.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr const char* kBob = "sip:bob@ostrel.test";
constexpr const char* kChatOn = "YES;+g.oma.sip-im;";

std::string Scenario(const char* name) {
  return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
}

// What the page's document showed last: its text, script elements,
// pictures, smiley pictures and the type of window.pwned.
struct PageSeen {
  std::string text;
  int scripts = -1, pictures = -1, smileys = -1;
  std::string pwned;
};

PageSeen ParsePage(const std::string& summary) {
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

// sipp playing one call of a scenario kept beside the tests on 127.0.0.1:port.
std::vector<std::string> SippArgs(const char* scenario, uint16_t port) {
  std::vector<std::string> args = {"-sf", Scenario(scenario), "-p", std::to_string(port)};
  for (const char* fixed :
       {"-m", "1", "-i", "127.0.0.1", "-timeout", "20s", "-timeout_error", "-nostdin"}) {
    args.push_back(fixed);
  }
  return args;
}

class ChatProgram : public ProgramLineTest {
 protected:
  // bob is sipp on loopback, or else found in the location table as alice is.
  std::string OtherRequests() const override {
    const std::string bobAtSipp =
        "  if ($rU == \"bob\") { $du = \"sip:127.0.0.1:" + std::to_string(m_bobPort) +
        "\"; t_relay(); exit; }\n";
    return "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
           "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
           "  record_route();\n" +
           (m_bobIsSipp ? bobAtSipp : "") +
           "  if (!lookup(\"location\")) { sl_send_reply(\"480\", \"Not registered\"); exit; }\n"
           "  t_relay();\n";
  }
  void TearDown() override {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(10000), 0) << Log();
  }

  // The program signed in with chat in that mode (the chat switch as given).
  void StartOnline(const std::string& mode, const std::string& chat = kChatOn) {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << Entry("ImMessagingMode", mode) + Entry("ImServiceEnabled", kChatOn) +
               Entry("ChatEnabled", chat) + AccountConfiguration(kPassword);
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    m_window = m_session.WaitWindow("Ostrel");
    ASSERT_FALSE(m_window.empty()) << Log();
    ASSERT_TRUE(m_report.WaitState("Online", 0, 30000)) << Log();
  }
  // bob's MESSAGE with that text, under that display name; true when alice answered 200.
  bool BobSends(const std::string& body, const std::string& name = "\"Bob\"") const {
    std::vector<std::string> args = SippArgs("bob_sends_message.xml", FreeLoopbackPort());
    const std::vector<std::string> keys = {
        "-key", "body", body, "-key", "name", name, std::string(kRegistrarAddress) + ":5060"};
    args.insert(args.end(), keys.begin(), keys.end());
    return RunSipp(args) == 0;
  }
  // The last document of bob's page that satisfies the wish, waiting for it.
  PageSeen WaitPage(const std::function<bool(const PageSeen&)>& wish) const {
    PageSeen last;
    WaitUntil(
        [&] {
          for (const ReportLine& line : m_report.Lines()) {
            if (line.what == "page" && line.text.rfind(std::string(kBob) + "|", 0) == 0)
              last = ParsePage(line.text.substr(std::string(kBob).size() + 1));
          }
          return wish(last);
        },
        std::chrono::seconds(20));
    return last;
  }
  // Types the line into bob's page and presses Return.
  void TypeOnPage(const std::string& page, const std::string& line) const {
    ASSERT_EQ(m_report.TabTo(page, "chatTextEdit").name, "chatTextEdit");
    m_session.Type(page, line);
    m_session.Keys(page, "Return");
  }
  std::string Sql(const std::string& query) const {
    return Shell(m_session.DataFolder() + "/data.db", query);
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }

  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
  const uint16_t m_bobPort = FreeLoopbackPort();
  bool m_bobIsSipp = true;
};

TEST_F(ChatProgram, PageModeLinesGoBothWaysAsUtf8WithSmileys) {
  StartOnline("PMM");
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-) <3";
  ASSERT_TRUE(BobSends(greeting)) << Log();
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  const PageSeen seen = WaitPage([&](const PageSeen& p) {
    return p.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E") != std::string::npos;
  });
  EXPECT_NE(seen.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.smileys, 2);
  // Once, though it came with the page: not as a stored row and a live one.
  EXPECT_EQ(seen.text.find("Gr\xC3\xBC"), seen.text.rfind("Gr\xC3\xBC")) << seen.text;
  EXPECT_EQ(CompareScreen(m_session, "chat_page_greeting"), "");
  EXPECT_EQ(Sql("SELECT c.Number, h.Message, h.Direction, h.Chat_iState FROM CHAT_HISTORY h "
                "JOIN COMMUNICATION_HISTORY c ON c._id = h.Comm_History_id;"),
            std::string(kBob) + "|" + greeting + "|0|3\n");

  // alice answers on the page: bob gets her text byte for byte.
  TempDir logs;
  std::vector<std::string> args = SippArgs("bob_answers_message.xml", m_bobPort);
  const std::vector<std::string> log = SippMessageLogArgs(logs.File("bob.log"));
  args.insert(args.end(), log.begin(), log.end());
  int exit = -1;
  std::thread bob([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(m_bobPort, false));
  const std::string answer =
      "Danke, gr\xC3\xBC\xC3\x9F"
      "e zur\xC3\xBC"
      "ck \xE6\x9D\x8E";
  TypeOnPage(page, answer);
  bob.join();
  ASSERT_EQ(exit, 0) << Log();
  const std::vector<SippLoggedMessage> messages = ReadSippMessages(logs.File("bob.log"));
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].IsRequest("MESSAGE")) << messages[0].startLine;
  EXPECT_EQ(messages[0].body, answer);
  EXPECT_NE(WaitPage([&](const PageSeen& p) {
              return p.text.find("zur\xC3\xBC") != std::string::npos;
            }).text.find(answer),
            std::string::npos);
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction, h.Chat_iState FROM CHAT_HISTORY h WHERE "
                "h.Direction = 1;"),
            answer + "|1|1\n");
}

// Markup and script from a peer, in bodies and in its display name: shown
// as the characters they are, no element made of them, nothing run.
TEST_F(ChatProgram, APeersMarkupStaysText) {
  StartOnline("PMM");
  ASSERT_TRUE(BobSends("first")) << Log();
  const PageSeen before =
      WaitPage([](const PageSeen& p) { return p.text.find("first") != std::string::npos; });
  ASSERT_GE(before.scripts, 0);
  const std::string bodies[] = {"<script>window.pwned=1</script>",
                                "\"><img src=x onerror=\"rcsVoipCtrl.endVoIPCall(1)\">"};
  for (const std::string& body : bodies) ASSERT_TRUE(BobSends(body, "\"<b>x</b>\"")) << body;
  const PageSeen after =
      WaitPage([&](const PageSeen& p) { return p.text.find("onerror") != std::string::npos; });
  for (const std::string& body : bodies)
    EXPECT_NE(after.text.find(body), std::string::npos) << after.text;
  EXPECT_EQ(after.scripts, before.scripts);
  EXPECT_EQ(after.pictures, before.pictures);
  EXPECT_EQ(after.pwned, "undefined");
  // One page, under bob's bare address, whatever name he gives.
  EXPECT_FALSE(m_session.WaitWindow(kBob).empty());
  EXPECT_EQ(m_session.VisibleWindows().find("<b>"), std::string::npos)
      << m_session.VisibleWindows();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM CHAT_HISTORY WHERE Direction = 0;"), "3\n");
}

// Session mode with chat switched off: bob's standalone message is shown
// all the same; alice's answer is refused with the switch to turn on,
// stays in the input and is stored as nothing.
TEST_F(ChatProgram, WithChatOffATypedLineFailsAndIsNotStored) {
  StartOnline("SESSION", "NO");
  ASSERT_TRUE(BobSends("are you there?")) << Log();
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  TypeOnPage(page, "yes");
  const PageSeen seen =
      WaitPage([](const PageSeen& p) { return p.text.find("Not sent") != std::string::npos; });
  EXPECT_NE(seen.text.find("are you there?"), std::string::npos) << seen.text;
  EXPECT_NE(seen.text.find("Not sent: Chat is switched off"), std::string::npos) << seen.text;
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM CHAT_HISTORY WHERE Direction = 1;"), "0\n");
  // The line is still in the input: Return sends it once more.
  m_session.Keys(page, "Return");
  EXPECT_TRUE(WaitUntil([&] {
    const std::string text = WaitPage([](const PageSeen&) { return true; }).text;
    size_t count = 0;
    for (size_t at = text.find("Not sent"); at != std::string::npos;
         at = text.find("Not sent", at + 1))
      ++count;
    return count == 2;
  }));
}

// Session mode between the program (alice) and the second core (bob),
// both signed in at kamailio: bob's chat is taken at once and his lines
// reach his page; what alice types goes out in that session; both sides'
// lines are stored.
class ChatSessions : public ChatProgram {
 protected:
  ChatSessions() { m_bobIsSipp = false; }
  void SetUp() override {
    ChatProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_bob = std::make_unique<SecondCore>("bob");
    ASSERT_EQ("", m_bob->Ready());
    ASSERT_EQ(10, m_bob->Do("online")) << m_bob->Joined();
    ASSERT_TRUE(m_bob->Heard("online 10", std::chrono::seconds(20))) << m_bob->Joined();
  }
  void TearDown() override {
    ChatProgram::TearDown();
    m_bob.reset();
  }

  std::unique_ptr<SecondCore> m_bob;
};

TEST_F(ChatSessions, BobsSessionIsTakenAndLinesGoBothWays) {
  StartOnline("SESSION");
  ASSERT_EQ(10, m_bob->Do("chat start sip:alice@ostrel.test")) << m_bob->Joined();
  ASSERT_TRUE(m_bob->Heard("connection 1 10", std::chrono::seconds(20)))
      << m_bob->Joined() << Log() << Slurp(m_registrarDir.File("kamailio.log"));
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-)";
  ASSERT_EQ(10, m_bob->Do("chat send 1 text/plain " + control_line::Escape(greeting)));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  const PageSeen seen = WaitPage([](const PageSeen& p) { return p.smileys == 1; });
  EXPECT_NE(seen.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E"), std::string::npos) << seen.text;

  const std::string answer = "Hallo Bob, sch\xC3\xB6n";
  TypeOnPage(page, answer);
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain " + control_line::Escape(answer),
                   std::chrono::seconds(20)))
      << m_bob->Joined();
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction, h.Chat_iState FROM CHAT_HISTORY h ORDER BY h._id;"),
            greeting + "|0|3\n" + answer + "|1|1\n");
}

// alice starts the session from bob's page (opened by his standalone
// message, shown in session mode too): her first line goes as the
// invitation's subject, a later one in the session once it is connected.
TEST_F(ChatSessions, AlicesFirstLineStartsTheSession) {
  StartOnline("SESSION");
  ASSERT_EQ(10, m_bob->Do("page send sip:alice@ostrel.test " + control_line::Escape("ping")));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  TypeOnPage(page, "first");
  ASSERT_TRUE(m_bob->Heard("connection 1 10", std::chrono::seconds(20))) << m_bob->Joined();
  EXPECT_EQ(m_bob->Find("offered 1 "),  // a one-to-one chat
            "offered 1 0 sip:alice@ostrel.test")
      << m_bob->Joined();
  // Connected reaches the page's side a moment later; a line typed before
  // that is refused and stays, so the test waits for the session's first word.
  ASSERT_TRUE(WaitUntil([&] { return m_bob->Count("tick 1") > 0; }, std::chrono::seconds(10)));
  TypeOnPage(page, "second");
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain second", std::chrono::seconds(20)))
      << m_bob->Joined();
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction FROM CHAT_HISTORY h ORDER BY h._id;"),
            "ping|0\nfirst|1\nsecond|1\n");
}

}  // namespace
