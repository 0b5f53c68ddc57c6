// Group chats in the real program, signed in at a kamailio the test starts
// in its own network, against a conference focus of sipp and python peers
// (the conference subscription's focus, the focus's MSRP side that sends a
// final report) and sipp as the deferred-messaging server: the messages
// waiting are said once per change; a group chat the focus offers asks who
// invites and whom it names, and once accepted its page lists three
// participants, follows one leaving and shows a line's final report; one
// started from New Group Chat reaches the conference factory with the
// copy-control list (sipp checks) and lists the invited; closing the pages
// leaves both chats. A new user gets there from a fresh home through the
// wizard, the contacts dialog and the settings alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "account_typing.h"
#include "chat_steps.h"
#include "contact_steps.h"
#include "peer_process.h"
#include "program_line.h"
#include "program_run.h"
#include "sipp_run.h"
#include "sqlite_shell.h"
#include "wait_until.h"

namespace {

constexpr const char* kGroupTags = "YES;+g.oma.sip-im;";
constexpr const char* kOffered = "Group chat: Weekend plans";
constexpr const char* kStarted = "Group chat: Lunch";

std::string Conference(int version, const std::string& users) {
  return "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
         "entity=\"sip:conf@ostrel.test\" state=\"full\" version=\"" +
         std::to_string(version) + "\"><users>" + users + "</users></conference-info>";
}

std::string Member(const std::string& user) {
  return "<user entity=\"sip:" + user +
         "@ostrel.test\"><endpoint><status>connected</status></endpoint></user>";
}

class GroupChatProgram : public ProgramLineTest {
 protected:
  // The focus (conf) and the deferred-messaging server on loopback, the
  // factory at sipp, the rest to whoever is bound.
  std::string OtherRequests() const override {
    const auto to = [](const char* user, uint16_t port) {
      return std::string("  if ($rU == \"") + user + "\") { $du = \"sip:127.0.0.1:" +
             std::to_string(port) + "\"; t_relay(); exit; }\n";
    };
    std::string calls = kKamailioRelayCalls;
    const std::string after = "  record_route();\n";
    calls.insert(calls.find(after) + after.size(), to("factory", m_factoryPort));
    return to("conf", m_focusPort) + to("deferred", m_summaryPort) + calls;
  }
  void TearDown() override {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Log();
  }

  // The program signed in with group chats to the factory, deferred
  // messages on, bob and carol among its contacts. The focus and the
  // summary's notifier reach the line straight, not through its proxy, as
  // only a plain SIP line takes.
  void StartOnline() {
    std::filesystem::create_directories(m_session.ConfigFolder());
    std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
        << Entry("IETFModeEnabled", "YES") + Entry("ImMessagingMode", "SESSION") +
               Entry("ImServiceEnabled", kGroupTags) +
               Entry("ChatEnabled", kGroupTags) + Entry("Chat_AdhocConference", "YES") +
               Entry("MessagingUriListServiceUri", "sip:factory@ostrel.test") +
               Entry("DeferredFunctionalityUri", "sip:deferred@ostrel.test") +
               Entry("DeferredMsgDeliveryEnabled", "1") + AccountConfiguration(kPassword);
    std::filesystem::create_directories(m_session.DataFolder());
    const std::string rows = m_session.Home("rows.sql");
    std::ofstream(rows) << Capture("grep -v sqlite_sequence " + std::string(OSTREL_DATA_DB_SCHEMA)) +
                               "INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
                               "(1, 'sip:bob@ostrel.test', 'Bob', ''), "
                               "(2, 'sip:carol@ostrel.test', 'Carol', '');";
    ASSERT_EQ(Capture("sqlite3 " + m_session.DataFolder() + "/data.db < " + rows), "");
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(m_window.empty()) << Log();
    ASSERT_TRUE(m_report.WaitState("Online", 0, 30000)) << Log();
  }
  // python's peers of this test: the focus's MSRP side on port, the
  // conference subscription's focus with the documents (or "wait:" steps).
  std::unique_ptr<PeerProcess> MsrpSide(uint16_t port, const std::string& name) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", OSTREL_FOCUS_MSRP, "127.0.0.1",
                                 std::to_string(port), m_session.Home(name + ".txt")},
        m_session.Home(name + ".log"));
  }
  std::unique_ptr<PeerProcess> Focus(const std::vector<std::string>& documents) {
    std::vector<std::string> args{"/usr/bin/python3", OSTREL_CONFERENCE_FOCUS, "127.0.0.1",
                                  std::to_string(m_focusPort), m_session.Home("focus.txt")};
    for (size_t i = 0; i < documents.size(); ++i) {
      if (documents[i].rfind("wait:", 0) == 0) {
        args.push_back(documents[i]);
        continue;
      }
      const std::string path = m_session.Home("conference" + std::to_string(i) + ".xml");
      std::ofstream(path) << documents[i];
      args.push_back(path);
    }
    return std::make_unique<PeerProcess>(args, m_session.Home("focus.log"));
  }
  // sipp playing scenario (a full path) on port towards kamailio, its MSRP
  // peer on msrpPort; its exit code lands in *pExit.
  std::thread Sipp(const std::string& scenario, uint16_t port, uint16_t msrpPort,
                   const std::string& log, int* pExit) {
    std::vector<std::string> args = SippScenarioArgs(scenario, port, "30s");
    const std::vector<std::string> more = {"-key", "msrp", std::to_string(msrpPort),
                                           std::string(kRegistrarAddress) + ":5060"};
    args.insert(args.end(), more.begin(), more.end());
    const std::vector<std::string> logs = SippLogArgs(m_session.Home(log));
    args.insert(args.end(), logs.begin(), logs.end());
    return std::thread([args, pExit] { *pExit = RunSippShowingLogs(args); });
  }
  // The last "list" line of the window titled title: its items.
  std::string ListOf(const std::string& title) const {
    std::string items;
    for (const ReportLine& line : m_report.Lines())
      if (line.what == "list" && line.text.rfind(title + "|", 0) == 0)
        items = line.text.substr(title.size() + 1);
    return items;
  }
  bool ListBecomes(const std::string& title, const std::string& items) const {
    return WaitReport([&] { return ListOf(title) == items; }, std::chrono::seconds(30));
  }
  // Whether a "look" line of that widget ever said text (after its tab).
  bool Looked(const std::string& name, const std::string& text) const {
    for (const ReportLine& line : m_report.Lines())
      if (line.what == "look" && line.name == name && line.text.size() >= text.size() &&
          line.text.compare(line.text.size() - text.size(), text.size(), text) == 0)
        return true;
    return false;
  }
  // New Group Chat (Ctrl+G): a subject, bob and carol checked with the
  // keyboard, Start. The factory takes the INVITE with its list, its MSRP
  // side on msrpPort; the started chat's page lists both and says it is
  // connected. Its window id, empty when a step failed.
  std::string StartLunch(uint16_t msrpPort) {
    int factoryExit = -1;
    std::thread factory =
        Sipp((SourcePath(__FILE__).parent_path() / "sipp" / "factory_takes_group.xml").string(),
             m_factoryPort, msrpPort, "factory.log", &factoryExit);
    EXPECT_TRUE(WaitUntilListening(m_factoryPort, false));
    m_session.Keys(m_window, "ctrl+g");
    const std::string chooser = m_session.WaitWindow("New Group Chat");
    EXPECT_FALSE(chooser.empty()) << m_session.VisibleWindows();
    EXPECT_TRUE(!chooser.empty() && m_report.FocusOn(chooser, "subjectLineEdit"));
    m_session.Type(chooser, "Lunch");
    EXPECT_EQ(m_report.TabTo(chooser, "contactList").name, "contactList");
    m_session.Keys(chooser, "space Down space");
    EXPECT_TRUE(ListBecomes("New Group Chat",
                            "Bob (sip:bob@ostrel.test) [x]|Carol (sip:carol@ostrel.test) [x]"))
        << ListOf("New Group Chat");
    EXPECT_EQ(m_report.TabTo(chooser, "Start").text, "Start");
    m_session.Keys(chooser, "space");
    factory.join();
    EXPECT_EQ(factoryExit, 0) << "the factory's checks of the INVITE failed\n"
                              << Slurp(m_session.Home("factory.log")) << Log();
    const std::string started = m_session.WaitWindow(kStarted, 30000);
    EXPECT_FALSE(started.empty()) << m_session.VisibleWindows() << Log();
    if (started.empty()) return "";
    EXPECT_TRUE(ListBecomes(kStarted, "sip:bob@ostrel.test|sip:carol@ostrel.test")) << ListOf(kStarted);
    EXPECT_NE(::WaitPage(m_report, kStarted, [](const PageSeen& p) {
                return p.text.find("Connected to the group chat.") != std::string::npos;
              }).text.find("Connected to the group chat."),
              std::string::npos)
        << Log();
    EXPECT_TRUE(m_session.Screenshot("screens/group_chat_started.png"));
    return started;
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }

  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
  const uint16_t m_focusPort = FreeLoopbackPort();
  const uint16_t m_summaryPort = FreeLoopbackPort();
  const uint16_t m_factoryPort = FreeLoopbackPort();
};

TEST_F(GroupChatProgram, AnOfferedChatFollowsItsConferenceAndOneStartedReachesTheFactory) {
  // A tray host, where the program tells each change of the waiting
  // messages (the toolkit's balloon, reported as "tray").
  PeerProcess trayer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
                     m_session.Home("trayer.log"));
  ASSERT_FALSE(m_session.WaitWindow("panel").empty()) << Slurp(m_session.Home("trayer.log"));
  // Waiting messages: three notifications, the second repeating the first.
  int summaryExit = -1;
  std::thread summary([&] {
    summaryExit = RunSippShowingLogs(SippScenarioArgs(
        std::string(OSTREL_CALL_SCENARIOS) + "/uas_summary.xml", m_summaryPort, "60s"));
  });
  ASSERT_TRUE(WaitUntilListening(m_summaryPort, false));
  const uint16_t offeredMsrp = FreeLoopbackPort(), startedMsrp = FreeLoopbackPort();
  const auto offeredSide = MsrpSide(offeredMsrp, "offered-msrp");
  const auto startedSide = MsrpSide(startedMsrp, "started-msrp");
  const std::string step = m_session.Home("dave-leaves");
  const auto focus = Focus(
      {Conference(1, Member("alice") + Member("bob") + Member("carol") + Member("dave")),
       "wait:" + step,
       Conference(2, Member("alice") + Member("bob") + Member("carol") +
                         "<user entity=\"sip:dave@ostrel.test\" state=\"deleted\"/>")});
  ASSERT_TRUE(WaitUntilListening(offeredMsrp, true));
  ASSERT_TRUE(WaitUntilListening(startedMsrp, true));
  ASSERT_TRUE(WaitUntilListening(m_focusPort, false));
  StartOnline();
  summary.join();
  EXPECT_EQ(summaryExit, 0) << "the summary's subscription or notifications failed";
  // The status bar says what waits now; the tray told each change once.
  const std::string waiting = "Messages waiting: ";
  const std::string now = waiting + "4 new (1 urgent), 8 old";
  EXPECT_TRUE(WaitReport([&] { return Looked("messageSummaryLabel", now); },
                         std::chrono::seconds(20)))
      << m_report.Since(0);
  std::vector<std::string> told;
  for (const ReportLine& line : m_report.Lines())
    if (line.what == "tray" && line.text.find(waiting) != std::string::npos) told.push_back(line.text);
  EXPECT_EQ(told, (std::vector<std::string>{"Ostrel|" + waiting + "2 new, 8 old", "Ostrel|" + now}));

  // The focus offers the group chat: the question names bob (a contact)
  // as the inviter, the subject and whom the offer names.
  int offerExit = -1;
  std::thread offer = Sipp(std::string(OSTREL_CALL_SCENARIOS) + "/focus_offers_group.xml",
                           FreeLoopbackPort(), offeredMsrp, "offer.log", &offerExit);
  const std::string question = m_session.WaitWindow("Group Chat Invitation", 30000);
  ASSERT_FALSE(question.empty()) << m_session.VisibleWindows() << Log();
  EXPECT_EQ(m_report.Dialog("Group Chat Invitation"),
            "Group Chat Invitation|Bob|sip:bob@ostrel.test|invites you to a group chat. "
            "Subject: Weekend plans Participants: sip:bob@ostrel.test");
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/group_chat_offer.png"));
  ASSERT_EQ(m_report.TabTo(question, "acceptpushButton").name, "acceptpushButton");
  m_session.Keys(question, "space");
  offer.join();
  EXPECT_EQ(offerExit, 0) << "alice's 200 or ACK did not reach the focus";

  // Its page lists the three others from the conference; dave leaves.
  const std::string page = m_session.WaitWindow(kOffered, 30000);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows() << Log();
  EXPECT_TRUE(ListBecomes(kOffered, "sip:bob@ostrel.test|sip:carol@ostrel.test|sip:dave@ostrel.test"))
      << ListOf(kOffered) << Slurp(m_session.Home("focus.txt")) << Log();
  EXPECT_TRUE(m_session.Screenshot("screens/group_chat_three.png"));
  std::ofstream(step) << "go";
  EXPECT_TRUE(ListBecomes(kOffered, "sip:bob@ostrel.test|sip:carol@ostrel.test"))
      << ListOf(kOffered) << Slurp(m_session.Home("focus.txt"));
  EXPECT_NE(::WaitPage(m_report, kOffered, [](const PageSeen& p) {
              return p.text.find("Left: sip:dave@ostrel.test") != std::string::npos;
            }).text.find("Left: sip:dave@ostrel.test"),
            std::string::npos);

  // A line goes to the focus; its final report reaches the page.
  TypeOnPage(m_session, m_report, page, "hello all");
  const std::string report =
      "Delivery report for \"hello all\": delivered to sip:a@x; not delivered to sip:b@x";
  EXPECT_NE(::WaitPage(m_report, kOffered, [&](const PageSeen& p) {
              return p.text.find(report) != std::string::npos;
            }).text.find(report),
            std::string::npos)
      << Slurp(m_session.Home("offered-msrp.txt")) << Log();
  EXPECT_TRUE(m_session.Screenshot("screens/group_chat_report.png"));
  // A group chat's page has no stored history to pick periods of.
  EXPECT_EQ(::WaitPage(m_report, kOffered, [](const PageSeen&) { return true; }).text.find("Last Month"),
            std::string::npos);

  const std::string started = StartLunch(startedMsrp);
  ASSERT_FALSE(started.empty());

  // Closing a group chat's page leaves it: the focus hears a BYE for each.
  m_session.AskToClose(page);
  m_session.AskToClose(started);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string heard = Slurp(m_session.Home("focus.txt"));
        return heard.find("BYE") != heard.rfind("BYE");
      },
      std::chrono::seconds(20)))
      << Slurp(m_session.Home("focus.txt"));
  trayer.Stop();
}

// A new user's road to a group chat, from a fresh home where the test
// writes nothing: the wizard's SIP account (its registrar typed in the
// settings once no server was found for the domain); New Group Chat
// saying where the conference server goes; bob and carol added with
// Ctrl+N; the factory's URI typed in the settings' Conference URI; and
// the chat started from New Group Chat reaches the factory.
TEST_F(GroupChatProgram, ANewUserEntersTheConferenceServerInTheSettingsAndStartsOne) {
  const uint16_t msrp = FreeLoopbackPort();
  const auto side = MsrpSide(msrp, "started-msrp");
  ASSERT_TRUE(WaitUntilListening(msrp, true));
  m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
  ASSERT_FALSE(m_session.WaitWindow("Ostrel", ProgramRun::kStartMs).empty()) << Log();
  const size_t saved = TypeSipAccountWithRegistrar(m_session, m_report, *m_run, "alice@ostrel.test");
  ASSERT_GT(saved, 0u) << m_session.VisibleWindows() << Log();
  m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_TRUE(m_report.WaitState("Online", saved, 30000)) << Log() << m_report.Since(saved);

  // No conference server yet: New Group Chat says where it goes.
  const size_t asked = m_report.Lines().size();
  m_session.Keys(m_window, "ctrl+g");
  const std::string box = m_session.WaitWindow("Group Chat");
  ASSERT_FALSE(box.empty()) << m_session.VisibleWindows();
  EXPECT_TRUE(m_report.WaitReported("box", "qt_msgbox_label",
                                    "Group Chat|Group chats need your provider's conference server: "
                                    "enter its URI in the settings (Network, Conference URI).",
                                    asked))
      << m_report.Since(asked);
  m_session.Keys(box, "Return");
  ASSERT_TRUE(m_session.WindowGone(box));

  const ContactSteps steps(m_session, m_report);
  for (const auto& [name, address] : {std::pair{"Bob", "bob@ostrel.test"}, {"Carol", "carol@ostrel.test"}})
    ASSERT_TRUE(m_session.WindowGone(steps.Add(m_window, name, address))) << m_session.VisibleWindows();
  const size_t entered = SaveSettings(m_session, m_report, m_window, [&](const std::string& settings) {
    return TurnToNetworkPage(m_session, m_report, settings) &&
           TypeInto(m_session, m_report, settings, "lineEdit_ConferenceUri", "factory@ostrel.test");
  });
  ASSERT_GT(entered, 0u) << m_session.VisibleWindows();
  ASSERT_TRUE(m_report.WaitState("Online", entered, 30000)) << Log() << m_report.Since(entered);
  EXPECT_FALSE(StartLunch(msrp).empty());
}

}  // namespace
