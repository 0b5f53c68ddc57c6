// A group chat's conference subscription through the event manager on a
// running line: sipp as the focus notifies versions in and out of order,
// bodies of another type and not well-formed, and the conference's end;
// kamailio's presence server (presence_conference) serves what sipp
// publishes: a and b joined, then b deleted and so left.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_text.h"
#include "event_line.h"
#include "peer_process.h"
#include "qor_conference_private.h"
#include "qor_im_conference.h"
#include "sipp_messages.h"
#include "temp_dir.h"
#include "trace_capture.h"
#include "uri_lists.h"
#include "wait_until.h"

namespace {

// What the conference told its owner, one line per call: "+a,b", "-c".
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::atomic<bool> taking{true};

  static void Hear(T_Qor_UserData user, T_Qor_UriList* pList, const char* pSign) {
    auto* self = static_cast<Heard*>(user);
    std::string line = pSign;
    for (const std::string& uri : uri_lists::Texts(*pList)) line += (line.size() > 1 ? "," : "") + uri;
    Qor_UriListFree(pList);
    std::lock_guard<std::mutex> guard(self->lock);
    self->lines.push_back(line);
    self->changed.notify_all();
  }
  static T_Qor_Bool Taking(T_Qor_UserData user) {
    return static_cast<Heard*>(user)->taking ? 1 : 0;
  }
  static void Joined(T_Qor_UserData user, T_Qor_UriList* pList) { Hear(user, pList, "+"); }
  static void Left(T_Qor_UserData user, T_Qor_UriList* pList) { Hear(user, pList, "-"); }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return lines.size() >= count; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
};

class ConferenceOnALine : public EventManagerOnALine {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    EventManagerOnALine::SetUp();
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetEventManager(world_.manager, manager_));
    const T_Qor_ConferenceOwner owner{&heard_, Heard::Taking, Heard::Joined, Heard::Left};
    ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceCreate(&owner, &conference_));
  }
  void TearDown() override {
    Qor_ConferenceDestroy(&conference_);
    Qor_ServiceManagerSetEventManager(world_.manager, nullptr);
    EventManagerOnALine::TearDown();
  }

  void Subscribe(const char* pcFocus) {
    Text focus(pcFocus), local("sip:alice@127.0.0.1");
    ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceSubscribe(conference_, focus.h, local.h));
  }
  bool Subscribed() {
    T_Qor_Bool b = 0;
    Qor_ConferenceIsSubscribed(conference_, &b);
    return b != 0;
  }
  std::vector<std::string> Participants() {
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex);
    Qor_MutexGuard lock(hMutex);  // NOTIFYs change the list under it
    T_Qor_UriList list{};
    Qor_ConferenceGetParticipantUris(conference_, &list);
    const std::vector<std::string> uris = uri_lists::Texts(list);
    Qor_UriListFree(&list);
    return uris;
  }
  std::vector<std::string> SippArgs(const char* pcScenario) {
    std::vector<std::string> args =
        SippScenarioArgs(std::string(CONFERENCE_TESTS_DIR) + "/sipp/" + pcScenario, peerPort_);
    for (const std::string& arg : SippMessageLogArgs(dir_.File("sipp.log"))) args.push_back(arg);
    return args;
  }
  // sipp's side of the exchange, first lines only.
  std::string Wire() {
    std::string wire;
    for (const SippLoggedMessage& m : ReadSippMessages(dir_.File("sipp.log")))
      wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
    return wire;
  }

  std::string KamailioLog() {
    std::ifstream in(dir_.Path() + "/kamailio.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir_;

  Heard heard_;
  T_Qor_Conference conference_ = nullptr;
};

TEST_F(ConferenceOnALine, VersionsRefreshResetOrAreIgnoredAndBadBodiesChangeNothing) {
  int iExit = -1;
  const std::vector<std::string> args = SippArgs("uas_versions.xml");
  JoiningThread sipp(std::thread([&] { iExit = RunSipp(args); }));
  ASSERT_TRUE(WaitUntilListening(peerPort_, false));
  Subscribe("sip:conf@127.0.0.1");
  EXPECT_TRUE(WaitUntil([&] { return !Subscribed(); }, std::chrono::seconds(30)))
      << "the conference's end never ended the subscription";
  sipp.join();
  EXPECT_EQ(0, iExit) << Wire();
  // 1: a and b; 3 partial: a gap, nothing; 3 full: c new, b gone; 2: stale;
  // 0: d, counted anew; the end: nobody told anything.
  EXPECT_EQ((std::vector<std::string>{"+sip:a@x,sip:b@x", "+sip:c@x", "-sip:b@x", "+sip:d@x"}),
            heard_.Lines());
  EXPECT_EQ((std::vector<std::string>{"sip:a@x", "sip:c@x", "sip:d@x"}), Participants());
}

// A document the session cannot take now (it is not connected) is answered
// 400; one beside a terminated Subscription-State, in capitals and with a
// reason, is answered 200 and never read, and the subscription is over;
// neither changes the list.
TEST_F(ConferenceOnALine, NotifiesNotTakenOrEndingChangeNothing) {
  struct Case {
    const char* scenario;
    bool taking, subscribedAfter;
  };
  const Case cases[] = {{"uas_not_taken.xml", false, true}, {"uas_terminated.xml", true, false}};
  for (const Case& c : cases) {
    heard_.taking = c.taking;
    int iExit = -1;
    const std::vector<std::string> args = SippArgs(c.scenario);
    JoiningThread sipp(std::thread([&] { iExit = RunSipp(args); }));
    ASSERT_TRUE(WaitUntilListening(peerPort_, false)) << c.scenario;
    Subscribe("sip:conf@127.0.0.1");
    sipp.join();
    EXPECT_EQ(0, iExit) << c.scenario << "\n" << Wire();
    EXPECT_TRUE(WaitUntil([&] { return Subscribed() == c.subscribedAfter; })) << c.scenario;
    EXPECT_TRUE(heard_.Lines().empty()) << c.scenario;
    EXPECT_TRUE(Participants().empty()) << c.scenario;
    Qor_ConferenceUnsubscribe(conference_);
  }
}

// The group chat's teardown goes on when its subscription cannot be ended:
// the event manager refuses to end one that never went out (as it would
// one the network is still ending), the refusal is traced as a clean-up
// failure, and the conference lets the subscription go and is freed all
// the same (the sanitizer build finds anything left).
TEST_F(ConferenceOnALine, AFailedUnsubscribeStillFreesEverythingAndIsTracedAsCleanUp) {
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  T_Qor_HEventSubscription hSubscription = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &hSubscription));
  conference_->hSubscription = hSubscription;
  ASSERT_TRUE(Subscribed());
  Qor_ConferenceDestroy(&conference_);
  EXPECT_EQ(nullptr, conference_);
  // Released: the event manager no longer knows it.
  EXPECT_NE(e_Qor_Status_Success, Qor_EventManagerReleaseSubscription(manager_, hSubscription));
  // Error records: kind, level, module, line, function, 12 bytes of time
  // and thread, then the status.
  int iCleanUps = 0;
  for (const Record& r : capture.Traces()) {
    if (r.size() >= 22 && r[0] == 1 && Le16(r, 2) == qor_conference::kModule &&
        Le16(r, 6) == qor_conference::fnSubscribe) {
      EXPECT_EQ(e_Qor_Level_Cleanup, r[1]);
      EXPECT_GT(Le16(r, 20), e_Qor_Status_Success);  // the event manager's refusal
      ++iCleanUps;
    }
  }
  EXPECT_EQ(1, iCleanUps);
}

// A focus that deactivates the subscription is subscribed to once more
// (sipp plays the scenario for two calls), and no more without a document
// taken between.
TEST_F(ConferenceOnALine, ADeactivatedSubscriptionIsMadeAfreshOnce) {
  int iExit = -1;
  std::vector<std::string> args = SippArgs("uas_deactivated.xml");
  *(std::find(args.begin(), args.end(), "-m") + 1) = "2";
  JoiningThread sipp(std::thread([&] { iExit = RunSipp(args); }));
  ASSERT_TRUE(WaitUntilListening(peerPort_, false));
  Subscribe("sip:conf@127.0.0.1");
  sipp.join();
  EXPECT_EQ(0, iExit) << "sipp saw no second SUBSCRIBE\n" << Wire();
  EXPECT_TRUE(WaitUntil([&] { return !Subscribed(); }));
  EXPECT_TRUE(heard_.Lines().empty());
}

TEST(SubscriptionState, ReadWithoutParametersOrCase) {
  const std::pair<const char*, T_Qor_Int32> cases[] = {
      {"active;expires=3600", e_Qor_ConferenceSubscriptionState_Active},
      {"TERMINATED;reason=noresource", e_Qor_ConferenceSubscriptionState_Terminated},
      {" Pending ", e_Qor_ConferenceSubscriptionState_Pending},
      {"activated", e_Qor_ConferenceSubscriptionState_Other},
      {"", e_Qor_ConferenceSubscriptionState_Other},
  };
  for (const auto& c : cases) {
    Text text(c.first);
    T_Qor_Int32 eState = -1;
    EXPECT_EQ(e_Qor_Status_Success, Qor_ConferenceParseSubscriptionState(text.h, &eState)) << c.first;
    EXPECT_EQ(c.second, eState) << c.first;
  }
}

}  // namespace

namespace {

std::string Users(const std::vector<std::pair<std::string, std::string>>& users) {
  std::string text;
  for (const auto& user : users) {
    const bool deleted = user.second == "deleted";
    text += "<user entity=\"" + user.first + "\"" + (deleted ? " state=\"deleted\"" : "") +
            "><endpoint><status>" + (deleted ? "disconnected" : user.second) +
            "</status></endpoint></user>";
  }
  return text;
}

// sipp publishing to kamailio's presence server at usPort, and the entity tag it got.
std::string Publish(const std::string& scenario, uint16_t usPort, const std::string& log,
                    const std::vector<std::string>& keys) {
  std::vector<std::string> args = SippScenarioArgs(scenario, FreeLoopbackPort());
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(usPort));
  for (const std::string& arg : keys) args.push_back(arg);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  if (RunSipp(args) != 0) return "";
  for (const SippLoggedMessage& m : ReadSippMessages(log))
    if (m.bReceived && m.startLine.find(" 200 ") != std::string::npos) return m.Header("SIP-ETag");
  return "";
}

TEST_F(ConferenceOnALine, KamailiosPresenceServerServesWhatTheFocusPublishes) {
  const char* kModule = "/usr/lib/x86_64-linux-gnu/kamailio/modules/presence_conference.so";
  if (access(kKamailioPath, X_OK) != 0 || access(kModule, R_OK) != 0)
    GTEST_SKIP() << "kamailio with kamailio-presence-modules is not installed";
  std::filesystem::copy("/usr/share/kamailio/dbtext/kamailio", dir_.Path() + "/db");
  const std::string modules =
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"db_text.so\"\n"
      "loadmodule \"presence.so\"\nloadmodule \"presence_conference.so\"\n"
      "modparam(\"presence\", \"db_url\", \"text://" + dir_.Path() + "/db\")\n"
      "modparam(\"presence\", \"server_address\", \"sip:127.0.0.1:" + std::to_string(peerPort_) + "\")\n";
  KamailioPeer presence(dir_.Path(), peerPort_,
                        KamailioRoute(modules,
                                      "  if (is_method(\"PUBLISH\")) { handle_publish(); exit; }\n"
                                      "  if (is_method(\"SUBSCRIBE\")) { handle_subscribe(); exit; }\n"
                                      "  sl_send_reply(\"404\", \"Not here\");\n"));
  ASSERT_TRUE(presence.Listening());
  const std::string dir = std::string(CONFERENCE_TESTS_DIR) + "/sipp/";
  const std::string etag =
      Publish(dir + "uac_publish.xml", peerPort_, dir_.File("publish1.log"),
              {"-key", "version", "1", "-key", "roster",
               Users({{"sip:a@x", "connected"}, {"sip:b@x", "connected"}})});
  ASSERT_NE("", etag) << "kamailio took no publication";
  Subscribe("sip:conf@127.0.0.1");
  ASSERT_TRUE(heard_.WaitFor(1)) << KamailioLog();
  EXPECT_EQ((std::vector<std::string>{"sip:a@x", "sip:b@x"}), Participants());
  // kamailio serves the document indented: the layout must not decide.
  ASSERT_NE("", Publish(dir + "uac_publish_again.xml", peerPort_, dir_.File("publish2.log"),
                        {"-key", "version", "2", "-key", "etag", etag, "-key", "roster",
                         Users({{"sip:a@x", "connected"}, {"sip:b@x", "deleted"}})}));
  ASSERT_TRUE(heard_.WaitFor(3)) << KamailioLog();
  EXPECT_EQ((std::vector<std::string>{"+sip:a@x,sip:b@x", "+", "-sip:b@x"}), heard_.Lines());
  EXPECT_EQ((std::vector<std::string>{"sip:a@x"}), Participants());
  EXPECT_TRUE(Subscribed());
}

}  // namespace
