// The kit's call control against sipp as the far end on loopback: calls
// both ways, refusal, CANCEL, reliable provisional responses with PRACK,
// repeated 2xx, session timers and the 422 retry; every report reaches the
// core on the SIP thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <utility>

#include "cc_test_core.h"
#include "ifx_sip_stack_private.h"
#include "kit_sipp.h"
#include "loopback_dns.h"
#include "qor_socket.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace {

std::function<bool(const CcReport&)> Response(const char* pcMethod, int iStatus) {
  return [=](const CcReport& r) {
    return r.kind == "response" && r.method == pcMethod && r.status == iStatus;
  };
}
std::function<bool(const CcReport&)> Request(const char* pcMethod) {
  return [=](const CcReport& r) { return r.kind == "request" && r.method == pcMethod; };
}
std::function<bool(const CcReport&)> Event(int iEvent) {
  return [=](const CcReport& r) { return r.kind == "event" && r.event == iEvent; };
}

class CallControl : public KitWithSipp<::testing::Test> {
 protected:
  void SetUp() override {
    m_ua.ServeCalls(CcCore::Callbacks(), m_uiMinSE);
    KitWithSipp<::testing::Test>::SetUp();
  }

  // An outgoing call to sipp: created, sent to sipp as next hop, dialled.
  x_IFX_SIP_CallId Dial(const SippServer& sipp, uint32_t uiInterval = 0, uint8_t ucRefresher = 0) {
    x_IFX_SIP_CallId uiCall = 0;
    EXPECT_EQ(IFX_SIP_CC_CallCreate(m_ua.Instance(), nullptr, &uiCall), 0);
    EXPECT_EQ(IFX_SIP_CC_SetAppData(uiCall, reinterpret_cast<void*>(uintptr_t{uiCall})), 0);
    EXPECT_EQ(IFX_SIP_CC_SetNextHop(uiCall, "127.0.0.1", 0, sipp.Port(), IFX_SIP_UDP), 0);
    if (uiInterval != 0) {
      EXPECT_EQ(IFX_SIP_CC_SetSessionTimer(uiCall, uiInterval, 0, ucRefresher), 0);
    }
    std::string sTo = "<sip:sipp@127.0.0.1:" + std::to_string(sipp.Port()) + ">";
    EXPECT_EQ(IFX_SIP_CC_Dial(uiCall, nullptr, "<sip:kit@127.0.0.1>", sTo.c_str(), 0), 0);
    return uiCall;
  }

  // sipp calling the kit (over UDP unless "t1"); its exit code.
  int SippCalls(const char* pcScenario, const char* pcTransport = "u1") {
    std::vector<std::string> args = SippArgs(pcScenario, pcTransport, FreeLoopbackPort());
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
    return RunSippShowingLogs(args);
  }

  uint32_t m_uiMinSE = 0;
  CcCore m_core;
};

TEST_F(CallControl, OutgoingCallRingsIsAnsweredAcknowledgedAndHungUp) {
  SippServer sipp("uas_call.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_CallId uiCall = Dial(sipp);
  ASSERT_TRUE(m_core.WaitFor(Response("INVITE", 200)));
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 180)), 1u);
  EXPECT_EQ(m_core.CountNow([](const CcReport& r) { return r.kind == "dialog"; }), 1u);
  x_IFX_SIP_DialogId uiDialog = 0;
  ASSERT_EQ(IFX_SIP_CC_GetDialog(uiCall, &uiDialog), 0);
  char acCallId[128], acLocal[64], acRemote[64];
  ASSERT_EQ(IFX_SIP_CC_GetDialogIds(uiDialog, acCallId, sizeof acCallId, acLocal, sizeof acLocal,
                                    acRemote, sizeof acRemote),
            0);
  EXPECT_NE(std::string(acRemote).find("SIPpTag01"), std::string::npos);
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  ASSERT_TRUE(m_core.WaitFor(Response("BYE", 200)));
  EXPECT_EQ(sipp.Finish(), 0);
  for (const CcReport& report : m_core.Reports()) EXPECT_EQ(report.thread, m_ua.SipThread());
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(uiCall), 0);
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(uiCall), -1);  // an ended call is refused by id
}

TEST_F(CallControl, OutgoingCallDeclinedIsReportedAndAcknowledged) {
  SippServer sipp("uas_decline.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  Dial(sipp);
  ASSERT_TRUE(m_core.WaitFor(Response("INVITE", 603)));
  EXPECT_EQ(sipp.Finish(), 0) << "sipp saw no ACK of its 603";
}

TEST_F(CallControl, IncomingCallIsRungAnsweredAndHungUpByTheCaller) {
  EXPECT_EQ(SippCalls("uac_call.xml"), 0);
  ASSERT_TRUE(m_core.WaitFor(Request("BYE")));
  EXPECT_EQ(m_core.CountNow(Request("INVITE")), 1u);
  EXPECT_EQ(m_core.CountNow(Request("ACK")), 1u);  // the 2xx stopped at its first ACK
}

// The request stays readable for the whole report, and the BYE the call
// left unanswered when it went still gets its 200 (sipp fails on a 481).
TEST_F(CallControl, ByeOfACallLetGoDuringItsReportIsReadableAndAnswered) {
  m_core.bLetGoOnBye = true;
  EXPECT_EQ(SippCalls("uac_call.xml"), 0);
  ASSERT_TRUE(m_core.WaitFor(Request("BYE")));
  EXPECT_EQ(m_core.CountNow(Request("BYE")), 1u);
}

TEST_F(CallControl, IncomingCallRefusedBusy) {
  m_core.answer = Answer::Busy;
  EXPECT_EQ(SippCalls("uac_busy.xml"), 0);
}

// Over TCP an answered CANCEL has no timer J to wait for: the core still
// reads it, whole, in its report after the 200 went.
TEST_F(CallControl, CancelGetsItsOkAndTheInvite487ExactlyOnce) {
  m_core.answer = Answer::Ring;
  size_t uiCancels = 0;
  for (const char* pcTransport : {"u1", "t1"}) {
    EXPECT_EQ(SippCalls("uac_cancel.xml", pcTransport), 0) << pcTransport;
    ASSERT_TRUE(m_core.WaitFor(Request("CANCEL"), ++uiCancels)) << pcTransport;
    EXPECT_EQ(m_core.CountNow(Request("CANCEL")), uiCancels) << pcTransport;
  }
}

// A call released before any answer leaves its INVITE to the kit, which
// cancels it on the ringing; the INVITE whose final answer never comes
// still ends after the transaction time-out, and nothing of the call stays.
class CallControlShortTimeout : public CallControl {
 protected:
  CallControlShortTimeout() { m_uiTransactionTimeoutMs = 1500; }

  // Dials sipp and releases the call before the kit reads anything: the
  // SIP thread reads only under the kit's mutex, held here over both, so
  // however soon sipp rings, its answer finds the call gone.
  void DialAndReleaseAtOnce(const SippServer& sipp) {
    IFX_SIP_LockMutex(IFX_SIP_KitMutex());
    EXPECT_EQ(IFX_SIP_CC_ReleaseCall(Dial(sipp)), 0);
    IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  }
};

uint32_t LiveTransactions() {
  IFX_SIP_LockMutex(IFX_SIP_KitMutex());
  const uint32_t uiCount = IFX_SIP_TxnLayerCount(IFX_SIP_Instance(0)->pTxnLayer);
  IFX_SIP_UnlockMutex(IFX_SIP_KitMutex());
  return uiCount;
}

TEST_F(CallControlShortTimeout, AReleasedCallsCancelledInviteEndsWithoutItsFinalAnswer) {
  SippServer sipp("uas_ring_cancel_no_487.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  DialAndReleaseAtOnce(sipp);
  EXPECT_EQ(sipp.Finish(), 0) << "no CANCEL after the ringing";
  EXPECT_TRUE(WaitUntil([] { return LiveTransactions() == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(m_core.Reports().size(), 0u);
}

// A 200 that crosses that CANCEL is acknowledged and its call ended with a
// BYE; a repetition of the 200 after the ACK (RFC 3261 13.2.2.4) gets that
// very ACK again. Nothing stays once the INVITE's transaction would end.
TEST_F(CallControlShortTimeout, ARepeated2xxThatCrossedTheCancelIsAcknowledgedAgain) {
  SippServer sipp("uas_2xx_crossing_cancel.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  DialAndReleaseAtOnce(sipp);
  EXPECT_EQ(sipp.Finish(), 0) << "no BYE, or the repeated 200 got no ACK or another one";
  EXPECT_TRUE(WaitUntil([] { return LiveTransactions() == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(m_core.Reports().size(), 0u);
}

// At its bound of live transactions the kit turns new requests away 503,
// but the CANCEL of a call that rings is that call's own work: it gets its
// 200, and the INVITE its 487. Here the ringing INVITE alone is the bound.
class CallControlAtItsBound : public CallControl {
 protected:
  void SetUp() override {
    m_ua.MostLiveTransactions(1);
    CallControl::SetUp();
  }
  std::string Wire(const char* pcMethod, const std::string& sBranch, uint16_t usFrom) const {
    const std::string sUri = "sip:kit@127.0.0.1:" + std::to_string(m_ua.Port());
    return std::string(pcMethod) + " " + sUri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(usFrom) + ";branch=" + sBranch +
           "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <" + sUri + ">\r\nCall-ID: " + sBranch +
           "\r\nCSeq: 1 " + pcMethod +
           "\r\nContact: <sip:peer@127.0.0.1>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  }
};

// Status line and CSeq of each answer the peer gets within the wait, until
// one starts with `last`.
std::vector<std::string> AnswersUntil(const UdpPeer& peer, const std::string& last) {
  std::vector<std::string> answers;
  for (std::string text = peer.Next(5000); !text.empty(); text = peer.Next(5000)) {
    const size_t at = text.find("\r\nCSeq: ");
    answers.push_back(text.substr(0, text.find("\r\n")) + " / " +
                      text.substr(at + 8, text.find("\r\n", at + 2) - at - 8));
    if (answers.back().rfind(last, 0) == 0) break;
  }
  return answers;
}

TEST_F(CallControlAtItsBound, ACancelPastTheBoundStillGetsItsOkAndTheInvite487) {
  m_core.answer = Answer::Ring;
  UdpPeer peer;
  peer.SendText(m_ua.Port(), Wire("INVITE", "z9hG4bKring", peer.Port()));
  std::vector<std::string> answers = AnswersUntil(peer, "SIP/2.0 180");
  ASSERT_FALSE(answers.empty());
  ASSERT_EQ(answers.back(), "SIP/2.0 180 Ringing / 1 INVITE");
  // The bound holds: a new request is turned away while the call rings.
  const std::string busy =
      peer.Exchange(Wire("OPTIONS", "z9hG4bKother", peer.Port()), m_ua.Port());
  EXPECT_EQ(busy.rfind("SIP/2.0 503 ", 0), 0u) << busy;
  peer.SendText(m_ua.Port(), Wire("CANCEL", "z9hG4bKring", peer.Port()));
  answers = AnswersUntil(peer, "SIP/2.0 487");
  EXPECT_NE(std::find(answers.begin(), answers.end(), "SIP/2.0 200 OK / 1 CANCEL"), answers.end())
      << ::testing::PrintToString(answers);
  EXPECT_EQ(answers.back(), "SIP/2.0 487 Request Terminated / 1 INVITE")
      << ::testing::PrintToString(answers);
  ASSERT_TRUE(m_core.WaitFor(Request("CANCEL")));
}

TEST_F(CallControl, ReliableProvisionalCarriesRSeqAndIsAnsweredAfterItsPrack) {
  m_core.answer = Answer::ReliableThenAccept;
  EXPECT_EQ(SippCalls("uac_prack.xml"), 0);
  EXPECT_EQ(m_core.CountNow(Request("PRACK")), 1u);
}

// A re-INVITE that adds media with preconditions waits for a reliable 183
// of its own (RFC 3262 inside a dialog): it goes on the re-INVITE's
// transaction, is repeated until its PRACK, and the 200 follows.
TEST_F(CallControl, AReInviteGetsAReliableProvisionalOfItsOwnAndItsPrackIsTaken) {
  m_core.bReliableReInvite = true;
  EXPECT_EQ(SippCalls("uac_reinvite_prack.xml"), 0);
  EXPECT_EQ(m_core.iReInviteProvisional, 0);
  EXPECT_EQ(m_core.CountNow(Request("PRACK")), 1u);
}

// Each repetition gets the first ACK again, branch and all: sipp compares.
// The kit sends it; the core heard the answer once.
TEST_F(CallControl, A2xxRepeatedAfterTheAckIsAcknowledgedAgainBeforeAndAfterASecond) {
  SippServer sipp("uas_2xx_repeat.xml", "u1", true);
  ASSERT_TRUE(sipp.Listening());
  Dial(sipp);
  EXPECT_EQ(sipp.Finish(), 0) << "sipp missed an ACK of a repeated 200, or it was not the first again";
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 200)), 1u);
}

// A 2xx repeated after later exchanges of the dialog is matched by its CSeq:
// sipp repeats the 200 to our INVITE and the one to our re-INVITE only after
// its own re-INVITE went through. Each copy gets the very ACK of its
// INVITE; none reaches the core, which heard each answer once and would
// take a copy for the answer to whatever INVITE it has open.
TEST_F(CallControl, A2xxRepeatedPastReInvitesGetsItsOwnAckAndNeverReachesTheCore) {
  SippServer sipp("uas_2xx_repeat_past_reinvites.xml", "u1", true);
  ASSERT_TRUE(sipp.Listening());
  m_core.afterFirstAck = [](x_IFX_SIP_CallId uiCall) {
    EXPECT_EQ(IFX_SIP_CC_SendRequest(uiCall, nullptr, 0, "INVITE"), 0);
  };
  Dial(sipp);
  EXPECT_EQ(sipp.Finish(), 0) << "a repeated 200 got no ACK, or not the one of its INVITE";
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 200)), 2u);
  EXPECT_EQ(m_core.CountNow(Request("INVITE")), 1u);
}

// A copy of the 2xx that comes while its ACK still waits for the address
// of sipp's Contact gets that very ACK, which goes once the name is found.
TEST_F(CallControl, A2xxRepeatedWhileItsAckAwaitsTheAddressGetsThatAckNotASecond) {
  LoopbackDns dns("kit-peer.test", {1}, true);
  ASSERT_EQ(Qor_SocketsSetDnsServers(dns.Server().c_str()), e_Qor_Status_Success);
  SippServer sipp("uas_2xx_repeat_resolving.xml", "u1", true);
  EXPECT_TRUE(sipp.Listening());
  Dial(sipp);
  EXPECT_TRUE(m_core.WaitFor(Request("INFO")));
  EXPECT_TRUE(WaitUntil([&] { return dns.Queries() >= 1; }))
      << "the ACK went without a lookup";
  dns.Open();
  EXPECT_EQ(sipp.Finish(), 0) << "sipp got no ACK, or a second one";
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 200)), 1u);
  Qor_SocketsSetDnsServers(nullptr);
}

TEST_F(CallControl, SessionTimerRefreshedByThisSideAtHalfTheInterval) {
  SippServer sipp("uas_session_refresh.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  auto started = std::chrono::steady_clock::now();
  x_IFX_SIP_CallId uiCall = Dial(sipp, 2, IFX_SIP_REFRESHER_UAC);
  ASSERT_TRUE(m_core.WaitFor(Event(IFX_SIP_CC_EV_REFRESH_DUE)));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1900));
  EXPECT_EQ(IFX_SIP_CC_SessionRefresh(uiCall, nullptr, 0, 0), 0);
  ASSERT_TRUE(m_core.WaitFor(Response("UPDATE", 200)));
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(m_core.CountNow(Event(IFX_SIP_CC_EV_SESSION_EXPIRED)), 0u);
}

TEST_F(CallControl, SessionNobodyRefreshesExpires) {
  SippServer sipp("uas_session_expire.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_CallId uiCall = Dial(sipp, 3, IFX_SIP_REFRESHER_UAS);
  ASSERT_TRUE(m_core.WaitFor(Event(IFX_SIP_CC_EV_SESSION_EXPIRED)));
  EXPECT_EQ(m_core.CountNow(Event(IFX_SIP_CC_EV_REFRESH_DUE)), 0u);
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  EXPECT_EQ(sipp.Finish(), 0);
}

TEST_F(CallControl, A422IsAnsweredWithTheInviteAgainAtItsMinSE) {
  SippServer sipp("uas_422.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  Dial(sipp, 90, IFX_SIP_REFRESHER_UAC);
  ASSERT_TRUE(m_core.WaitFor(Response("INVITE", 200)));
  EXPECT_EQ(sipp.Finish(), 0) << "sipp saw no retried INVITE with Session-Expires 120";
  EXPECT_EQ(m_core.CountNow(Response("INVITE", 422)), 0u);
}

TEST_F(CallControl, CrossingReInvitesTheirsGets491OursGoesThrough) {
  SippServer sipp("uas_reinvite_glare.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  // Both tries on the SIP thread, which reads nothing in between: sipp's
  // crossing INVITE and its answer to ours come after them, however slowly
  // this side runs (a test thread descheduled between the two tries saw
  // ours answered already, and the second rightly went).
  std::promise<std::pair<int, int>> tries;
  m_core.afterFirstAck = [&](x_IFX_SIP_CallId uiCall) {
    const int iOurs = IFX_SIP_CC_SendRequest(uiCall, nullptr, 0, "INVITE");
    tries.set_value({iOurs, IFX_SIP_CC_SendRequest(uiCall, nullptr, 0, "INVITE")});
  };
  std::future<std::pair<int, int>> tried = tries.get_future();
  Dial(sipp);
  ASSERT_EQ(tried.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::pair<int, int> results = tried.get();
  EXPECT_EQ(results.first, 0);
  // A second one while ours is open is refused by the kit itself.
  EXPECT_EQ(results.second, -1);
  EXPECT_TRUE(m_core.WaitFor(Response("INVITE", 200), 2));
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(m_core.CountNow(Request("INVITE")), 0u);  // the crossing one never reached the core
}

TEST_F(CallControl, IncomingReInviteAndUpdateAreAnsweredInTheDialog) {
  EXPECT_EQ(SippCalls("uac_reinvite_update.xml"), 0);
  EXPECT_EQ(m_core.CountNow(Request("INVITE")), 2u);
  EXPECT_EQ(m_core.CountNow(Request("UPDATE")), 1u);
  EXPECT_EQ(m_core.CountNow(Request("ACK")), 2u);
}

TEST_F(CallControl, MessageInsideTheDialogGoesOnACoreTransaction) {
  SippServer sipp("uas_message_in_dialog.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_CallId uiCall = Dial(sipp);
  ASSERT_TRUE(m_core.WaitFor(Response("INVITE", 200)));
  x_IFX_SIP_DialogId uiDialog = 0;
  ASSERT_EQ(IFX_SIP_CC_GetDialog(uiCall, &uiDialog), 0);
  x_IFX_SIP_TxnId uiTxn = 0;
  ASSERT_EQ(IFX_SIP_TransactionCreate(m_ua.Instance(), &m_core, &uiTxn), 0);
  x_IFX_SIP_Message* pBody = nullptr;
  ASSERT_EQ(IFX_SIP_MsgAlloc(&pBody), 0);
  IFX_SIP_MsgSetBody(pBody, "hello", 5);
  EXPECT_EQ(IFX_SIP_TransactionSendInDialog(uiTxn, "MESSAGE", pBody, uiDialog), 0);
  EXPECT_EQ(IFX_SIP_TransactionSendInDialog(uiTxn, "MESSAGE", pBody, uiDialog),
            -1);  // sent already
  IFX_SIP_MsgRelease(&pBody);
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 200);
  EXPECT_EQ(received[0].txn, uiTxn);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  EXPECT_EQ(IFX_SIP_CC_EndCall(uiCall, nullptr), 0);
  EXPECT_EQ(sipp.Finish(), 0);
}

}  // namespace
