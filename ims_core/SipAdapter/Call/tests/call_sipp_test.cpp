// SIP calls through the running adapter and the real kit, with sipp as the
// far end: a call out through the line's proxy (ring, answer, ACK from the
// observer, BYE), one whose INVITE is challenged first, one hung up before
// any answer came, and a call in offered to a listener, answered and hung
// up by the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "line_adapter.h"
#include "call_owner.h"
#include "qor_sip_call_private.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "two_endpoints.h"

namespace {

using controller_test::World;

// A scenario of the calls' own, else one of the kit's call scenarios.
std::string ScenarioPath(const char* pScenario) {
  const std::string own = std::string(CALL_SIPP_DIR) + "/" + pScenario;
  return access(own.c_str(), R_OK) == 0 ? own : std::string(SIP_CALL_SIPP_DIR) + "/" + pScenario;
}

// sipp's arguments for one scenario, from its own port.
std::vector<std::string> SippArgs(const char* pScenario, uint16_t usSippPort) {
  return SippScenarioArgs(ScenarioPath(pScenario), usSippPort);
}

// A ServiceManager whose line 0 listens on 127.0.0.1 with sipp's port as its outbound proxy.
class RunningAdapter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(e_Qor_Status_Success, world_.createStatus); }
  int RunSippAsProxy(const char* pScenario) {
    std::vector<std::string> args = SippArgs(pScenario, sippPort_);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    return RunSippShowingLogs(args);
  }
  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  World world_{LineAdapterConfig(port_, sippPort_) +
               controller_test::PuidListEntry({"sip:alice@127.0.0.1"})};
};

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// The owner acknowledges the 2xx of its INVITE and answers BYE, OPTIONS and MESSAGE with 200.
const T_Qor_SipCallObserver kOwnerTable{
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32, T_Qor_Int32 s) {
      static_cast<Owner*>(u)->Add("state " + std::to_string(s));
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    [](T_Qor_UserData u, T_Qor_HSipCall h, T_Qor_Int32 k, T_Qor_HSipMessage m) {
      T_Qor_UInt16 usCode = 0;
      Qor_SipMessageGetStatusCode(m, &usCode);
      static_cast<Owner*>(u)->Add("response " + std::to_string(k) + " " + std::to_string(usCode));
      // The 2xx of the INVITE is acknowledged by the owner, from inside the report.
      if (k == e_Qor_SipCallRequest_Invite && usCode == 200)
        Qor_SipCallSendRequest(h, e_Qor_SipCallRequest_Ack);
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall h, T_Qor_Int32 k, T_Qor_HSipMessage) {
      static_cast<Owner*>(u)->Add("request " + std::to_string(k));
      if (k == e_Qor_SipCallRequest_Bye || k == e_Qor_SipCallRequest_Options ||
          k == e_Qor_SipCallRequest_Message)
        Qor_SipCallSendResponse(h, k, 200, 0);
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32 e, T_Qor_Int32 k, T_Qor_UInt8) {
      static_cast<Owner*>(u)->Add("failure " + std::to_string(e) + " " + std::to_string(k));
      return static_cast<T_Qor_Status>(10);
    },
};

class CallsThroughTheAdapter : public RunningAdapter {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    RunningAdapter::SetUp();
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    adapter_ = line_->Get();
    ASSERT_NE(adapter_, nullptr);
    Qor_SipAdapterUseLinkSource(adapter_, LinkUp, nullptr);
  }
  void TearDown() override {
    if (adapter_ == nullptr) return;
    T_Qor_Mutex hManager = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hManager);
    Qor_MutexLock(hManager);
    Qor_SipCallDestroy(&owner_.hCall);
    Qor_MutexUnlock(hManager);
    // State reports still queued for the timer worker end first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(line_->Stop());
  }
  // A call out to sipp (the line's proxy) as the scenario plays it.
  void Dial() {
    ASSERT_EQ(Qor_SipCallCreate(adapter_, &owner_.hCall), e_Qor_Status_Success);
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(Qor_SipCallAddObserver(owner_.hCall, &owner_, &kOwnerTable, &usId),
              e_Qor_Status_Success);
    T_Qor_HSipMessage hOut = nullptr;
    ASSERT_EQ(Qor_SipCallGetOutgoingMessage(owner_.hCall, &hOut), e_Qor_Status_Success);
    Text from("<sip:alice@127.0.0.1>"), to("<sip:bob@127.0.0.1>");
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_From, from.h);
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_To, to.h);
    ASSERT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Invite),
              e_Qor_Status_Success);
  }
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HSipAdapter adapter_ = nullptr;
  Owner owner_;
};

TEST_F(CallsThroughTheAdapter, OutgoingCallIsAnsweredAcknowledgedAndHungUp) {
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(SippArgs("uas_call.xml", sippPort_)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  ASSERT_TRUE(owner_.Heard("response 0 200"));
  ASSERT_TRUE(owner_.Heard("state 7"));
  ASSERT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
  EXPECT_TRUE(owner_.Heard("response 7 200"));
  sipp.join();
  EXPECT_EQ(iExit, 0);
  T_Qor_HString hLocal = nullptr, hRemote = nullptr, hCallId = nullptr;
  EXPECT_EQ(Qor_SipCallGetDialogIds(owner_.hCall, &hLocal, &hRemote, &hCallId),
            e_Qor_Status_Success);
  EXPECT_NE(hCallId, nullptr);
}

// The 2xx comes again after the owner's ACK, 300 ms later and 1.5 s later:
// the call answers each with the stored ACK and tells the owner nothing more.
TEST_F(CallsThroughTheAdapter, A2xxRepeatedAfterTheAckGetsTheStoredAck) {
  int iExit = -1;
  std::vector<std::string> args = SippArgs("uas_2xx_repeat.xml", sippPort_);
  args.push_back("-nr");
  std::thread sipp([&] { iExit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  ASSERT_TRUE(owner_.Heard("response 0 200"));
  sipp.join();
  EXPECT_EQ(iExit, 0) << "sipp missed an ACK of a repeated 200";
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(std::count(owner_.heard.begin(), owner_.heard.end(), "response 0 200"), 1);
}

// The far end challenges the INVITE: it goes again in the same sipp call
// (same Call-ID) with CSeq 2 and the line user's credentials; the owner hears
// the 200 only, not the 401.
TEST_F(CallsThroughTheAdapter, AChallengedInviteIsSentAgainWithCredentials) {
  int iExit = -1;
  std::vector<std::string> args = SippArgs("uas_invite_challenged.xml", sippPort_);
  args[1] = std::string(CALL_SIPP_DIR) + "/uas_invite_challenged.xml";
  std::thread sipp([&] { iExit = RunSipp(args); });
  EXPECT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  if (owner_.Heard("response 0 200") && owner_.Heard("state 7")) {
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
    EXPECT_TRUE(owner_.Heard("response 7 200"));
  } else {
    ADD_FAILURE() << "the challenged call was not answered";
  }
  sipp.join();
  EXPECT_EQ(iExit, 0) << "the repeated INVITE was not the same call, CSeq 2, with credentials";
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(std::count(owner_.heard.begin(), owner_.heard.end(), "response 0 401"), 0);
}

// The 200 to the challenged INVITE names the next nonce: the BYE proves
// itself with that nonce and nonce count 1.
TEST_F(CallsThroughTheAdapter, TheNextNonceOfA2xxServesTheCallsNextRequest) {
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(SippArgs("uas_invite_nextnonce.xml", sippPort_)); });
  EXPECT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  if (owner_.Heard("state 7")) {
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
  } else {
    ADD_FAILURE() << "the challenged call was not answered";
  }
  sipp.join();
  EXPECT_EQ(iExit, 0) << "the BYE did not carry the next nonce with nc 00000001";
}

// A 200 whose rspauth proves nothing is acknowledged and the call ended
// with a BYE; the owner hears a failure of its INVITE, not the 200.
TEST_F(CallsThroughTheAdapter, A2xxThatDoesNotProveTheServerEndsTheCall) {
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(SippArgs("uas_invite_bad_rspauth.xml", sippPort_)); });
  EXPECT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  EXPECT_TRUE(owner_.Heard("failure 5 0"));
  sipp.join();
  EXPECT_EQ(iExit, 0) << "the unproved 200 was not acknowledged and ended with a BYE";
  EXPECT_TRUE(owner_.Heard("state 11"));
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(std::count(owner_.heard.begin(), owner_.heard.end(), "response 0 200"), 0);
}

// The caller hangs up before any answer came: the owner hears the end at
// once, and the far end still learns of it when it answers at last — a
// ringing callee gets a CANCEL of that INVITE (then 487 and its ACK), one
// that took the call an ACK and a BYE. Nothing of it reaches the owner.
class HangUpBeforeAnyAnswer : public CallsThroughTheAdapter,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(HangUpBeforeAnyAnswer, TheFarEndStillLearnsOfIt) {
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(SippArgs(GetParam(), sippPort_)); });
  EXPECT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Cancel),
            e_Qor_Status_Success);
  EXPECT_TRUE(owner_.Heard("state 11"));
  sipp.join();
  EXPECT_EQ(iExit, 0) << "the far end was not told that the call is over";
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(std::count_if(owner_.heard.begin(), owner_.heard.end(),
                          [](const std::string& s) { return s.rfind("response", 0) == 0; }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Answers, HangUpBeforeAnyAnswer,
                         ::testing::Values("uas_ring_after_hangup.xml",
                                           "uas_answer_after_hangup.xml"));

// A MESSAGE inside the established call goes in the dialog (sipp's tag in
// To, the next CSeq) and its answer reaches the owner.
TEST_F(CallsThroughTheAdapter, AMessageInsideTheCallTravelsTheDialog) {
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(SippArgs("uas_message_in_dialog.xml", sippPort_)); });
  EXPECT_TRUE(WaitUntilListening(sippPort_, false));
  Dial();
  if (owner_.Heard("state 7")) {
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Message),
              e_Qor_Status_Success);
    EXPECT_TRUE(owner_.Heard("response 4 200"));
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
  } else {
    ADD_FAILURE() << "the call was not answered";
  }
  sipp.join();
  EXPECT_EQ(iExit, 0);
}

// A listener takes the new call: ring, answer; the caller hangs up.
void OnNewCall(T_Qor_UserData pValue, void* hSipCall, T_Qor_HSipMessage) {
  Owner* pOwner = static_cast<Owner*>(pValue);
  pOwner->hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(pOwner->hCall, pOwner, &kOwnerTable, &usId);
  Qor_SipCallSendResponse(pOwner->hCall, e_Qor_SipCallRequest_Invite, 180, 0);
  Qor_SipCallSendResponse(pOwner->hCall, e_Qor_SipCallRequest_Invite, 200, 0);
  pOwner->Add("offered");
}

TEST_F(CallsThroughTheAdapter, IncomingCallIsOfferedAnsweredAndHungUpByTheCaller) {
  T_Qor_SipListener xListener{nullptr, OnNewCall, nullptr};
  T_Qor_UInt16 usListener = 0;
  ASSERT_EQ(Qor_SipAdapterAddListener(adapter_, &xListener, &owner_, 0, &usListener),
            e_Qor_Status_Success);
  EXPECT_EQ(RunSippAsProxy("uac_call.xml"), 0);
  EXPECT_TRUE(owner_.Heard("offered"));
  EXPECT_TRUE(owner_.Heard("request 5"));  // the ACK
  EXPECT_TRUE(owner_.Heard("request 7"));  // the BYE
  EXPECT_TRUE(owner_.Heard("state 9"));
  Qor_SipAdapterRemoveListener(adapter_, usListener);
}

// OPTIONS and MESSAGE that arrive inside the call reach its owner, not the
// adapter's out-of-dialog listeners, and go back with the owner's answers.
TEST_F(CallsThroughTheAdapter, OptionsAndMessageInsideACallReachItsOwner) {
  T_Qor_SipListener xListener{nullptr, OnNewCall, nullptr};
  T_Qor_UInt16 usListener = 0;
  ASSERT_EQ(Qor_SipAdapterAddListener(adapter_, &xListener, &owner_, 0, &usListener),
            e_Qor_Status_Success);
  EXPECT_EQ(RunSippAsProxy("uac_call_options.xml"), 0) << "an in-dialog request went unanswered";
  EXPECT_TRUE(owner_.Heard("request 3"));
  EXPECT_TRUE(owner_.Heard("request 4"));
  EXPECT_TRUE(owner_.Heard("state 9"));
  Qor_SipAdapterRemoveListener(adapter_, usListener);
}

// The owner rings reliably: the ringing reaches the network as "180 Ringing"
// with RSeq; its PRACK is answered, then the call.
void OnNewCallRingReliably(T_Qor_UserData pValue, void* hSipCall, T_Qor_HSipMessage) {
  Owner* pOwner = static_cast<Owner*>(pValue);
  pOwner->hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(pOwner->hCall, pOwner, &kOwnerTable, &usId);
  const T_Qor_Status status =
      Qor_SipCallSendResponse(pOwner->hCall, e_Qor_SipCallRequest_Invite, 180, 1);
  pOwner->Add("rang " + std::to_string(status));
}

TEST_F(CallsThroughTheAdapter, AReliableRingingGoesOutAs180RingingAndIsPracked) {
  T_Qor_SipListener xListener{nullptr, OnNewCallRingReliably, nullptr};
  T_Qor_UInt16 usListener = 0;
  ASSERT_EQ(Qor_SipAdapterAddListener(adapter_, &xListener, &owner_, 0, &usListener),
            e_Qor_Status_Success);
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSippAsProxy("uac_prack_ringing.xml"); });
  ASSERT_TRUE(owner_.Heard("rang 10"));
  ASSERT_TRUE(owner_.Heard("request 1"));  // the PRACK
  {
    T_Qor_Mutex hManager = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hManager);
    Qor_MutexLock(hManager);
    EXPECT_EQ(Qor_SipCallSendResponse(owner_.hCall, e_Qor_SipCallRequest_Prack, 200, 0),
              e_Qor_Status_Success);
    EXPECT_EQ(Qor_SipCallSendResponse(owner_.hCall, e_Qor_SipCallRequest_Invite, 200, 0),
              e_Qor_Status_Success);
    Qor_MutexUnlock(hManager);
  }
  sipp.join();
  EXPECT_EQ(iExit, 0) << "sipp saw no reliable 180 Ringing, or no answer to its PRACK";
  Qor_SipAdapterRemoveListener(adapter_, usListener);
}

// Feature tags of our registered Contact, which our calls' Contact carries too.
constexpr const char* kContactParams = "+g.ostrel.test";

// Two endpoints of ours through kamailio, both registered with Digest:
// ours calls bob, the second endpoint (a process of its own) answers; the
// dialog runs across kamailio's Record-Route, and either side hangs up.
class CallsThroughKamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    if (access(kTsharkPath, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    capture_ = std::make_unique<LoopbackCapture>(dir_.Path(), proxyPort_);
    ASSERT_TRUE(capture_->Capturing());
    kamailio_ = std::make_unique<KamailioPeer>(proxyPort_, RegistrarProxyConfig());
    ASSERT_TRUE(kamailio_->Listening());
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    adapter_ = line_->Get();
    ASSERT_NE(adapter_, nullptr);
    Qor_SipAdapterUseLinkSource(adapter_, LinkUp, nullptr);
    registration_ =
        std::make_unique<OwnRegistration>(world_.manager, adapter_, "alice", kContactParams);
    ASSERT_EQ(registration_->Code(), 200) << "our REGISTER";
  }
  void TearDown() override {
    if (adapter_ == nullptr) return;
    {
      T_Qor_Mutex hManager = nullptr;
      Qor_ServiceManagerGetMutex(world_.manager, &hManager);
      Qor_MutexLock(hManager);
      Qor_SipCallDestroy(&owner_.hCall);
      Qor_MutexUnlock(hManager);
    }
    registration_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(line_->Stop());
  }
  // Bob registered in the given mode, then our call to him answered.
  std::unique_ptr<EndpointHelper> CallBob(const char* pcMode) {
    auto bob = std::make_unique<EndpointHelper>(kamailio_->Dir(), FreeLoopbackPort(), proxyPort_,
                                                "bob", pcMode);
    EXPECT_TRUE(bob->Said("registered 200")) << bob->Output();
    EXPECT_EQ(Qor_SipCallCreate(adapter_, &owner_.hCall), e_Qor_Status_Success);
    T_Qor_UInt16 usId = 0;
    Qor_SipCallAddObserver(owner_.hCall, &owner_, &kOwnerTable, &usId);
    T_Qor_HSipMessage hOut = nullptr;
    Qor_SipCallGetOutgoingMessage(owner_.hCall, &hOut);
    Text from("<sip:alice@ostrel.test>"), to("<sip:bob@ostrel.test>");
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_From, from.h);
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_To, to.h);
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Invite),
              e_Qor_Status_Success);
    EXPECT_TRUE(owner_.Heard("response 0 200")) << bob->Output();
    EXPECT_TRUE(owner_.Heard("state 7"));
    EXPECT_TRUE(bob->Said("call"));
    return bob;
  }
  // The INVITEs and BYEs kamailio passed on: "method from-port to-port contact" each.
  std::vector<std::string> ThroughKamailio() {
    return capture_->Fields("sip.Method == \"BYE\" || sip.Method == \"INVITE\"",
                            {"sip.Method", "udp.srcport", "udp.dstport", "sip.Contact"});
  }
  // Whether a line starts with the method and ports.
  static bool Passed(const std::vector<std::string>& lines, const std::string& method,
                     uint16_t usFrom, uint16_t usTo) {
    const std::string start =
        method + "\t" + std::to_string(usFrom) + "\t" + std::to_string(usTo) + "\t";
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t proxyPort_ = FreeLoopbackPort();
  World world_{LineAdapterConfig(port_, proxyPort_) +
               controller_test::PuidListEntry({"sip:alice@ostrel.test"})};
  TempDir dir_;
  std::unique_ptr<LoopbackCapture> capture_;
  std::unique_ptr<KamailioPeer> kamailio_;
  std::unique_ptr<LineAdapter> line_;
  std::unique_ptr<OwnRegistration> registration_;
  T_Qor_HSipAdapter adapter_ = nullptr;
  Owner owner_;
};

TEST_F(CallsThroughKamailio, OurByeEndsTheCallAcrossTheRouteSet) {
  std::unique_ptr<EndpointHelper> bob = CallBob("answer");
  ASSERT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
  EXPECT_TRUE(owner_.Heard("response 7 200"));
  EXPECT_TRUE(bob->Said("bye")) << bob->Output();
  const std::vector<std::string> passed = ThroughKamailio();
  EXPECT_TRUE(Passed(passed, "BYE", port_, proxyPort_)) << "our BYE did not go to kamailio";
  // Our INVITE's Contact is the one our REGISTER client registered.
  ASSERT_TRUE(Passed(passed, "INVITE", port_, proxyPort_));
  for (const std::string& line : passed) {
    if (line.rfind("INVITE\t" + std::to_string(port_) + "\t", 0) == 0) {
      EXPECT_NE(line.find(kContactParams), std::string::npos) << line;
    }
  }
}

TEST_F(CallsThroughKamailio, TheirByeEndsTheCallAcrossTheRouteSet) {
  std::unique_ptr<EndpointHelper> bob = CallBob("hangup");
  EXPECT_TRUE(owner_.Heard("request 7")) << bob->Output();
  EXPECT_TRUE(owner_.Heard("state 9"));
  EXPECT_TRUE(bob->Said("bye answered")) << bob->Output();
  EXPECT_TRUE(Passed(ThroughKamailio(), "BYE", proxyPort_, port_))
      << "their BYE did not come through kamailio";
}

}  // namespace
