// The caller's side with the fake SIP call as far end: the state table from
// Idle to Connected, redirection, 422, 503 with its bounds, cancel, the
// session refresh, and a listener that destroys its session in slot 13.
#include <gtest/gtest.h>

#include <thread>

#include "session_world.h"
#include "wait_until.h"

namespace {

using namespace session_test;

// h stays null until a test creates its session, so Call() may be used only after that.
class Outgoing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(w.createStatus, e_Qor_Status_Success); }
  // Reads the session's present call each time. A retry or a redirection puts a new call there, so
  // tests that need the old one keep their own pointer.
  T_Qor_SipCall* Call() const { return h->hSipCall; }
  SessionWorld w;
  T_Qor_HSession h = nullptr;
};

// Walks the IETF case step by step. The 200 brings the ACK but leaves the session in
// RemoteAccepted; Connected waits until the SIP call itself reports Established.
TEST_F(Outgoing, AnIetfCallRingsIsAnsweredAcknowledgedAndConnected) {
  h = w.Outgoing();
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  T_Qor_SipCall* pCall = Call();
  ASSERT_NE(pCall, nullptr);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"INVITE"});
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connecting);
  const std::string invite = pCall->sent[0].headers;
  EXPECT_EQ(Header(invite, "Allow"), "INVITE,ACK,CANCEL,BYE,OPTIONS,REFER,NOTIFY,SUBSCRIBE,UPDATE");
  EXPECT_EQ(Header(invite, "Supported"), "replaces") << "IETF mode offers no 100rel";
  EXPECT_NE(pCall->sent[0].body.find("m=audio"), std::string::npos);

  Msg ringing(Response("180 Ringing"));
  // The last argument marks the response as not reliable, so no PRACK may show up in the log
  // checked below.
  EXPECT_EQ(fake_call::Provisional(pCall, ringing, false), e_Qor_Status_Success);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Ringing);
  Msg ok(Response("200 OK", "", PeerSdp()));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, ok);
  EXPECT_EQ(fake_call::Log(pCall), (std::vector<std::string>{"INVITE", "ACK"}));
  EXPECT_EQ(w.State(h), e_Qor_SessionState_RemoteAccepted);
  fake_call::State(pCall, e_Qor_SipCallState_Established);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  // The whole list is compared, so a missing, extra or reordered notification fails the test.
  EXPECT_EQ(w.Slots(),
            (std::vector<std::string>{"slot 15", "slot 1", "slot 5", "slot 4", "slot 7"}));
  EXPECT_EQ(h->eDialogState, e_Qor_SessionDialog_Confirmed);
}

// Outgoing(false) selects the IMS mode. The reliable 183 carries an SDP whose resources are not
// yet reserved; it must bring a PRACK and an early dialog, and the later unreliable 180 moves the
// session to Ringing.
TEST_F(Outgoing, AnImsCallAcknowledgesAReliable183WithPrackBeforeRinging) {
  h = w.Outgoing(false);
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  T_Qor_SipCall* pCall = Call();
  const std::string invite = pCall->sent[0].headers;
  // The line's server is release-5 compliant: preconditions are required.
  EXPECT_EQ(Header(invite, "Supported"), "replaces,100rel") << invite;
  EXPECT_EQ(Header(invite, "Require"), "precondition");
  EXPECT_NE(pCall->sent[0].body.find("a=des:qos mandatory local sendrecv"), std::string::npos);
  EXPECT_EQ(Header(invite, "Allow"), "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,OPTIONS,REFER,NOTIFY,SUBSCRIBE");
  Msg progress(
      Response("183 Session Progress", "Require: 100rel", PeerSdp("sendrecv", kQosNone)));
  ASSERT_NE(progress.h, nullptr);
  fake_call::Provisional(pCall, progress, true);
  // Stops the test before the log is read at index 1, which would be out of range if no PRACK had
  // gone out.
  ASSERT_GE(pCall->sent.size(), 2u);
  EXPECT_EQ(fake_call::Log(pCall)[1], "PRACK");
  EXPECT_TRUE(w.HeardSlot("slot 1"));
  EXPECT_EQ(h->eDialogState, e_Qor_SessionDialog_Early);
  Msg ringing(Response("180 Ringing"));
  fake_call::Provisional(pCall, ringing, false);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Ringing);
}

TEST_F(Outgoing, A503WithRetryAfterSendsANewInviteOnANewCallLater) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pFirst = Call();
  Msg busy(Response("503 Service Unavailable", "Retry-After: 1"));
  // From before the answer: the retry's second is counted from it, and the
  // checks below may take a few milliseconds on a loaded machine.
  const double start = NowMs();
  fake_call::Final(pFirst, e_Qor_SipCallRequest_Invite, busy);
  // The number after "after" is the delay taken from Retry-After, in seconds.
  EXPECT_TRUE(w.HeardSlot("slot 0 after 1"));
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Retrying);
  // The refused call is given up as soon as the session starts waiting, not when the retry goes
  // out.
  EXPECT_TRUE(pFirst->bDestroyed);
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connecting; }));
  // The full wait is 1000 ms; 10 ms are allowed for rounding between the timer and the clock.
  EXPECT_GE(NowMs() - start, 990.0);
  // The retry starts without a call from the test, so the session's call is read under the mutex.
  Qor_MutexGuard lock(w.hMutex);
  ASSERT_NE(Call(), pFirst);
  EXPECT_EQ(fake_call::Log(Call()), std::vector<std::string>{"INVITE"});
}

TEST_F(Outgoing, Retries503RefusedOrExhaustedEndTheSession) {
  struct Case {
    const char* pRetryAfter;
    T_Qor_UInt8 retriesBefore;
    T_Qor_UInt8 listenerAllows;
  };
  // Each case breaks one condition: a wait of 0 seconds, three retries already used, or a listener
  // that says no. In all three the session ends at once instead of entering Retrying.
  for (const Case& c : {Case{"0", 0, 1}, Case{"5", 3, 1}, Case{"5", 0, 0}}) {
    // Clears what the last case heard, or its slot 13 would satisfy this one's check. It has to
    // come before retry is set, since it resets that field as well.
    w.heard = {};
    w.heard.retry = c.listenerAllows;
    h = w.Outgoing();
    Qor_SessionManagerStart(h);
    // Written directly to spare three real waits. With 3 already counted, even a usable
    // Retry-After of 5 is refused.
    h->ucRetries503 = c.retriesBefore;
    Msg busy(Response("503 Service Unavailable", std::string("Retry-After: ") + c.pRetryAfter));
    fake_call::Final(Call(), e_Qor_SipCallRequest_Invite, busy);
    EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnected) << c.pRetryAfter;
    EXPECT_TRUE(w.HeardSlot("slot 13 reason 4")) << c.pRetryAfter;
    EXPECT_EQ(h->hCallInfo->usFinalStatus, 503);
    Qor_SessionManagerDestroySession(&h);
  }
}

TEST_F(Outgoing, A422RaisesThisSessionsMinSEAndLeavesTheConfigurationAlone) {
  h = w.Outgoing();
  // Has to precede Start, because the first INVITE's call already carries the interval of 1800 and
  // the minimum of 90.
  Qor_SessionManagerSetSessionTimer(h->hCallInfo, 1);
  Qor_SessionManagerStart(h);
  EXPECT_EQ(Call()->uiSessionExpires, 1800u);
  EXPECT_EQ(Call()->uiMinSE, 90u);
  Msg small(Response("422 Session Interval Too Small", "Min-SE: 1200"));
  fake_call::Final(Call(), e_Qor_SipCallRequest_Invite, small);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Retrying);
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connecting; }));
  Qor_MutexGuard lock(w.hMutex);
  // The 422 lifts the minimum from 90 to 1200. The interval stays at 1800, as it already lies
  // above the new minimum.
  EXPECT_EQ(Call()->uiMinSE, 1200u);
  EXPECT_EQ(Call()->uiSessionExpires, 1800u);
  T_Qor_ConfigurationProvider hConfig = nullptr;
  Qor_ServiceManagerGetConfigurationProvider(w.world.manager, &hConfig);
  CoreText profile("default");
  T_Qor_HString hValue = nullptr;
  // The raised minimum belongs to this session's call; the value read back from the default
  // profile must still be 1800.
  Qor_ConfigurationReadParam(hConfig, profile.h, e_Qor_Configuration_MaxSessionExpires, &hValue);
  EXPECT_EQ(controller_test::Take(&hValue), "1800");
  // The same interval again is no progress: the session ends.
  fake_call::Final(Call(), e_Qor_SipCallRequest_Invite, small);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnected);
}

TEST_F(Outgoing, ARedirectionFollowsTheContactOnceAndNeverBackToATriedTarget) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pFirst = Call();
  Msg moved(Response("302 Moved Temporarily",
                     "Contact: <sip:bob@127.0.0.2:5080>\nP-Forward-History: <sip:bob@127.0.0.1>"));
  // The response's Contact replaces the one of the helper's default headers.
  fake_call::Final(pFirst, e_Qor_SipCallRequest_Invite, moved);
  // The new call is already in place when the 302 has been handled; what is waited for next is its
  // INVITE bringing the session to Connecting.
  ASSERT_NE(Call(), pFirst);
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connecting; }));
  Qor_MutexGuard lock(w.hMutex);
  EXPECT_TRUE(w.HeardSlot("slot 14"));
  const FakeSent& invite = Call()->sent[0];
  // The history header came in with the 302 and has to be carried over into the INVITE to the new
  // target.
  EXPECT_NE(invite.headers.find("P-Forward-History"), std::string::npos) << invite.headers;
  // Back to the first target: a loop, the session ends.
  Msg back(Response("302 Moved Temporarily", ""));
  // This 302 names no Contact of its own, so the helper's default one stands, which points at the
  // target tried first.
  fake_call::Final(Call(), e_Qor_SipCallRequest_Invite, back);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnected);
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 4"));
}

TEST_F(Outgoing, A487AfterOurCancelEndsWithTheLocalCancelReason) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  // Before a final answer, Disconnect sends a CANCEL and the session stays in Cancelling. It ends
  // when the INVITE's own 487 arrives, with reason 1 rather than the 4 of a refused call.
  ASSERT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Cancelling);
  EXPECT_EQ(fake_call::Log(Call()), (std::vector<std::string>{"INVITE", "CANCEL"}));
  Msg terminated(Response("487 Request Terminated"));
  fake_call::Final(Call(), e_Qor_SipCallRequest_Invite, terminated);
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 1"));
}

TEST_F(Outgoing, DisconnectWhileRetryingStopsTheTimerAndSendsNothing) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pFirst = Call();
  Msg busy(Response("503 Service Unavailable", "Retry-After: 1"));
  fake_call::Final(pFirst, e_Qor_SipCallRequest_Invite, busy);
  // While the session waits to retry there is no open INVITE to cancel, so it ends inside
  // Disconnect, with reason 3.
  ASSERT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 3"));
  // Longer than the Retry-After of one second, so a timer left running would have fired and
  // created a second call by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Qor_MutexGuard lock(w.hMutex);
  EXPECT_EQ(fake_call::Calls().size(), 1u);
}

// The listener destroys its session from inside slot 13: the call returns
// at once, the record lives until the notification ends, the code that
// notified answers 24 and touches nothing more.
TEST_F(Outgoing, DestroyInsideSlot13AnswersEndedLifetime) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pCall = Call();
  // Keeps the handle's value so that Alive can be asked about it after the session is gone.
  T_Qor_HSession hKept = h;
  w.heard.act = [&](T_Qor_HSession hSession, int slot) {
    if (slot != 13) return;
    // DestroySession clears the handle it is given; the copy leaves hSession usable for the Alive
    // check below.
    T_Qor_HSession hCopy = hSession;
    Qor_SessionManagerDestroySession(&hCopy);
    EXPECT_EQ(hCopy, nullptr);
    EXPECT_TRUE(w.Alive(hSession)) << "destroyed inside its own notification";
  };
  Msg declined(Response("603 Decline"));
  // The fake stack still gets Success: that the session ended during the notification is no error
  // for the SIP side.
  EXPECT_EQ(fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, declined), e_Qor_Status_Success);
  EXPECT_FALSE(w.Alive(hKept));
  EXPECT_TRUE(pCall->bDestroyed);
  // Starts at 9 so that a count left unwritten can't pass for the expected 0.
  T_Qor_UInt32 count = 9;
  Qor_SessionManagerGetSessionCount(&count);
  EXPECT_EQ(count, 0u);
}

TEST_F(Outgoing, TheSessionRefreshGoesAsReInviteWithoutAModificationReport) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pCall = Call();
  Msg ok(Response("200 OK", "", PeerSdp()));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, ok);
  fake_call::State(pCall, e_Qor_SipCallState_Established);
  ASSERT_EQ(w.State(h), e_Qor_SessionState_Connected);
  // From here the refresh runs without the user: the session passes through LocalModifying, sends
  // the INVITE on the same call and is Connected again after the 200 and the ACK.
  fake_call::RefreshDue(pCall);
  // In IETF mode the bearer is checked (and updated) before the re-INVITE goes.
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_LocalModifying; }));
  Qor_MutexGuard lock(w.hMutex);
  EXPECT_EQ(fake_call::Log(pCall).back(), "INVITE");
  Msg refreshed(Response("200 OK", "", PeerSdp()));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, refreshed);
  EXPECT_EQ(fake_call::Log(pCall).back(), "ACK");
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  // rfind with position 0 tests for a prefix, so a slot 10 entry is caught even with details after
  // the number.
  for (const std::string& s : w.Slots()) EXPECT_EQ(s.rfind("slot 10", 0), std::string::npos);
}

TEST_F(Outgoing, ASessionOnlyStartsFromIdleWithBothParties) {
  h = w.Outgoing();
  Qor_SessionManagerStart(h);
  EXPECT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SessionManagerAccept(h), e_Qor_Status_IllegalState);
  T_Qor_HSession hBare = nullptr;
  // This session is idle but has no parties set, so Start must refuse it for that reason and not
  // for its state.
  Qor_SessionManagerCreateSession(w.manager, 0, &hBare);
  EXPECT_EQ(Qor_SessionManagerStart(hBare), e_Qor_Status_IllegalState);
  // The handle is just the address of a local variable. CreateSession has to notice that it isn't
  // the live manager and leave the output null.
  T_Qor_HSessionManager hOther = reinterpret_cast<T_Qor_HSessionManager>(&hBare);
  T_Qor_HSession hNone = nullptr;
  EXPECT_EQ(Qor_SessionManagerCreateSession(hOther, 0, &hNone), e_Qor_Status_IllegalState);
  EXPECT_EQ(hNone, nullptr);
}

// The answer to our precondition UPDATE and the INVITE's 200 travel apart
// (one over TCP, one over UDP, or through different proxies): a 200 without
// a body met while the UPDATE's offer is still out answers nothing of the
// INVITE's and must not end the session; the UPDATE's 200 then completes it.
TEST_F(Outgoing, TheInvitesOkBeforeTheAnswerToOurPreconditionUpdateKeepsTheSession) {
  h = w.Outgoing(false);
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  T_Qor_SipCall* pCall = Call();
  // The far end reports no resources reserved, so a further offer is needed once our own are in
  // place.
  Msg progress(Response("183 Session Progress", "Require: 100rel", PeerSdp("sendrecv", kQosNone)));
  fake_call::Provisional(pCall, progress, true);
  // The last argument names the request being answered; without it this 200 would not count as the
  // PRACK's.
  Msg prackOk(Response("200 OK", "", "", "PRACK"));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Prack, prackOk);
  // The reservation finishes on its own time, so the log is polled. The guard lives for one poll
  // and frees the mutex in between, letting the code that sends the UPDATE take it.
  ASSERT_TRUE(WaitUntil([&] {
    Qor_MutexGuard lock(w.hMutex);
    return fake_call::Log(pCall).back() == "UPDATE";
  })) << "our resources reserved, the UPDATE offers them";
  {
    Msg inviteOk(Response("200 OK"));
    Qor_MutexGuard lock(w.hMutex);
    // Delivered while the UPDATE is unanswered. Taking this empty 200 for a missing SDP answer
    // would end the session, which the slot 13 check below rules out.
    fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, inviteOk);
  }
  ASSERT_TRUE(w.Alive(h));
  for (const std::string& s : w.Slots()) EXPECT_EQ(s.rfind("slot 13", 0), std::string::npos) << s;
  {
    Msg updateOk(Response("200 OK", "", PeerSdp("sendrecv", kQosMet), "UPDATE"));
    Qor_MutexGuard lock(w.hMutex);
    // This answer closes the open offer with the resources met. With both 200s in, the ACK must be
    // the last request sent.
    fake_call::Final(pCall, e_Qor_SipCallRequest_Update, updateOk);
    EXPECT_EQ(fake_call::Log(pCall).back(), "ACK");
  }
  // As in the plain call, the ACK alone doesn't connect the session; the call's Established state
  // does, and slot 7 reports it.
  fake_call::State(pCall, e_Qor_SipCallState_Established);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  EXPECT_TRUE(w.HeardSlot("slot 7"));
}

}  // namespace
