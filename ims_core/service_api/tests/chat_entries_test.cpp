// The chat table's entries an application needs beyond lines and states, on
// a line signed in at kamailio: a conference focus (sipp) offers alice a
// group chat, which reaches entry 16 with its inviter, or is refused 480 at
// once when alice's table has no group entries; accepted, the chat hears
// that its peer is a focus (2), who joined and left the conference (9, 10,
// from a python focus serving the conference subscription) and the final
// report of a line (6, from the focus's MSRP side); a rejoin goes back into
// a conference by its URI; a one-to-one chat hears the composing tick (8).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "messaging_world.h"
#include "peer_process.h"
#include "source_path.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;

std::filesystem::path EntriesDir() { return SourcePath(__FILE__).parent_path(); }

std::string EntriesScenario(const char* name) { return (EntriesDir() / "sipp" / name).string(); }

std::string EntriesFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string UriText(const T_Ims_UriList* pList) {
  std::string text;
  for (T_Qor_UInt16 i = 0; i < pList->usCount; i++) text += std::string(" ") + pList->ppszUris[i];
  return text;
}

// The chat application with the entries of group chats, the focus, the
// final report and the composing tick written down too.
class EntriesApp : public ChatApp {
 public:
  EntriesApp() {
    table.fpIncomingGroupSessionEx = OnGroupOffer;
    table.fpConferenceFocus = OnFocus;
    table.fpParticipantsAdded = OnJoined;
    table.fpParticipantsRemoved = OnLeft;
    table.fpListNotice = OnReport;
    table.fpComposingRefreshDue = OnTick;
  }
  T_Qor_UInt32 group = 0;  // the offered group chat

 private:
  static EntriesApp* Of(void* p) { return static_cast<EntriesApp*>(p); }
  static void OnGroupOffer(T_Qor_UInt32 h, const T_Ims_UriList* pList, const char*,
                           const char* pszOffer, void* p) {
    Of(p)->group = h;
    Of(p)->Add("group offer" + UriText(pList) + " | " + Or(pszOffer));
  }
  static void OnFocus(T_Qor_UInt32 h, void* p) { Of(p)->Add("focus " + std::to_string(h)); }
  static void OnJoined(void* p, T_Qor_UInt32, const T_Ims_UriList* pList) {
    Of(p)->Add("joined" + UriText(pList));
  }
  static void OnLeft(void* p, T_Qor_UInt32, const T_Ims_UriList* pList) {
    Of(p)->Add("left" + UriText(pList));
  }
  static void OnReport(void* p, T_Qor_UInt32, const char* pszId, const T_Ims_UriList* pDelivered,
                       const T_Ims_UriList* pFailed) {
    Of(p)->Add("report " + std::string(pszId) + " delivered" + UriText(pDelivered) + " failed" +
               UriText(pFailed));
  }
  static void OnTick(void* p, T_Qor_UInt32 h) { Of(p)->Add("tick " + std::to_string(h)); }
};

std::string ConferenceDocument(int version, const std::string& users) {
  return "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
         "entity=\"sip:conf@ostrel.test\" state=\"full\" version=\"" +
         std::to_string(version) + "\"><users>" + users + "</users></conference-info>";
}

std::string ConferenceUser(const std::string& uri) {
  return "<user entity=\"" + uri + "\"><endpoint><status>connected</status></endpoint></user>";
}

// kamailio sends the focus's requests to the python focus, which serves
// the conference subscriptions and the dialog's ACK and BYE of an offered
// group chat (conf); the rejoined conference (conf2) answers its INVITE,
// ACK and BYE from sipp on usSippPort.
std::string FocusRoute(uint16_t usFocusPort, uint16_t usSippPort) {
  const std::string focus = "\"sip:127.0.0.1:" + std::to_string(usFocusPort) + "\"";
  return "  if ($rU == \"conf\" || ($rU == \"conf2\" && is_method(\"SUBSCRIBE\"))) {\n"
         "    $du = " +
         focus +
         "; t_relay(); exit;\n  }\n"
         "  if ($rU == \"conf2\") {\n"
         "    if (!has_totag()) record_route(); else loose_route();\n"
         "    $du = \"sip:127.0.0.1:" +
         std::to_string(usSippPort) + "\"; t_relay(); exit;\n  }\n";
}

class ChatEntries : public MessagingLine {
 protected:
  // The focus reaches the line straight, not through its proxy, as only a
  // plain SIP line takes.
  ChatEntries()
      : MessagingLine(FocusRoute(FocusPort(), ConferencePort()),
                      controller_test::Entry("IETFModeEnabled", "YES")) {}
  static uint16_t FocusPort() {
    static const uint16_t port = FreeLoopbackPort();
    return port;
  }
  static uint16_t ConferencePort() {
    static const uint16_t port = FreeLoopbackPort();
    return port;
  }
  // A focus's MSRP side (the python peer that answers and sends a final
  // report) on a port of its own, logging as name.
  std::unique_ptr<PeerProcess> StartMsrpPeer(uint16_t usPort, const std::string& name) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 (EntriesDir() / "msrp_final_report.py").string(), "127.0.0.1",
                                 std::to_string(usPort), dir_.File(name + ".txt")},
        dir_.File(name + ".log"));
  }
  // The python focus serving the conference subscription with the documents.
  std::unique_ptr<PeerProcess> StartFocus(const std::vector<std::string>& documents) {
    std::vector<std::string> args{
        "/usr/bin/python3",
        (EntriesDir() /
         "../../ServiceEnabler/MessagingManager/session/chat/tests/conference_focus.py")
            .string(),
        "127.0.0.1", std::to_string(FocusPort()), dir_.File("focus.txt")};
    for (size_t i = 0; i < documents.size(); i++) {
      const std::string path = dir_.File("doc" + std::to_string(i) + ".xml");
      std::ofstream(path) << documents[i];
      args.push_back(path);
    }
    return std::make_unique<PeerProcess>(args, dir_.File("focus.log"));
  }
  // sipp as the focus offering the group chat, its MSRP side on usMsrpPort.
  std::thread OfferGroup(const char* scenario, uint16_t usMsrpPort, int* pExit) {
    std::vector<std::string> args = SippAtProxy(EntriesScenario(scenario), FreeLoopbackPort());
    args.insert(args.end(), {"-key", "msrp", std::to_string(usMsrpPort)});
    return std::thread([args, pExit] { *pExit = RunSippShowingLogs(args); });
  }

  EntriesApp app_;
  TempDir dir_;
};

TEST_F(ChatEntries, AnOfferedGroupChatIsRefusedAtOnceWithoutGroupEntries) {
  app_.table.fpIncomingGroupSessionEx = nullptr;
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  int exit = -1;
  std::thread focus = OfferGroup("focus_offer_declined.xml", FreeLoopbackPort(), &exit);
  focus.join();
  EXPECT_EQ(exit, 0) << "the 480 did not come";
  EXPECT_EQ(app_.All().find("offer"), std::string::npos) << app_.All();
}

TEST_F(ChatEntries, AnOfferedGroupChatTellsItsFocusParticipantsAndFinalReports) {
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  const uint16_t msrpPort = FreeLoopbackPort();
  const auto msrp = StartMsrpPeer(msrpPort, "msrp");
  const auto focusPeer =
      StartFocus({ConferenceDocument(1, ConferenceUser("sip:a@x") + ConferenceUser("sip:b@x")),
                  ConferenceDocument(2, ConferenceUser("sip:a@x") +
                                            "<user entity=\"sip:b@x\" state=\"deleted\"/>")});
  ASSERT_TRUE(WaitUntilListening(msrpPort, true));
  ASSERT_TRUE(WaitUntilListening(FocusPort(), false));
  int exit = -1;
  std::thread focus = OfferGroup("focus_offers_group.xml", msrpPort, &exit);

  ASSERT_TRUE(app_.Heard("group offer sip:bob@ostrel.test | Weekend plans")) << app_.All();
  ASSERT_EQ(Ims_ChatAcceptSession(app_.group), e_Qor_Status_Success);
  const std::string h = std::to_string(app_.group);
  EXPECT_TRUE(app_.Heard("state " + h + " 1")) << app_.All();
  EXPECT_TRUE(app_.Heard("focus " + h)) << app_.All();
  EXPECT_TRUE(app_.Heard("joined sip:a@x sip:b@x")) << app_.All();
  EXPECT_TRUE(app_.Heard("left sip:b@x")) << app_.All();
  char id[64] = {};
  EXPECT_TRUE(WaitUntil([&] {
    return Ims_ChatSendMessage(app_.group, "hello all", 9, "text/plain", id, sizeof id) ==
           e_Qor_Status_Success;
  })) << app_.All();
  EXPECT_TRUE(app_.Heard("report " + std::string(id) + " delivered sip:a@x failed sip:b@x"))
      << app_.All() << "\n"
      << EntriesFile(dir_.File("msrp.log"));
  EXPECT_EQ(app_.Count("tick"), 0u) << "a group chat has no composing tick: " << app_.All();
  Ims_ChatEndSession(app_.group);
  focus.join();
  EXPECT_EQ(exit, 0);
}

// Back into a conference by its URI: the INVITE goes to the focus with no
// list of invited (sipp checks), and the chat joins the conference.
TEST_F(ChatEntries, ARejoinGoesToTheConferenceAndJoinsIt) {
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  const uint16_t msrpPort = FreeLoopbackPort();
  const auto msrp = StartMsrpPeer(msrpPort, "msrp");
  const auto focusPeer =
      StartFocus({ConferenceDocument(1, ConferenceUser("sip:a@x") + ConferenceUser(kAliceUri))});
  ASSERT_TRUE(WaitUntilListening(msrpPort, true));
  ASSERT_TRUE(WaitUntilListening(FocusPort(), false));
  int exit = -1;
  std::vector<std::string> args =
      SippAtProxy(EntriesScenario("focus_rejoined.xml"), ConferencePort());
  args.insert(args.end(), {"-key", "msrp", std::to_string(msrpPort)});
  std::thread conference([&] { exit = RunSippShowingLogs(args); });
  ASSERT_TRUE(WaitUntilListening(ConferencePort(), false));

  T_Qor_UInt32 h = 0;
  ASSERT_EQ(Ims_ChatRejoinSession(nullptr, "sip:conf2@ostrel.test", &app_, nullptr, &h),
            e_Qor_Status_Success);
  const std::string id = std::to_string(h);
  EXPECT_TRUE(app_.Heard("state " + id + " 1")) << app_.All();
  EXPECT_TRUE(app_.Heard("focus " + id)) << app_.All();
  EXPECT_TRUE(app_.Heard(std::string("joined sip:a@x ") + kAliceUri)) << app_.All();
  Ims_ChatEndSession(h);
  conference.join();
  EXPECT_EQ(exit, 0) << "the rejoin's INVITE or its dialog failed sipp's checks";
}

// The dialog of the chat bob's sipp took, as RFC 3891 names it from
// alice's side: "call-id;to-tag=<alice's tag>;from-tag=<bob's tag>", read
// from sipp's message log (empty until it holds the INVITE and the 200).
std::string ReplacesOf(const std::string& log) {
  const std::string text = EntriesFile(log);
  std::smatch callId, from, to;
  if (!std::regex_search(text, callId, std::regex("Call-ID: *([^\r\n]+)")) ||
      !std::regex_search(text, from, std::regex("From:[^\r\n]*;tag=([^;\r\n]+)")) ||
      !std::regex_search(text, to, std::regex("SIP/2.0 200[\\s\\S]*?To:[^\r\n]*;tag=([^;\r\n]+)")))
    return "";
  return callId[1].str() + ";to-tag=" + from[1].str() + ";from-tag=" + to[1].str();
}

// Bob extends his chat with alice to a group chat: the focus takes the
// chat's dialog over with Replaces and Referred-By bob. Alice's chat goes
// along: it keeps its id, hears that its peer is now a focus and who is in
// the conference, and the replaced dialog ends with her BYE to bob.
TEST_F(ChatEntries, AChatTakenIntoAConferenceBecomesAGroupChat) {
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  const uint16_t bobMsrp = FreeLoopbackPort(), focusMsrp = FreeLoopbackPort();
  const auto bobSide = StartMsrpPeer(bobMsrp, "bob-msrp");
  const auto focusSide = StartMsrpPeer(focusMsrp, "focus-msrp");
  const auto focusPeer = StartFocus(
      {ConferenceDocument(1, ConferenceUser("sip:bob@ostrel.test") + ConferenceUser(kAliceUri) +
                                 ConferenceUser("sip:carol@ostrel.test"))});
  ASSERT_TRUE(WaitUntilListening(bobMsrp, true));
  ASSERT_TRUE(WaitUntilListening(focusMsrp, true));
  ASSERT_TRUE(WaitUntilListening(FocusPort(), false));
  int bobExit = -1;
  const std::string bobLog = dir_.File("bob.log");
  std::vector<std::string> bobArgs =
      SippAtProxy(EntriesScenario("bob_chat_replaced.xml"), bobPort_);
  bobArgs.insert(bobArgs.end(),
                 {"-key", "msrp", std::to_string(bobMsrp), "-trace_msg", "-message_file", bobLog});
  std::thread bob([&] { bobExit = RunSipp(bobArgs); });
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));

  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  T_Qor_UInt32 h = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, nullptr, &h),
            e_Qor_Status_Success);
  const std::string id = std::to_string(h);
  ASSERT_TRUE(app_.Heard("state " + id + " 1")) << app_.All();
  std::string replaces;
  ASSERT_TRUE(WaitUntil([&] { return !(replaces = ReplacesOf(bobLog)).empty(); }))
      << EntriesFile(bobLog);
  int focusExit = -1;
  std::vector<std::string> focusArgs =
      SippAtProxy(EntriesScenario("focus_replaces_chat.xml"), FreeLoopbackPort());
  focusArgs.insert(focusArgs.end(),
                   {"-key", "msrp", std::to_string(focusMsrp), "-key", "replaces", replaces});
  std::thread focus([&] { focusExit = RunSippShowingLogs(focusArgs); });
  EXPECT_TRUE(app_.Heard("focus " + id)) << app_.All();
  EXPECT_TRUE(
      app_.Heard(std::string("joined sip:bob@ostrel.test ") + kAliceUri + " sip:carol@ostrel.test"))
      << app_.All();
  focus.join();
  EXPECT_EQ(focusExit, 0) << "the focus's INVITE was not answered and acknowledged";
  bob.join();
  EXPECT_EQ(bobExit, 0) << "the replaced dialog did not end with alice's BYE\n"
                        << EntriesFile(bobLog);
  EXPECT_EQ(app_.Count("state " + id + " 3"), 0u) << "the chat went on: " << app_.All();
  Ims_ChatEndSession(h);
}

// Alice's chat with herself: both ends are one-to-one chats with the tick.
TEST_F(ChatEntries, AOneToOneChatHearsTheComposingTick) {
  ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  const char* to[] = {kAliceUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  T_Qor_UInt32 a = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, nullptr, &a),
            e_Qor_Status_Success);
  ASSERT_TRUE(app_.Heard("offer ")) << app_.All();
  const T_Qor_UInt32 b = app_.Offered();
  ASSERT_EQ(Ims_ChatAcceptSession(b), e_Qor_Status_Success);
  EXPECT_TRUE(app_.Heard("tick " + std::to_string(a))) << app_.All();
  EXPECT_TRUE(app_.Heard("tick " + std::to_string(b))) << app_.All();
  EXPECT_EQ(app_.Count("focus"), 0u) << app_.All();
  Ims_ChatEndSession(a);
}

}  // namespace
