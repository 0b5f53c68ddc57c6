// Chat in the real program, signed in at a kamailio the test starts in its
// own network: bob (sipp) sends alice MESSAGEs; each opens or raises bob's
// page, shows its text with smileys and is stored as received. What alice
// types there goes out as a MESSAGE that reaches bob byte for byte; lines
// go both ways with carol (baresip) too, on an account typed in through
// the program's own screens. A peer's markup stays text. With chat switched off a typed line shows the
// failure, stays unsent and is stored as nothing. A plain SIP client whose
// answer to our OPTIONS names no chat gets alice's lines straight as
// MESSAGEs, never a session offer first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "baresip_peer.h"
#include "call_steps.h"
#include "chat_steps.h"
#include "control_line.h"
#include "desktop_session.h"
#include "line_link.h"
#include "look_checks.h"
#include "msrp_strict_peer.h"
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
#include "typed_account.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr const char* kChatOn = "YES;+g.oma.sip-im;";

class ChatProgram : public ProgramLineTest {
 protected:
  // bob is sipp on loopback, or else found in the location table as alice is.
  std::string OtherRequests() const override {
    return m_bobIsSipp ? RouteWithBobAtSipp(m_bobPort, m_bobChats) : kKamailioRelayCalls;
  }
  void TearDown() override {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Log();
  }

  // The program signed in with chat in that mode (the chat switch as given).
  // Further configuration entries as given.
  void StartOnline(const std::string& mode, const std::string& chat = kChatOn,
                   const std::string& further = "") {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << ChatEntries(mode, chat) + further + AccountConfiguration(kPassword);
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(m_window.empty()) << Log();
    ASSERT_TRUE(m_report.WaitState("Online", 0, 30000)) << Log();
  }
  // The same with chat on, from an installation with no account: the
  // account typed in through the program's own screens.
  void StartWithTypedAccount(const std::string& mode) {
    m_window = StartAndTypeTheAccount(m_session, m_report, m_run, ChatEntries(mode));
    ASSERT_FALSE(m_window.empty()) << m_session.VisibleWindows() << Log() << m_report.Since(0);
  }
  // The last document of bob's page that satisfies the wish, waiting for it.
  PageSeen WaitPage(const std::function<bool(const PageSeen&)>& wish) const {
    return ::WaitPage(m_report, kBob, wish);
  }
  // Whether bob's page comes to show its note on how lines go to him with
  // these words: a note of the page's own, never a line on its timeline.
  bool NoteSays(const std::string& words) const {
    return WaitReport(
        [&] {
          for (const LookLine& look : LookLines(m_report))
            if (look.window == kBob && look.widget == "label_chatMode" &&
                look.text.find(words) != std::string::npos)
              return true;
          return false;
        },
        std::chrono::seconds(20));
  }
  // Whether bob's page comes to show his client's answer naming chat
  // alone: no file or image button.
  bool ShowsAnswerNamingChatAlone() const {
    return WaitReport(
        [&] {
          return m_report.Enabled(kBob, "fileShareButton") == "no" &&
                 m_report.Enabled(kBob, "imageShareButton") == "no";
        },
        std::chrono::seconds(30));
  }
  // Whether any document bob's page showed held the words.
  bool PageEverSaid(const std::string& words) const {
    for (const ReportLine& line : m_report.Lines())
      if (line.what == "page" && line.text.rfind(std::string(kBob) + "|", 0) == 0 &&
          line.text.find(words) != std::string::npos)
        return true;
    return false;
  }
  void TypeOnPage(const std::string& page, const std::string& line) const {
    ::TypeOnPage(m_session, m_report, page, line);
  }
  std::string Sql(const std::string& query) const {
    return Shell(m_session.DataFolder() + "/data.db", query);
  }
  // Whether the query comes to answer `expected` within 20 s (each look
  // starts sqlite3, so a look every 100 ms).
  bool SqlBecomes(const std::string& query, const std::string& expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Sql(query) != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }

  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
  const uint16_t m_bobPort = FreeLoopbackPort();
  bool m_bobIsSipp = true;
  bool m_bobChats = false;  // bob's answer to our OPTIONS names chat
};

// bob's client claims chat sessions (its answer to our OPTIONS names
// chat), so alice's lines offer him one, which his sipp then refuses.
class BobClaimsChat : public ChatProgram {
 protected:
  BobClaimsChat() { m_bobChats = true; }
  // bob's page, opened by a line of his, once it shows his client's answer
  // (chat, but no files or images): a session he refused before the answer
  // came would be followed by the answer's word that he chats after all.
  std::string OpenBobsPage() const {
    if (!BobSends("ping")) return "";
    const std::string page = m_session.WaitWindow(kBob);
    return ShowsAnswerNamingChatAlone() ? page : "";
  }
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
  const std::string answer =
      "Danke, gr\xC3\xBC\xC3\x9F"
      "e zur\xC3\xBC"
      "ck \xE6\x9D\x8E";
  const std::vector<SippLoggedMessage> messages =
      BobTakes(m_session, m_report, page, m_bobPort, answer);
  ASSERT_FALSE(messages.empty()) << Log();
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

// alice's account typed in the wizard and the settings, nothing written
// for it: carol is baresip, her message command reaches alice's page for
// her; alice's answer there reaches carol's port byte for byte, and carol
// takes it (200). (baresip prints no line it takes: the wire tells.)
TEST_F(ChatProgram, BaresipsLinesGoBothWays) {
  if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
  BaresipCarol carol(kRegistrarAddress, "sip:alice@ostrel.test");
  ASSERT_EQ(carol.Refusal(), "");
  TempDir wire;
  LoopbackCapture capture(wire.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());
  ASSERT_NO_FATAL_FAILURE(StartWithTypedAccount("PMM"));
  ASSERT_TRUE(carol.Control().Send("message", "Hallo von Carol"));
  const std::string page = m_session.WaitWindow(carol.Uri());
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << carol.Log() << Log();
  EXPECT_NE(::WaitPage(m_report, carol.Uri(), [](const PageSeen& p) {
              return p.text.find("Hallo von Carol") != std::string::npos;
            }).text.find("Hallo von Carol"),
            std::string::npos);
  const std::string answer = "Hallo Carol, sch\xC3\xB6n";
  TypeOnPage(page, answer);
  ASSERT_TRUE(WaitUntil([&] {
    return Sql("SELECT COUNT(*) FROM CHAT_HISTORY WHERE Direction = 1;") == "1\n";
  }));
  const std::string port = carol.Uri().substr(carol.Uri().rfind(':') + 1);
  // Her 200 for the MESSAGE that carried the answer, matched by Call-ID.
  const std::vector<std::string> exchange = capture.Fields(
      "sip.CSeq.method == \"MESSAGE\" && (udp.dstport == " + port + " || udp.srcport == " +
          port + ") && (sip.Status-Code == 200 || frame contains \"" + answer + "\")",
      {"sip.Call-ID", "sip.Status-Code", "udp.dstport"});
  std::map<std::string, std::string> seen;  // Call-ID: what passed carol's port
  for (const std::string& line : exchange) seen[line.substr(0, line.find('\t'))] += line + "\n";
  bool taken = false;
  for (const auto& [callId, lines] : seen)
    taken = taken || (lines.find("\t\t" + port) != std::string::npos &&
                      lines.find("\t200\t") != std::string::npos);
  EXPECT_TRUE(taken) << ::testing::PrintToString(exchange);
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction FROM CHAT_HISTORY h ORDER BY h._id;"),
            "Hallo von Carol|0\n" + answer + "|1\n");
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

// A file bob offers under a name made of markup (its quote percent-encoded,
// as the offer's quoted form needs): the question draws the name as the
// characters it is; refused, it runs nothing and makes no picture on his
// page.
TEST_F(ChatProgram, AnOfferedFilesMarkupNameIsDrawnAsText) {
  StartOnline("PMM", kChatOn, Entry("FileTransferEnabled", "YES;"));
  const std::string name = "\"><img src=x onerror=window.pwned=1><b>x.png";
  std::vector<std::string> args = SippArgs("bob_offers_file.xml", FreeLoopbackPort());
  const std::vector<std::string> keys = {"-key", "name", "%22" + name.substr(1),
                                         std::string(kRegistrarAddress) + ":5060"};
  args.insert(args.end(), keys.begin(), keys.end());
  int exit = -1;
  std::thread bob([&] { exit = RunSippShowingLogs(args); });
  ReportLine asked;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const ReportLine& line : m_report.Lines())
          if (line.what == "dialog" && line.text.find("share a file") != std::string::npos)
            asked = line;
        return !asked.text.empty();
      },
      std::chrono::seconds(30)))
      << Log();
  EXPECT_EQ(asked.text, std::string(kBob) + "|" + kBob + " wants to share a file with you.|Name: " +
                            name + " Size: 5 Bytes");
  // The question is the newer of the two windows under bob's address (his
  // page is made first).
  std::string question;
  WaitUntil([&] {
    std::vector<unsigned long> ids;
    std::istringstream lines(m_session.VisibleWindows());
    for (std::string line; std::getline(lines, line);)
      if (line.size() > line.find(' ') && line.substr(line.find(' ') + 1) == kBob)
        ids.push_back(std::stoul(line.substr(0, line.find(' '))));
    if (ids.size() == 2) question = std::to_string(*std::max_element(ids.begin(), ids.end()));
    return !question.empty();
  });
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/markup_file_offer.png"));
  if (!question.empty() && m_report.TabTo(question, "rejectButton").name == "rejectButton")
    m_session.Keys(question, "space");
  bob.join();
  EXPECT_EQ(exit, 0) << Log();
  const PageSeen seen =
      WaitPage([](const PageSeen& p) { return p.text.find("onerror") != std::string::npos; });
  EXPECT_NE(seen.text.find(name), std::string::npos) << seen.text;
  EXPECT_EQ(seen.pwned, "undefined");  // an img made of it would have set it
}

// Session mode: alice's first line on bob's page goes in the session, like
// the later ones, so that it too hears whether it was delivered: the
// invitation carries no Subject. bob has no MSRP after all and refuses the
// session 488: his page says his lines go to him as standalone messages
// (that they reach such a peer, receipts and all, the service API's test
// with a plain SIP client shows).
TEST_F(BobClaimsChat, TheFirstLineWaitsForTheSessionAndAPeerWithoutChatIsWrittenToByMessage) {
  StartOnline("SESSION");
  const std::string page = OpenBobsPage();
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_report.Since(0) << Log();
  const std::string line = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-)";
  const std::vector<SippLoggedMessage> messages =
      BobTakes(m_session, m_report, page, m_bobPort, line, "bob_has_no_chat.xml");
  ASSERT_FALSE(messages.empty()) << Log();
  EXPECT_TRUE(messages[0].IsRequest("INVITE")) << messages[0].startLine;
  EXPECT_EQ(messages[0].Header("Subject"), "");
  EXPECT_TRUE(NoteSays("takes no chat sessions: your lines go to it as standalone messages"));
  EXPECT_FALSE(PageEverSaid("takes no chat sessions"));
}

// bob refuses the chat session, then the standalone message the line went
// as (480): the line is shown, and stored, as not delivered, with why.
TEST_F(BobClaimsChat, ALineThePeerRefusesAsAMessageIsShownNotDeliveredWithTheReason) {
  StartOnline("SESSION");
  const std::string page = OpenBobsPage();
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_report.Since(0) << Log();
  const std::string line = "are you away?";
  const std::vector<SippLoggedMessage> messages =
      BobTakes(m_session, m_report, page, m_bobPort, line, "bob_has_no_chat_nor_reach.xml", 2);
  ASSERT_FALSE(messages.empty()) << Log();
  const auto message =
      std::find_if(messages.begin(), messages.end(), [](const SippLoggedMessage& m) {
        return m.bReceived && m.IsRequest("MESSAGE");
      });
  ASSERT_NE(message, messages.end());
  EXPECT_NE(message->body.find(line), std::string::npos) << message->body;
  EXPECT_NE(WaitPage([](const PageSeen& p) {
              return p.text.find("Not delivered:") != std::string::npos;
            }).text.find("Not delivered: the peer is not reachable now (480)."),
            std::string::npos);
  EXPECT_TRUE(SqlBecomes("SELECT h.Message, h.Chat_iState FROM CHAT_HISTORY h WHERE "
                         "h.Direction = 1;",
                         line + "|6\n"));
}

// bob is a plain SIP client written from the RFCs alone
// (plain_sip_peer.py), registered at kamailio: it has no MSRP, and its
// answer to our OPTIONS names no chat.
class PlainClientBob : public ChatProgram {
 protected:
  PlainClientBob() { m_bobIsSipp = false; }
  void SetUp() override {
    ChatProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_bob = std::make_unique<StrictMsrpPeer>(kRegistrarAddress, 5060, false, "bob",
                                             "plain_sip_peer.py");
    ASSERT_TRUE(m_bob->Started());
    ASSERT_TRUE(m_bob->WaitForEvents("REGISTERED 200")) << m_bob->Told();
  }
  void TearDown() override {
    ChatProgram::TearDown();
    m_bob.reset();
  }
  // Capabilities asked every second and remembered for ten minutes, as
  // the settings file (no screen offers them) has them.
  void PollEverySecond() {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/settings.ini")
        << "[General]\nPollingPeriod=1\nCapabilityInfoExpiry=600\n";
  }
  // Queries of capabilities, and their answers, as the debug log has them.
  size_t AsksLogged() { return Occurrences(Log(), "Asked capabilities of: "); }
  size_t AnswersLogged() { return Occurrences(Log(), "Received capability for: "); }
  // Session mode (the further configuration entries as given), bob's page
  // opened by a line of his, its query of his client kept unanswered
  // until "release OPTIONS".
  std::string OpenBobsPageAsking(const std::string& further = "") {
    if (!m_bob->Ok("hold OPTIONS")) return "";
    StartOnline("SESSION", kChatOn, further);
    if (HasFatalFailure()) return "";
    if (!m_bob->Ok("plain sip:alice@ostrel.test " + StrictMsrpPeer::Hex("hello alice"))) return "";
    const std::string page = m_session.WaitWindow(kBob);
    return !page.empty() && m_bob->WaitForEvents("OPTIONS held") ? page : "";
  }

  std::unique_ptr<StrictMsrpPeer> m_bob;
};

// Session mode: bob's page asks what his client supports, and the answer
// names no chat, so a note of the page says his lines go as standalone
// messages (no line of his on the timeline says it) and the line alice
// types there goes straight as a MESSAGE, with no session offered first.
// bob reads it (in our envelope, asking for receipts, as his answer
// accepts CPIM) and his deflated delivery notification marks the line
// Delivered; it is shown and stored once, never as failed. Closed and
// opened again, the page still has the note and nothing more.
TEST_F(PlainClientBob, ALineToAClientWithoutChatGoesStraightAsAMessage) {
  StartOnline("SESSION");
  ASSERT_TRUE(m_bob->Ok("plain sip:alice@ostrel.test " + StrictMsrpPeer::Hex("hello alice")));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_bob->Told() << Log();
  ASSERT_TRUE(m_bob->WaitForEvents("OPTIONS answered")) << m_bob->Told() << Log();
  EXPECT_TRUE(NoteSays("takes no chat sessions: your lines go to it as standalone messages"));

  const std::string line = "Gr\xC3\xBC\xC3\x9F\x65 ohne Sitzung";
  TypeOnPage(page, line);
  const std::string received =
      "MESSAGE sip:alice@ostrel.test text/plain " + StrictMsrpPeer::Hex(line) + " ";
  ASSERT_TRUE(m_bob->WaitForEvents(received)) << m_bob->Told() << Log();
  EXPECT_NE(m_bob->Events(received).front().find(" positive-delivery,display"), std::string::npos)
      << m_bob->Told();
  EXPECT_TRUE(m_bob->Events("INVITE").empty()) << m_bob->Told();
  const PageSeen seen = WaitPage([](const PageSeen& p) {
    return p.text.find("Delivered") != std::string::npos;
  });
  EXPECT_NE(seen.text.find("Delivered"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.text.find("Not delivered"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.text.find("Not sent"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.text.find(line), seen.text.rfind(line)) << seen.text;
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/plain_client_line.png"));
  EXPECT_TRUE(SqlBecomes("SELECT Message FROM CHAT_HISTORY WHERE Direction = 1;", line + "\n"))
      << Sql("SELECT Message, Chat_iState FROM CHAT_HISTORY;");
  EXPECT_EQ(m_bob->Events("MESSAGE sip:alice@ostrel.test").size(), 1u) << m_bob->Told();
  EXPECT_TRUE(m_bob->Violations().empty()) << m_bob->Told();

  // Closed and opened again by bob's next line, the page shows the note
  // as it was; no line on its timeline ever said it.
  m_session.Keys(page, "Escape");
  ASSERT_TRUE(m_session.WindowGone(page));
  ASSERT_TRUE(m_bob->Ok("plain sip:alice@ostrel.test " + StrictMsrpPeer::Hex("still there?")));
  ASSERT_FALSE(m_session.WaitWindow(kBob).empty()) << m_session.VisibleWindows() << Log();
  EXPECT_NE(WaitPage([](const PageSeen& p) {
              return p.text.find("still there?") != std::string::npos;
            }).text.find("still there?"),
            std::string::npos);
  EXPECT_TRUE(NoteSays("takes no chat sessions"));
  EXPECT_FALSE(PageEverSaid("takes no chat sessions"));
}

// Session mode: alice's first line offers bob a session, which his client
// keeps unanswered; meanwhile its answer to the page's OPTIONS comes and
// names no chat. A line typed then waits behind the first: once bob
// refuses the session, both reach him as MESSAGEs in the order typed.
TEST_F(PlainClientBob, ALineTypedWhileTheSessionIsSetUpStaysBehindTheLineWaitingForIt) {
  ASSERT_TRUE(m_bob->Ok("hold INVITE"));
  const std::string page = OpenBobsPageAsking();
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_bob->Told() << Log();
  TypeOnPage(page, "first");
  ASSERT_TRUE(m_bob->WaitForEvents("INVITE held")) << m_bob->Told() << Log();
  ASSERT_TRUE(m_bob->Ok("release OPTIONS"));
  EXPECT_TRUE(NoteSays("takes no chat sessions"));
  TypeOnPage(page, "second");
  ASSERT_NE(WaitPage([](const PageSeen& p) {
              return p.text.find("second") != std::string::npos;
            }).text.find("second"),
            std::string::npos);
  ASSERT_TRUE(m_bob->Ok("release INVITE"));
  const std::string messages = "MESSAGE sip:alice@ostrel.test text/plain ";
  ASSERT_TRUE(m_bob->WaitForEvents(messages, 2)) << m_bob->Told() << Log();
  const std::vector<std::string> received = m_bob->Events(messages);
  EXPECT_EQ(received[0].find(messages + StrictMsrpPeer::Hex("first") + " "), 0u) << m_bob->Told();
  EXPECT_EQ(received[1].find(messages + StrictMsrpPeer::Hex("second") + " "), 0u)
      << m_bob->Told();
  EXPECT_EQ(m_bob->Events("INVITE refused").size(), 1u) << m_bob->Told();
}

// Session mode: bob's client names chat in its answer to our OPTIONS, yet
// refuses every session. The page's query is still unanswered when
// alice's first line offers him a session; he refuses it and the line goes
// as a MESSAGE. The page asks again every second, but the core sends no
// second OPTIONS while the first is unanswered, so the answer that comes
// after the refusal is still that of the query asked before it: the page
// keeps its note, and the next line goes straight as a MESSAGE, with no
// second offer for him to refuse. (Remembered, the answer is told again
// from then on, and no later query goes on the wire.)
TEST_F(PlainClientBob, AnAnswerAskedBeforeTheRefusalLeavesTheLinesGoingAsMessages) {
  ASSERT_TRUE(m_bob->Ok("claim chat"));
  PollEverySecond();
  const std::string page = OpenBobsPageAsking(Entry("LoggerLevel", "4"));
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_bob->Told() << Log();
  TypeOnPage(page, "first");
  const std::string messages = "MESSAGE sip:alice@ostrel.test text/plain ";
  ASSERT_TRUE(m_bob->WaitForEvents(messages + StrictMsrpPeer::Hex("first") + " "))
      << m_bob->Told() << Log();
  EXPECT_TRUE(NoteSays("takes no chat sessions"));
  const size_t asked = AsksLogged();
  ASSERT_TRUE(WaitReport([&] { return AsksLogged() > asked; }, std::chrono::seconds(30))) << Log();

  // The answer is in once the page shows it.
  ASSERT_TRUE(m_bob->Ok("release OPTIONS"));
  ASSERT_TRUE(ShowsAnswerNamingChatAlone()) << m_report.Since(0) << Log();
  TypeOnPage(page, "second");
  ASSERT_TRUE(m_bob->WaitForEvents(messages + StrictMsrpPeer::Hex("second") + " "))
      << m_bob->Told() << Log();
  EXPECT_EQ(m_bob->Events("INVITE refused").size(), 1u) << m_bob->Told();
}

// Session mode, capabilities asked every second and remembered for ten
// minutes: bob's page asks his client once on the wire, and its answer
// names chat, so alice's first line offers him a session, which he
// refuses. The remembered answer, told again every second after the
// refusal, is older than it: the next line goes straight as a MESSAGE.
TEST_F(PlainClientBob, ARememberedAnswerToldAgainLeavesTheLinesGoingAsMessages) {
  ASSERT_TRUE(m_bob->Ok("claim chat"));
  PollEverySecond();
  StartOnline("SESSION", kChatOn, Entry("LoggerLevel", "4"));
  ASSERT_TRUE(m_bob->Ok("plain sip:alice@ostrel.test " + StrictMsrpPeer::Hex("hello alice")));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << m_bob->Told() << Log();
  ASSERT_TRUE(ShowsAnswerNamingChatAlone()) << m_report.Since(0) << Log();
  TypeOnPage(page, "first");
  const std::string messages = "MESSAGE sip:alice@ostrel.test text/plain ";
  ASSERT_TRUE(m_bob->WaitForEvents(messages + StrictMsrpPeer::Hex("first") + " "))
      << m_bob->Told() << Log();
  EXPECT_TRUE(NoteSays("takes no chat sessions"));

  // Two answers handled since bob took the line: the first was handled
  // whole before the second was logged.
  const size_t toldBefore = AnswersLogged();
  ASSERT_TRUE(
      WaitReport([&] { return AnswersLogged() >= toldBefore + 2; }, std::chrono::seconds(30)))
      << Log();
  TypeOnPage(page, "second");
  ASSERT_TRUE(m_bob->WaitForEvents(messages + StrictMsrpPeer::Hex("second") + " "))
      << m_bob->Told() << Log();
  EXPECT_EQ(m_bob->Events("INVITE refused").size(), 1u) << m_bob->Told();
  EXPECT_EQ(m_bob->Events("OPTIONS answered").size(), 1u) << m_bob->Told();
}

// A line whose page is not the active window is told in a tray message
// (here the toolkit's own balloon beside an X11 tray host): the sender and
// the line, escaped, as notification services read markup.
TEST_F(ChatProgram, ALineForAPageThatIsNotActiveIsToldInTheTray) {
  PeerProcess trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
                     m_session.Home("trayer.log"));
  ASSERT_FALSE(m_session.WaitWindow("panel").empty()) << Slurp(m_session.Home("trayer.log"));
  StartOnline("PMM");
  ASSERT_TRUE(BobSends("<b>hi</b> & bye")) << Log();
  ReportLine tray;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const ReportLine& line : m_report.Lines())
          if (line.what == "tray" && line.text.find("bye") != std::string::npos) tray = line;
        return !tray.text.empty();
      },
      std::chrono::seconds(20)))
      << Log();
  // bob is no contact: his page and the message go by his address.
  EXPECT_EQ(tray.text, std::string(kBob) + "|&lt;b&gt;hi&lt;/b&gt; &amp; bye");
  trayer.Stop();
}

// Session mode with chat switched off: bob's standalone message is shown
// all the same; alice's answer is refused with the settings' switch to turn on,
// stays in the input and is stored as failed, never as sent.
TEST_F(ChatProgram, WithChatOffATypedLineFailsAndIsStoredAsFailed) {
  StartOnline("SESSION", "NO");
  ASSERT_TRUE(BobSends("are you there?")) << Log();
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  TypeOnPage(page, "yes");
  const PageSeen seen =
      WaitPage([](const PageSeen& p) { return p.text.find("Not sent") != std::string::npos; });
  EXPECT_NE(seen.text.find("are you there?"), std::string::npos) << seen.text;
  EXPECT_NE(
      seen.text.find("Not sent: Chat is switched off: turn IM on in the settings (Services)."),
      std::string::npos)
      << seen.text;
  // The page and the store are told apart: the row may come a moment later.
  const std::string query = "SELECT Message, Chat_iState FROM CHAT_HISTORY WHERE Direction = 1;";
  EXPECT_TRUE(SqlBecomes(query, "yes|2\n")) << Sql(query);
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
// lines are stored. Each side's lines ask for receipts (alice's since her
// account chats in sessions): bob hears his line delivered and, as his
// page is on alice's screen, read; alice's line shows delivered, then
// read once bob says so, and is stored so.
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

// The account typed in through the program's own screens, as a new user
// does, with session chat from the installation.
TEST_F(ChatSessions, BobsSessionIsTakenAndLinesGoBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartWithTypedAccount("SESSION"));
  ASSERT_EQ(10, m_bob->Do("chat start sip:alice@ostrel.test")) << m_bob->Joined();
  ASSERT_TRUE(m_bob->Heard("connection 1 10", std::chrono::seconds(20)))
      << m_bob->Joined() << Log() << Slurp(m_registrarDir.File("kamailio.log"));
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-)";
  ASSERT_EQ(10, m_bob->Do("chat ask 1 text/plain " + control_line::Escape(greeting)));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  const PageSeen seen = WaitPage([](const PageSeen& p) { return p.smileys == 1; });
  EXPECT_NE(seen.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E"), std::string::npos) << seen.text;
  const std::string greetingId = m_bob->Find("asked 1 ").substr(8);
  EXPECT_TRUE(m_bob->Heard("receipt 1 " + greetingId + " 1 0", std::chrono::seconds(20)))
      << m_bob->Joined();
  EXPECT_TRUE(m_bob->Heard("receipt 1 " + greetingId + " 4 6", std::chrono::seconds(20)))
      << m_bob->Joined() << Log();

  const std::string answer = "Hallo Bob, sch\xC3\xB6n";
  TypeOnPage(page, answer);
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain " + control_line::Escape(answer),
                   std::chrono::seconds(20)))
      << m_bob->Joined();
  // What alice's line asked, and the id bob tells its display by.
  const std::vector<std::string> fields = control_line::Fields(m_bob->Find("asks 1 "), 3);
  ASSERT_EQ(fields.size(), 4u) << m_bob->Joined();
  EXPECT_NE(fields.back().find("display"), std::string::npos) << m_bob->Joined();
  EXPECT_TRUE(WaitPage([](const PageSeen& p) {
                return p.text.find("Delivered") != std::string::npos;
              }).text.find("Delivered") != std::string::npos);
  ASSERT_EQ(10, m_bob->Do("chat displayed 1 " + fields[2])) << m_bob->Joined();
  const PageSeen read = WaitPage([](const PageSeen& p) {
    return p.text.find("Read") != std::string::npos;
  });
  EXPECT_NE(read.text.find("Read"), std::string::npos) << read.text;
  EXPECT_TRUE(SqlBecomes("SELECT h.Message, h.Direction, h.Chat_iState FROM CHAT_HISTORY h ORDER BY h._id;",
                         greeting + "|0|3\n" + answer + "|1|5\n"))
      << Sql("SELECT h.Message, h.Direction, h.Chat_iState FROM CHAT_HISTORY h ORDER BY h._id;");
  EXPECT_EQ(CompareScreen(m_session, "chat_session_lines"), "");
}

// alice starts the session from bob's page (opened by his standalone
// message, shown in session mode too): her first line, and one typed at
// once while the session is still being set up, wait and go out in it
// once it is connected; a later one goes in the session.
TEST_F(ChatSessions, AlicesFirstLineStartsTheSession) {
  // bob's first two 200s once an INVITE went to him are lost: his
  // session's set-up waits for retransmissions, half a second or more.
  // His answer to the OPTIONS the page asks comes before and goes through.
  TempDir rules;
  const std::string answer = "@th,64,88 0x5349502f322e3020323030";  // "SIP/2.0 200"
  const std::string fromInvited = "iifname \"osc0\" ip saddr @invited " + answer;
  std::ofstream(rules.File("slow.nft"))
      << "table inet slow {\n set invited { type ipv4_addr; flags dynamic; }\n"
         " chain out {\n  type filter hook output priority 0; policy accept;\n"
         "  oifname \"osc0\" @th,64,48 0x494e56495445 add @invited { ip daddr }\n }\n"  // "INVITE"
         " chain in {\n  type filter hook input priority 0; policy accept;\n  "
      << fromInvited << " limit rate over 1/minute burst 2 packets accept\n  " << fromInvited
      << " drop\n }\n}\n";
  ASSERT_EQ(Capture("nft -f " + rules.File("slow.nft") + " 2>&1; echo $?"), "0\n");
  StartOnline("SESSION");
  ASSERT_EQ(10, m_bob->Do("page send sip:alice@ostrel.test " + control_line::Escape("ping")));
  const std::string page = m_session.WaitWindow(kBob);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  ASSERT_EQ(m_report.TabTo(page, "chatTextEdit").name, "chatTextEdit");
  m_session.Keys(page, "f i r s t Return s e c o n d Return");
  ASSERT_TRUE(m_bob->Heard("connection 1 10", std::chrono::seconds(20))) << m_bob->Joined();
  EXPECT_EQ(m_bob->Find("offered 1 "),  // a one-to-one chat
            "offered 1 0 sip:alice@ostrel.test")
      << m_bob->Joined();
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain first", std::chrono::seconds(20)))
      << m_bob->Joined() << Log();
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain second", std::chrono::seconds(20)))
      << m_bob->Joined() << Log();
  TypeOnPage(page, "third");
  EXPECT_TRUE(
      m_bob->Heard("content 1 sip:alice@ostrel.test text/plain third", std::chrono::seconds(20)))
      << m_bob->Joined();
  EXPECT_EQ(WaitPage([](const PageSeen& p) { return p.text.find("third") != std::string::npos; })
                .text.find("Not sent"),
            std::string::npos);
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction FROM CHAT_HISTORY h ORDER BY h._id;"),
            "ping|0\nfirst|1\nsecond|1\nthird|1\n");
}

}  // namespace
