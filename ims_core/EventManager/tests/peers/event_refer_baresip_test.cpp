// REFER inside a call with baresip, a softphone of its own, as the far end
// (in the test program's own network namespace, on a veth address): our
// REFER makes baresip call the target, a sipp server, and baresip's
// sipfrag reports of that call reach our implicit subscription; baresip's
// REFER to us is refused, since nothing here agreed to be transferred, and
// the call goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "peer_process.h"
#include "private_network.h"
#include "refer_session.h"
#include "sipp_run.h"
#include "temp_dir.h"

testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

namespace {

class ReferWithBaresip : public ReferSession {
 protected:
  ReferWithBaresip() : ReferSession(kBaresipAddress) {}
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    if (access("/usr/bin/sox", X_OK) != 0 || access(kSippPath, X_OK) != 0)
      GTEST_SKIP() << "sox or sipp is not installed";
    ASSERT_TRUE(BaresipLinkUp());
    ReferSession::SetUp();
    BaresipSetup setup;
    setup.user = "bob";
    setup.usSipPort = peerPort_;
    setup.usControlPort = controlPort_;
    setup.source = dir_.File("silence.wav");
    ASSERT_TRUE(WriteSilence(setup.source, 60));
    peer_ = std::make_unique<BaresipPeer>(dir_.Path(), setup);
  }
  // baresip, once whatever else the test needs is running (a capture can
  // take long to start on a loaded machine); it quits by itself well after
  // the test's time.
  bool StartPeer() {
    baresip_ = peer_->Start("", 150);
    control_ = std::make_unique<BaresipControl>(controlPort_);
    return control_->Connected();
  }
  std::string Log() const { return peer_->Log(); }
  void TearDown() override {
    ReferSession::TearDown();
    control_.reset();
    baresip_.reset();
  }
  // Our call to bob at baresip, answered by itself.
  T_Qor_HSession Call() {
    T_Qor_HSession h = NewSession();
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerStart(h));
    return h;
  }
  void HangUp(T_Qor_HSession h) {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerDisconnect(h));
  }

  TempDir dir_;
  uint16_t controlPort_ = FreeLoopbackPort();
  uint16_t targetPort_ = FreeLoopbackPort();
  std::unique_ptr<BaresipPeer> peer_;
  std::unique_ptr<PeerProcess> baresip_;
  std::unique_ptr<BaresipControl> control_;
};

// baresip takes the REFER (202), calls carol at sipp, which answers and
// later hangs up, and reports that call in two sipfrag NOTIFYs: 100 Trying,
// then 200 OK with the subscription terminated, which ends ours (54). Our
// own call with baresip is still there to be ended by us.
TEST_F(ReferWithBaresip, OurReferMakesBaresipCallTheTargetAndItsReportsReachUs) {
  int iTarget = -1;
  std::thread target([&] {
    iTarget = RunSipp(SippScenarioArgs(std::string(EVENT_SIPP_DIR) + "/uas_transfer_target.xml",
                                       targetPort_, "30s"));
  });
  EXPECT_TRUE(WaitUntilListening(targetPort_, false));
  EXPECT_TRUE(StartPeer()) << Log();
  T_Qor_HSession h = Call();
  if (heard_.Wait("connected")) {
    ReferTo(h, "sip:carol@127.0.0.1:" + std::to_string(targetPort_));
    EXPECT_TRUE(heard_.Wait("listener 54")) << heard_.All() << Log();
    HangUp(h);
    EXPECT_TRUE(heard_.Wait("ended 3")) << Log();
  } else {
    ADD_FAILURE() << "baresip did not answer\n" << Log();
  }
  target.join();
  EXPECT_EQ(0, iTarget) << "the target's call\n" << Log();
  EXPECT_EQ((std::vector<std::string>{"connected", "result 10 202 Accepted",
                                      "notify SIP/2.0 100 Trying", "notify SIP/2.0 200 OK",
                                      "listener 54", "ended 3"}),
            heard_.Starting(""));
}

// A REFER handler for our session that leaves the answer to others.
struct Consulted {
  T_Qor_HSession hSession = nullptr;
  ReferHeard* pHeard = nullptr;
  static void Handle(T_Qor_HEventSubscription hSubscription, T_Qor_Int32, T_Qor_Bool,
                     T_Qor_UserData user, T_Qor_UInt16* pusCode) {
    auto* self = static_cast<Consulted*>(user);
    T_Qor_HEventSession hSession = nullptr;
    Qor_EventManagerGetSubscriptionSession(hSubscription, &hSession);
    self->pHeard->Add(hSession == self->hSession ? "asked in our session" : "asked elsewhere");
    *pusCode = 0;
  }
};

// baresip transfers us to carol: the handler for REFERs in our session is
// asked and passes, nobody else takes it, so we answer 403 and keep the
// call. baresip, told its transfer failed, hangs up itself (it does so after
// any refusal): the only BYE is its own, and our session ends as the
// remote party's doing.
TEST_F(ReferWithBaresip, BaresipsReferToUsIsRefusedAndOnlyBaresipEndsTheCall) {
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  ASSERT_TRUE(StartPeer()) << Log();
  T_Qor_HSession h = Call();
  ASSERT_TRUE(heard_.Wait("connected")) << Log();
  Consulted consulted{h, &heard_};
  T_Qor_UInt16 usHandler = 0;
  {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HEventCriteria hCriteria = nullptr;
    ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerCriteriaCreate(&hCriteria)));
    ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerCriteriaAddSession(hCriteria, h)));
    ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerAddHandler(manager_, Consulted::Handle, hCriteria,
                                                            0, nullptr, 0, &consulted, &usHandler)));
    Qor_EventManagerCriteriaFree(&hCriteria);
  }
  ASSERT_TRUE(control_->Send("transfer", "sip:carol@127.0.0.1:" + std::to_string(targetPort_)));
  EXPECT_TRUE(heard_.Wait("ended 4")) << heard_.All() << Log();
  EXPECT_EQ((std::vector<std::string>{"connected", "asked in our session", "ended 4"}),
            heard_.Starting(""));
  EXPECT_NE(std::string::npos, Log().find("transfer failed: 403"));
  // Who answered the REFER with what, and who sent a BYE.
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1\t\t403", "10.77.0.1\tBYE\t"}),
            capture.Fields("sip.Method == \"BYE\" || (sip.CSeq.method == \"REFER\" && sip.Status-Code)",
                           {"ip.src", "sip.Method", "sip.Status-Code"}));
}

}  // namespace
