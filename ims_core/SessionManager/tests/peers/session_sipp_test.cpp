// Sessions through the running SIP adapter and the real kit, with sipp as
// the far end: sipp as the line's proxy answering our calls (plain and IMS
// with reliable 183, PRACK, UPDATE), and sipp calling us (refusals with
// their codes, CANCEL before the answer, a re-INVITE to sendonly answered
// recvonly, a refused UPDATE).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "baresip_peer.h"
#include "ip_tool.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "private_network.h"
#include "qor_call_info.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_call.h"
#include "qor_timer.h"
#include "session_call.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "wait_until.h"

// A network namespace of the program's own (where it can be made): baresip
// needs an address that is not loopback, on a veth pair of the test's own.
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

namespace {

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// What the session's listener heard, guarded: slots come on the SIP thread.
struct Heard : SessionHeard {
  std::atomic<bool> bAccept{true};         // answer incoming sessions when they ring (SIP thread)
  std::atomic<T_Qor_UInt8> bKeepMedia{1};  // accept remote modifications (read on the SIP thread)
  std::atomic<bool> bDecide{true};         // decide on remote modifications when offered
  T_Qor_HSession hSession = nullptr;
  // The peer's video formats as the session's description of its video
  // medium gave them when the session connected: "type/payload type".
  std::vector<std::string> remoteVideo;
  bool Wait(const std::string& text) { return WaitCount(text, 1); }
};

Heard* Of(T_Qor_UserData u) { return static_cast<Heard*>(u); }

// What the session read of the peer's video formats (the SIP thread, in
// the session's own callback).
std::vector<std::string> RemoteVideoFormats(T_Qor_HSession h) {
  std::vector<std::string> formats;
  T_Qor_HCallInfo hCallInfo = nullptr;
  T_Qor_UInt8 count = 0;
  if (Qor_SessionManagerGetCallInfo(h, &hCallInfo) != e_Qor_Status_Success ||
      Qor_SessionManagerGetMediaCount(hCallInfo, &count) != e_Qor_Status_Success)
    return formats;
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_MediaEntry* pEntry = nullptr;
    T_Qor_MediaDescription* d = nullptr;
    if (Qor_SessionManagerGetMediaAt(hCallInfo, i, &pEntry) != e_Qor_Status_Success ||
        Qor_SessionManagerGetMediaDescription(pEntry, &d) != e_Qor_Status_Success)
      continue;
    const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
    for (T_Qor_UInt8 k = 0; d->eKind == e_Qor_MediaKind_Video && k < rtp.ucRemoteCount; ++k) {
      const T_Qor_AvmVideoCodecParams& v = rtp.pRemoteVideoCodecs[k];
      formats.push_back(std::to_string(rtp.pRemoteTypes[k]) + "/" +
                        std::to_string(rtp.pRemotePayloadTypes[k]) + " level " +
                        std::to_string(rtp.pRemoteTypes[k] == 4 ? v.ucLevelIdc : v.ucLevel) +
                        " sizes " + std::to_string(v.uiPictureSizes));
    }
    Qor_SessionManagerFreeMediaDescription(&d);
  }
  return formats;
}

T_Qor_SessionListener Listener() {
  T_Qor_SessionListener l{};
  l.fnAlerting = [](T_Qor_UserData u, T_Qor_HSession h) {
    Of(u)->Add("alerting");
    return Of(u)->bAccept ? Qor_SessionManagerAccept(h) : T_Qor_Status{10};
  };
  l.fnConnected = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8) {
    Of(u)->remoteVideo = RemoteVideoFormats(h);
    Of(u)->Add("connected");
    return T_Qor_Status{10};
  };
  l.fnRinging = [](T_Qor_UserData u, T_Qor_HSession, T_Qor_UInt8, T_Qor_UInt8, T_Qor_UInt8) {
    Of(u)->Add("ringing");
    return T_Qor_Status{10};
  };
  l.fnModifyOffered = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8,
                         T_Qor_SessionMediaDecision* p, T_Qor_UInt8 n) {
    Of(u)->Add("modify offered");
    if (!Of(u)->bDecide) return T_Qor_Status{10};
    std::vector<T_Qor_SessionMediaDecision*> decisions;
    for (T_Qor_UInt8 i = 0; i < n; ++i) {
      p[i].bAccept = Of(u)->bKeepMedia;
      decisions.push_back(&p[i]);
    }
    return Qor_SessionManagerAcceptModification(h, decisions.data(), n);
  };
  l.fnModifyResult = [](T_Qor_UserData u, T_Qor_HSession, T_Qor_Status r, T_Qor_UInt16 code,
                        T_Qor_HString, T_Qor_SessionMediaDecision*, T_Qor_UInt8) {
    Of(u)->Add("modified " + std::to_string(r) + " " + std::to_string(code));
    return T_Qor_Status{10};
  };
  l.fnRetryAfter = [](T_Qor_UserData u, T_Qor_HSession, T_Qor_UInt32 seconds, T_Qor_UInt8*) {
    Of(u)->Add("retry after " + std::to_string(seconds));
    return T_Qor_Status{10};
  };
  l.fnRedirected = [](T_Qor_UserData u, T_Qor_HSession) {
    Of(u)->Add("redirected");
    return T_Qor_Status{10};
  };
  l.fnEnded = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_Int32 reason) {
    Of(u)->Add("ended " + std::to_string(reason));
    // The owner's part: its listener goes and the session with it.
    T_Qor_HSession hDone = h;
    Qor_SessionManagerDestroySession(&hDone);
    return T_Qor_Status{10};
  };
  return l;
}

T_Qor_Status TakeCall(T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8*, T_Qor_UInt8*,
                      T_Qor_UInt8* pbAccept, T_Qor_UInt16*) {
  const T_Qor_SessionListener listener = Listener();
  T_Qor_UInt16 id = 0;
  Qor_SessionManagerAddListener(h, u, &listener, &id);
  Of(u)->hSession = h;
  *pbAccept = 1;
  return 10;
}

class SessionsWithSipp : public ::testing::Test {
 protected:
  // extra: further settings of the line.
  explicit SessionsWithSipp(const std::string& extra = "")
      : world_{LineAdapterConfig(port_, sippPort_) +
                   controller_test::PuidListEntry({"sip:bob@127.0.0.1"}) +
                   controller_test::Entry("AudioCodecs", "PCMA;") +
                   controller_test::IpCanEntry("WLAN") + extra,
               SessionNeighbours()} {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    if (NetworkRefusal().empty()) Ip({"link", "set", "lo", "up"});
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), LinkUp, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(Qor_SessionManagerCreate(&manager_), e_Qor_Status_Success);
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_SessionManagerRegisterHandler(manager_, TakeCall, nullptr, nullptr, 0, &heard_, &id),
              e_Qor_Status_Success);
  }
  void TearDown() override {
    if (line_ == nullptr) return;
    DestroySessionManager(hMutex_, &manager_);
    EXPECT_TRUE(line_->Stop());
  }
  std::vector<std::string> Args(const std::string& scenario, bool bToUs) {
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
    if (bToUs) args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    return args;
  }
  // An outgoing session to bob at sipp (or another target), IETF or with
  // preconditions, with the session timer or without.
  T_Qor_HSession Call(bool bIetf, std::string target = "", bool bSessionTimer = false) {
    Qor_MutexGuard lock(hMutex_);
    if (target.empty()) target = "sip:bob@127.0.0.1:" + std::to_string(sippPort_);
    T_Qor_HSession h = NewSessionTo(manager_, target, &heard_, Listener(), bIetf, bSessionTimer);
    EXPECT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
    return h;
  }
  // An INVITE from sipp with extra header lines (and an SDP unless a body
  // is given), expecting a final response; sipp checks the regexp on it.
  std::string RefusalScenario(const std::string& extra, const std::string& code,
                              const std::string& check, const std::string& body = "") {
    const std::string sdp = body.empty() ? std::string(
                                               "v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n"
                                               "      c=IN IP4 [local_ip]\n      t=0 0\n"
                                               "      m=audio [media_port] RTP/AVP 8\n"
                                               "      a=rtpmap:8 PCMA/8000\n")
                                         : body;
    const std::string path = dir_.File("refusal-" + code + ".xml");
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
        "<scenario name=\"refusal\">\n  <send retrans=\"500\">\n    <![CDATA[\n\n"
        "      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-inv-[pid]-[call_number]\n"
        "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
        "      To: <sip:bob@[remote_ip]:[remote_port]>\n"
        "      Call-ID: [call_id]\n      CSeq: 1 INVITE\n"
        "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n"
        << extra << "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      " << sdp
        << "\n    ]]>\n  </send>\n  <recv response=\"100\" optional=\"true\"/>\n"
        << "  <recv response=\"" << code << "\">\n"
        << (check.empty() ? "" : "    <action><ereg regexp=\"" + check +
                                     "\" search_in=\"msg\" check_it=\"true\" assign_to=\"w\"/></action>\n")
        << "  </recv>\n  <send>\n    <![CDATA[\n\n"
        "      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-inv-[pid]-[call_number]\n"
        "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
        "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n"
        "      Content-Length: 0\n\n    ]]>\n  </send>\n"
        << (check.empty() ? "" : "  <Reference variables=\"w\"/>\n") << "</scenario>\n";
    return path;
  }
  T_Qor_UInt32 Sessions() {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_UInt32 count = 0;
    Qor_SessionManagerGetSessionCount(&count);
    return count;
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  // Incoming calls take the line's identity: the line has one.
  controller_test::World world_;
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_HSessionManager manager_ = nullptr;
  Heard heard_;
  TempDir dir_;
};

// tshark's verdict on what went over the wire: no malformed packet and no
// expert warning, and the SIP requests and responses in order, each with
// its CSeq and branch.
std::vector<std::string> Dissected(LoopbackCapture* pCapture) {
  EXPECT_EQ(pCapture->Flagged(), std::vector<std::string>{});
  return pCapture->Fields("sip", {"sip.Method", "sip.Status-Code", "sip.CSeq", "sip.Via.branch"});
}

// The methods and status codes in order. A repetition (the same method or
// code, CSeq and branch again) counts once: a peer whose answer came late
// on a loaded machine repeats its request, which is no step of the flow.
std::string Flow(const std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::string flow;
  for (const std::string& line : lines) {
    if (!seen.insert(line).second) continue;
    std::string step = line.substr(0, line.find('\t', line.find('\t') + 1));
    step.erase(std::remove(step.begin(), step.end(), '\t'), step.end());
    flow += (flow.empty() ? "" : " ") + step;
  }
  return flow;
}

TEST_F(SessionsWithSipp, APlainCallRingsConnectsAndEndsWithTheirBye) {
  LoopbackCapture capture(dir_.Path(), sippPort_);
  ASSERT_TRUE(capture.Capturing());
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(Args(SESSION_SIPP_DIR "/uas_ietf_call.xml", false)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  Call(true);
  EXPECT_TRUE(heard_.Wait("ringing"));
  EXPECT_TRUE(heard_.Wait("connected"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
  sipp.join();
  EXPECT_EQ(iExit, 0);
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_EQ(Flow(Dissected(&capture)), "INVITE 180 200 ACK BYE 200");
}

// The far end hangs up the moment our ACK reaches it. The reports of the
// call's own steps (INVITE sent, ACK sent) wait for the timer worker; here
// the worker is kept busy from before the call until the session has ended,
// so the BYE always comes first on the SIP thread. The session must still
// have been connected before it ended, as the wire says.
TEST_F(SessionsWithSipp, TheirByeStraightAfterOurAckEndsAConnectedSession) {
  std::ifstream in(SESSION_SIPP_DIR "/uas_ietf_call.xml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string pause = "  <pause milliseconds=\"200\"/>\n";
  ASSERT_NE(text.find(pause), std::string::npos);
  text.erase(text.find(pause), pause.size());
  const std::string scenario = dir_.File("bye_after_ack.xml");
  std::ofstream(scenario) << text;

  T_Qor_Timer hBusy = nullptr;
  ASSERT_EQ(Qor_TimerCreate(&hBusy), e_Qor_Status_Success);
  const T_Qor_TimerCallback holdWorker = [](T_Qor_UserData u, T_Qor_Status) {
    Of(u)->Wait("ended 4");
  };
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(Args(scenario, false)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  // Due before any report the call posts: the timer worker runs in due order.
  EXPECT_EQ(Qor_TimerStart(hBusy, holdWorker, &heard_, 0), e_Qor_Status_Success);
  Call(true);
  EXPECT_TRUE(heard_.Wait("ended 4"));
  sipp.join();
  Qor_TimerDestroyWaiting(&hBusy);
  EXPECT_EQ(iExit, 0);
  EXPECT_EQ(heard_.All(), "ringing; connected; ended 4; ");
  EXPECT_EQ(Sessions(), 0u);
}

TEST_F(SessionsWithSipp, AnImsCallCompletesItsPreconditionsWithPrackAndUpdate) {
  LoopbackCapture capture(dir_.Path(), sippPort_);
  ASSERT_TRUE(capture.Capturing());
  int iExit = -1;
  std::thread sipp([&] { iExit = RunSipp(Args(SESSION_SIPP_DIR "/uas_ims_call.xml", false)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  T_Qor_HSession h = Call(false);
  EXPECT_TRUE(heard_.Wait("ringing"));
  ASSERT_TRUE(heard_.Wait("connected"));
  {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  }
  EXPECT_TRUE(heard_.Wait("ended 3"));
  sipp.join();
  EXPECT_EQ(iExit, 0) << "sipp missed a step of the reliable 183, PRACK, UPDATE, 180, 200, ACK, BYE";
  // The UPDATE goes once our preconditions are met, which does not wait for
  // the PRACK's 200: under load sipp's 200 can come after it.
  EXPECT_THAT(Flow(Dissected(&capture)),
              ::testing::AnyOf("INVITE 183 PRACK 200 UPDATE 200 180 200 ACK BYE 200",
                               "INVITE 183 PRACK UPDATE 200 200 180 200 ACK BYE 200"));
}

// sipp answers with a short session timer (its choice: the configuration
// keeps the RFC's 90 s floor) that we refresh, or that it is to refresh and
// lets run out.
// Refreshed: the re-INVITE goes at half the interval and sipp ends the call
// (4); not refreshed: we end it with BYE as the interval runs out (5).
TEST_F(SessionsWithSipp, ASessionTimerIsRefreshedOrExpires) {
  struct Case {
    const char* pScenario;
    const char* pEnd;
    const char* pFlow;
  };
  for (const Case& c : {Case{"/uas_session_refreshed.xml", "ended 4", "INVITE 200 ACK INVITE 200 ACK BYE 200"},
                        Case{"/uas_session_expires.xml", "ended 5", "INVITE 200 ACK BYE 200"}}) {
    heard_.Clear();
    LoopbackCapture capture(dir_.Path(), sippPort_);
    ASSERT_TRUE(capture.Capturing());
    int iExit = -1;
    std::thread sipp([&] { iExit = RunSipp(Args(SESSION_SIPP_DIR + std::string(c.pScenario), false)); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    Call(true, "", true);
    EXPECT_TRUE(heard_.Wait("connected")) << c.pScenario;
    EXPECT_TRUE(heard_.Wait(c.pEnd)) << c.pScenario << ": " << heard_.All();
    sipp.join();
    EXPECT_EQ(iExit, 0) << c.pScenario;
    EXPECT_EQ(heard_.All().find("ended"), heard_.All().find(c.pEnd)) << "one end only: " << heard_.All();
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_EQ(Flow(Dissected(&capture)), c.pFlow) << c.pScenario;
  }
}

// sipp refuses the first INVITE of our call and answers the next one.
class RefusedThenAnswered : public SessionsWithSipp {
 protected:
  // A copy of the refuse-then-answer scenario with the refusal in it (sipp
  // reads the response code when it loads the scenario).
  std::string RefusalScenario(const std::string& refusal, const std::string& header) {
    std::ifstream in(SESSION_SIPP_DIR "/uas_refuse_then_answer.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("[refusal]"), 9, refusal);
    text.replace(text.find("[refusal_header]"), 16, header);
    const std::string scenario = dir_.File("refuse_then_answer.xml");
    std::ofstream(scenario) << text;
    return scenario;
  }
  // Runs our call with the session timer against sipp playing `calls`
  // calls; answers the fields of the INVITEs and the ms until Connected.
  std::vector<std::string> Run(const std::string& scenario, int calls,
                               const std::vector<std::string>& fields, double* pGapMs,
                               bool bIetf = true) {
    LoopbackCapture capture(dir_.Path(), sippPort_);
    EXPECT_TRUE(capture.Capturing());
    std::vector<std::string> args = Args(scenario, false);
    args[3] = std::to_string(calls);
    int iExit = -1;
    std::thread sipp([&] { iExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    T_Qor_HSession h = Call(bIetf);
    {
      Qor_MutexGuard lock(hMutex_);
      T_Qor_HCallInfo hInfo = nullptr;
      Qor_SessionManagerGetCallInfo(h, &hInfo);
      Qor_SessionManagerSetSessionTimer(hInfo, 1);
    }
    const double start = NowMs();
    EXPECT_TRUE(heard_.Wait("connected"));
    *pGapMs = NowMs() - start;
    {
      Qor_MutexGuard lock(hMutex_);
      Qor_SessionManagerDisconnect(h);
    }
    EXPECT_TRUE(heard_.Wait("ended 3"));
    sipp.join();
    EXPECT_EQ(iExit, 0);
    return capture.Fields("sip.Method == \"INVITE\"", fields);
  }
};

TEST_F(RefusedThenAnswered, A503WithRetryAfterIsRetriedOnANewCallFiveSecondsLater) {
  double gap = 0;
  const std::vector<std::string> callIds =
      Run(RefusalScenario("503 Service Unavailable", "Retry-After: 5"), 2, {"sip.Call-ID"}, &gap);
  ASSERT_EQ(callIds.size(), 2u);
  EXPECT_NE(callIds[0], callIds[1]);
  EXPECT_GE(gap, 5000.0);
  EXPECT_TRUE(heard_.Wait("retry after 5"));
}

// The call's engine repeats the INVITE itself, in the same call, asking for
// the 422's interval; the session hears only of the answer.
TEST_F(RefusedThenAnswered, A422IsRetriedWithItsMinSEAndTheConfigurationStays) {
  double gap = 0;
  const std::vector<std::string> minSE =
      Run(SESSION_SIPP_DIR "/uas_422_then_answer.xml", 1, {"sip.Min-SE"}, &gap);
  // sipp itself checked the repeated INVITE for Min-SE 1200; the capture
  // shows it as the last INVITE (the first one leaves out the default 90).
  ASSERT_FALSE(minSE.empty());
  EXPECT_EQ(minSE.back(), "1200");
  EXPECT_EQ(minSE.front(), "");
  T_Qor_ConfigurationProvider hConfig = nullptr;
  Qor_ServiceManagerGetConfigurationProvider(world_.manager, &hConfig);
  Text profile("default");
  T_Qor_HString hValue = nullptr;
  Qor_ConfigurationReadParam(hConfig, profile.h, e_Qor_Configuration_MaxSessionExpires, &hValue);
  EXPECT_EQ(controller_test::Take(&hValue), "1800");
}

TEST_F(RefusedThenAnswered, A302SendsTheInviteToItsContactWithTheForwardHistory) {
  double gap = 0;
  const std::vector<std::string> uris = Run(
      RefusalScenario("302 Moved Temporarily",
                      "Contact: <sip:bob@127.0.0.2:5099>\n      P-Forward-History: <sip:bob@127.0.0.1>"),
      2, {"sip.r-uri", "sip.msg_hdr"}, &gap);
  ASSERT_EQ(uris.size(), 2u);
  EXPECT_EQ(uris[1].substr(0, uris[1].find('\t')), "sip:bob@127.0.0.2:5099");
  EXPECT_NE(uris[1].find("P-Forward-History"), std::string::npos) << uris[1];
  EXPECT_TRUE(heard_.Wait("redirected"));
}

// A plain phone knows no preconditions and refuses an IMS line's INVITE
// with 420 (RFC 3261 8.1.3.5): the INVITE goes again without them, no
// Require and no precondition lines, its audio live, and the call connects.
TEST_F(RefusedThenAnswered, A420RefusingPreconditionsIsRetriedWithoutThem) {
  double gap = 0;
  const std::vector<std::string> invites =
      Run(RefusalScenario("420 Bad Extension", "Unsupported: precondition"), 2,
          {"sip.Require", "sdp.media_attr"}, &gap, false);
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_NE(invites[0].find("precondition"), std::string::npos) << invites[0];
  EXPECT_NE(invites[0].find("des:qos"), std::string::npos) << invites[0];
  EXPECT_EQ(invites[1].find("precondition"), std::string::npos) << invites[1];
  EXPECT_EQ(invites[1].find("qos"), std::string::npos) << invites[1];
  EXPECT_EQ(invites[1].find("inactive"), std::string::npos) << invites[1];
}

// What we cannot leave out, or preconditions refused a second time, ends
// the call with the 420: one INVITE for an extension of the line's
// security, two for preconditions.
TEST_F(SessionsWithSipp, A420ForWhatCannotBeLeftOutEndsTheCall) {
  struct Case {
    const char* pUnsupported;
    int iCalls;
  };
  for (const Case& c : {Case{"sec-agree", 1}, Case{"precondition, sec-agree", 1},
                        Case{"precondition", 2}}) {
    heard_.Clear();
    std::ifstream in(SESSION_SIPP_DIR "/uas_refuse_then_answer.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every INVITE is refused.
    const std::string answerAgain = "<nop next=\"answer\" test=\"again\"/>";
    text.replace(text.find(answerAgain), answerAgain.size(), "<Reference variables=\"again\"/>");
    text.replace(text.find("[refusal]"), 9, "420 Bad Extension");
    text.replace(text.find("[refusal_header]"), 16, std::string("Unsupported: ") + c.pUnsupported);
    const std::string scenario = dir_.File("refuse_420.xml");
    std::ofstream(scenario) << text;
    LoopbackCapture capture(dir_.Path(), sippPort_);
    ASSERT_TRUE(capture.Capturing());
    std::vector<std::string> args = Args(scenario, false);
    args[3] = std::to_string(c.iCalls);
    int iExit = -1;
    std::thread sipp([&] { iExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    Call(false);
    EXPECT_TRUE(heard_.Wait("ended 4")) << c.pUnsupported << ": " << heard_.All();
    sipp.join();
    EXPECT_EQ(iExit, 0) << c.pUnsupported;
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_EQ(capture.Fields("sip.Method == \"INVITE\"", {"sip.Call-ID"}).size(),
              static_cast<size_t>(c.iCalls))
        << c.pUnsupported;
  }
}

// An offer of `count` audio lines, the first one live.
std::string ManyMediaLines(int count) {
  std::string sdp =
      "v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
      "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n";
  for (int i = 1; i < count; ++i) sdp += "      m=audio 0 RTP/AVP 8\n";
  return sdp;
}

TEST_F(SessionsWithSipp, RefusedInvitesGetTheirCodesAndLeaveNoSession) {
  struct Case {
    std::string extra, code, check, body;
  };
  const std::vector<Case> cases = {
      {"      Require: 100rel, foo\n", "420", "Unsupported: *foo", ""},
      {"      Replaces: nosuch@x;to-tag=a;from-tag=b\n", "481", "", ""},
      {"      P-Forward-History: <sip:bob@127.0.0.1>\n", "482", "", ""},
      {"", "488", "Warning: *307 ", "this is no SDP"},
      // More media lines than a media index counts: refused whole, never
      // answered with fewer lines than offered.
      // An SRTP stream alone: refused, never answered with RTP/AVP (RFC
      // 3264 6), and with nothing left to answer the offer is refused.
      {"", "488", "Warning: *304 ",
       "v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
       "      t=0 0\n      m=audio [media_port] RTP/SAVP 8\n      a=rtpmap:8 PCMA/8000\n"
       "      a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n"},
      {"", "488", "", ManyMediaLines(256)},
      {"", "488", "", ManyMediaLines(300)},
  };
  for (const Case& c : cases) {
    const std::string scenario = RefusalScenario(c.extra, c.code, c.check, c.body);
    EXPECT_EQ(RunSipp(Args(scenario, true)), 0) << c.code;
    EXPECT_EQ(Sessions(), 0u) << c.code;
  }
}

TEST_F(SessionsWithSipp, TheirCancelBeforeTheAnswerGets487) {
  heard_.bAccept = false;
  EXPECT_EQ(RunSipp(Args(SESSION_SIPP_DIR "/uac_cancel_before_answer.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("ended 2"));
  EXPECT_EQ(Sessions(), 0u);
}

// RFC 3261 15.1.2: a BYE does not leave the peer's pending re-INVITE
// unanswered; it is answered 487 before the BYE's 200 ends the session.
TEST_F(SessionsWithSipp, TheirByeWhileTheirReInviteAwaitsOurDecisionAnswersIt487First) {
  heard_.bDecide = false;
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  EXPECT_EQ(RunSippShowingLogs(Args(SESSION_SIPP_DIR "/uac_bye_during_reinvite.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("modify offered"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
  EXPECT_EQ(Sessions(), 0u);
  // sipp's ACK of the 487 may pass our 200 to its BYE on the wire.
  EXPECT_THAT(Flow(Dissected(&capture)),
              ::testing::AnyOf("INVITE 100 180 200 ACK INVITE 100 BYE 487 200 ACK",
                               "INVITE 100 180 200 ACK INVITE 100 BYE 487 ACK 200"));
}

// An answer that leaves nothing to play (G.729 to our PCMA offer) cannot
// make a call: the 2xx is acknowledged and the call ended by us at once.
TEST_F(SessionsWithSipp, AnAnswerWithoutUsableMediaIsAcknowledgedAndEndedWithBye) {
  LoopbackCapture capture(dir_.Path(), sippPort_);
  ASSERT_TRUE(capture.Capturing());
  int iExit = -1;
  std::thread sipp(
      [&] { iExit = RunSipp(Args(SESSION_SIPP_DIR "/uas_answer_without_usable_media.xml", false)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  Call(true);
  EXPECT_TRUE(heard_.Wait("ended 3"));
  sipp.join();
  EXPECT_EQ(iExit, 0);
  EXPECT_EQ(heard_.All(), "ended 3; ");
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_EQ(Flow(Dissected(&capture)), "INVITE 200 ACK BYE 200");
}

// An INVITE without SDP: our offer goes in the 200, the answer comes in the ACK.
TEST_F(SessionsWithSipp, ALateOfferIsMadeInOur200AndAnsweredInTheirAck) {
  EXPECT_EQ(RunSipp(Args(SESSION_SIPP_DIR "/uac_late_offer.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("connected"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
  EXPECT_EQ(Sessions(), 0u);
}

// The ACK that must carry the answer to our late offer carries one we
// cannot use, or none: the call cannot go on, and we end it with BYE.
TEST_F(SessionsWithSipp, AnUnusableOrMissingAnswerInTheAckEndsTheCallWithOurBye) {
  const std::string g729 =
      "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
      "      v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
      "      t=0 0\n      m=audio [media_port] RTP/AVP 18\n      a=rtpmap:18 G729/8000\n";
  struct Case {
    const char* pName;
    std::string answer;
  };
  for (const Case& c : {Case{"G.729 only", g729}, Case{"no answer", "      Content-Length: 0\n"}}) {
    heard_.Clear();
    std::ifstream in(SESSION_SIPP_DIR "/uac_late_offer_unusable_answer.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("ANSWER_LINES"), 12, c.answer);
    const std::string scenario = dir_.File("late_offer_unusable_answer.xml");
    std::ofstream(scenario) << text;
    EXPECT_EQ(RunSipp(Args(scenario, true)), 0) << c.pName;
    EXPECT_TRUE(heard_.Wait("ended 3")) << c.pName << ": " << heard_.All();
    EXPECT_EQ(Sessions(), 0u) << c.pName;
  }
}

TEST_F(SessionsWithSipp, AReInviteToSendonlyIsAnsweredRecvonly) {
  EXPECT_EQ(RunSipp(Args(SESSION_SIPP_DIR "/uac_hold.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("connected"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
}

// Audio and video offered while no video codec is configured: the session
// reads both video formats through the video table into its description of
// the video medium (H.264 level 3.0; H.263 level 30 at CIF, QCIF and
// SQCIF), and sipp checks that our answer keeps audio and refuses video
// with port 0, as RFC 3264 6 asks.
TEST_F(SessionsWithSipp, OfferedVideoFormatsAreReadAndTheVideoLineRefused) {
  EXPECT_EQ(RunSippShowingLogs(Args(SESSION_SIPP_DIR "/uac_audio_video.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("connected"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
  EXPECT_EQ(heard_.remoteVideo,
            (std::vector<std::string>{"4/98 level 30 sizes 12", "2/99 level 30 sizes 13"}));
}

TEST_F(SessionsWithSipp, ARefusedUpdateLeavesTheSessionConnected) {
  heard_.bKeepMedia = 0;
  EXPECT_EQ(RunSipp(Args(SESSION_SIPP_DIR "/uac_update_refused.xml", true)), 0);
  EXPECT_TRUE(heard_.Wait("modified 11 606"));
  EXPECT_TRUE(heard_.Wait("ended 4"));
}

// The media direction of each SDP that went over the wire, in order (no
// direction attribute is sendrecv).
// The direction each offer and answer on the wire asked for, in order; a
// retransmitted request or response (its CSeq and status seen before, on
// a loaded machine) counts once.
std::vector<std::string> Directions(LoopbackCapture* pCapture) {
  std::vector<std::string> directions;
  std::set<std::string> seen;
  for (const std::string& line :
       pCapture->Fields("sdp", {"sip.Call-ID", "sip.CSeq", "sip.Status-Code", "sdp.media_attr"})) {
    const size_t attributes = line.rfind('\t');
    if (!seen.insert(line.substr(0, attributes)).second) continue;
    std::string direction = "sendrecv";
    for (const char* word : {"sendonly", "recvonly", "inactive"})
      if (line.find(word) != std::string::npos) direction = word;
    directions.push_back(direction);
  }
  return directions;
}

// baresip on a veth address of the namespace, its audio from a file: it
// calls us and hangs up, and answers our call, which we end. It reaches the
// line straight, not through its proxy, as only a plain SIP line takes.
class WithBaresip : public SessionsWithSipp {
 protected:
  WithBaresip() : SessionsWithSipp(controller_test::Entry("IETFModeEnabled", "YES")) {}
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    if (access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(BaresipLinkUp());
    SessionsWithSipp::SetUp();
    BaresipSetup setup;
    setup.usSipPort = sippPort_;
    setup.usControlPort = ctrlPort_;
    setup.source = dir_.File("silence.wav");
    ASSERT_TRUE(WriteSilence(setup.source, 8));
    peer_ = std::make_unique<BaresipPeer>(dir_.Path(), setup);
  }
  std::unique_ptr<PeerProcess> Baresip(const std::string& command, int seconds) {
    return peer_->Start(command, seconds);
  }
  std::string Log() { return peer_->Log(); }
  // Our session's one audio section sendonly (hold) or sendrecv (resume).
  void Direct(T_Qor_HSession h, T_Qor_UInt32 eDirection) {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HCallInfo hInfo = nullptr;
    Qor_SessionManagerGetCallInfo(h, &hInfo);
    T_Qor_MediaEntry* pAudio = nullptr;
    ASSERT_EQ(Qor_SessionManagerGetMediaAt(hInfo, 0, &pAudio), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, eDirection), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerModify(h), e_Qor_Status_Success);
  }
  // Our call to baresip, answered.
  T_Qor_HSession CallBaresip() {
    Text proxy(kBaresipAddress);
    Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, proxy.h);
    return Call(true, BaresipPeer::Uri(sippPort_));
  }
  // baresip's port is the test's, not a neighbour of sippPort_ (its TLS takes that one).
  uint16_t ctrlPort_ = FreeLoopbackPort();
  std::unique_ptr<BaresipPeer> peer_;
};

TEST_F(WithBaresip, ItCallsUsWeAnswerAndItHangsUp) {
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  auto baresip = Baresip("/dial sip:bob@127.0.0.1:" + std::to_string(port_), 5);
  EXPECT_TRUE(heard_.Wait("connected")) << Log();
  EXPECT_TRUE(heard_.Wait("ended 4")) << Log();
  EXPECT_EQ(Sessions(), 0u);
  // tshark finds nothing malformed (the start of baresip's traffic can come
  // before the capture is under way, so the flow itself is not compared).
  Dissected(&capture);
}

TEST_F(WithBaresip, WeCallItItAnswersAndWeHangUp) {
  auto baresip = Baresip("", 30);  // outlives the call under load; stopped with the test
  // baresip listens on the port the line takes as its proxy's, at its own
  // address, once its control port (loaded after the SIP stack) takes us.
  BaresipControl control(ctrlPort_);
  ASSERT_TRUE(control.Connected()) << Log();
  T_Qor_HSession h = CallBaresip();
  ASSERT_TRUE(heard_.Wait("connected")) << Log();
  {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  }
  EXPECT_TRUE(heard_.Wait("ended 3")) << Log();
}

// Hold and resume both ways: the re-INVITEs' offers and answers carry the
// directions, and the session stays up through both.
TEST_F(WithBaresip, WeHoldAndResumeOurCallToIt) {
  // The capture first, so that it sees the whole call.
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  auto baresip = Baresip("", 30);  // outlives the call under load; stopped with the test
  BaresipControl control(ctrlPort_);
  ASSERT_TRUE(control.Connected()) << Log();
  T_Qor_HSession h = CallBaresip();
  ASSERT_TRUE(heard_.Wait("connected")) << Log();
  Direct(h, e_Qor_MediaDirection_SendOnly);
  ASSERT_TRUE(heard_.WaitCount("modified 10", 1)) << heard_.All();
  Direct(h, e_Qor_MediaDirection_SendRecv);
  ASSERT_TRUE(heard_.WaitCount("modified 10", 2)) << heard_.All();
  {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  }
  EXPECT_TRUE(heard_.Wait("ended 3")) << Log();
  EXPECT_EQ(Directions(&capture),
            (std::vector<std::string>{"sendrecv", "sendrecv", "sendonly", "recvonly", "sendrecv", "sendrecv"}));
  Dissected(&capture);
}

TEST_F(WithBaresip, ItHoldsAndResumesItsCallToUs) {
  // The capture first, so that it sees the whole call.
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  auto baresip = Baresip("", 30);  // outlives the call under load; stopped with the test
  BaresipControl control(ctrlPort_);
  ASSERT_TRUE(control.Connected()) << Log();
  ASSERT_TRUE(control.Send("dial", "sip:bob@127.0.0.1:" + std::to_string(port_)));
  ASSERT_TRUE(heard_.Wait("connected")) << Log();
  // baresip's events: each answer it takes (ours to its INVITE, then to
  // each re-INVITE) is a remote SDP "answer".
  ASSERT_TRUE(control.WaitFor("\"param\":\"answer\"", 1)) << control.Heard();
  ASSERT_TRUE(control.Send("hold"));
  ASSERT_TRUE(control.WaitFor("\"param\":\"answer\"", 2)) << control.Heard();
  ASSERT_TRUE(control.Send("resume"));
  ASSERT_TRUE(control.WaitFor("\"param\":\"answer\"", 3)) << control.Heard();
  EXPECT_TRUE(heard_.WaitCount("modify offered", 2)) << heard_.All();
  ASSERT_TRUE(control.Send("hangup"));
  EXPECT_TRUE(heard_.Wait("ended 4")) << Log();
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_EQ(Directions(&capture),
            (std::vector<std::string>{"sendrecv", "sendrecv", "sendonly", "recvonly", "sendrecv", "sendrecv"}));
  Dissected(&capture);
}

}  // namespace
