// The answering side with the fake SIP call: the checks on a new INVITE and
// their final responses, the choice of handler, the continuation table,
// accepting with its delay, CANCEL and BYE, and modifications from the peer.
#include <gtest/gtest.h>

#include "session_world.h"
#include "wait_until.h"

namespace {

using namespace session_test;

// A handler that takes (or refuses with a status) every INVITE offered and
// puts the new session's listener on it.
struct Handler {
  // Has to be set before an INVITE is accepted, since Decide puts the listener on through it.
  SessionWorld* pWorld = nullptr;
  T_Qor_UInt8 accept = 1;
  // Counts when accept is 0: 0 leaves the refusal to the default 480, another value is sent as the
  // final response.
  T_Qor_UInt16 status = 0;
  T_Qor_UInt8 autoAnswer = 0;
  bool addAudio = false;  // our own offer's media, for an INVITE without one
  int asked = 0;
  T_Qor_HSession hSession = nullptr;
  // Static because it is registered as a plain callback; the Handler comes back as the user data.
  static T_Qor_Status Decide(T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8* pbAuto, T_Qor_UInt8*,
                             T_Qor_UInt8* pbAccept, T_Qor_UInt16* pusStatus) {
    auto* p = static_cast<Handler*>(u);
    // Counted before the decision, so refusals count too and a test can tell a handler that
    // declined from one that was never asked.
    ++p->asked;
    *pbAccept = p->accept;
    *pusStatus = p->status;
    *pbAuto = p->autoAnswer;
    // The medium has to exist before the call returns, because the first response may already
    // carry our offer.
    if (p->accept && p->addAudio) {
      T_Qor_UInt8 index = 0;
      T_Qor_MediaEntry* pEntry = nullptr;
      Qor_SessionManagerCreateMediaEntry(h->hCallInfo, e_Qor_MediaKind_Audio, &index, &pEntry);
    }
    if (p->accept) {
      // Set on acceptance only, so it names the last session taken and keeps its old value after a
      // refusal. The listener goes on here to catch reports made while the INVITE is still being
      // handled.
      p->hSession = h;
      p->pWorld->Listen(h);
    }
    return e_Qor_Status_Success;
  }
};

// Drives the manager through three steps: register a handler, hand in an INVITE on a fake call,
// then read the responses from that call. Without a registered handler the INVITE is refused, so
// tests register one first unless that is their subject.
class Incoming : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(w.createStatus, e_Qor_Status_Success);
    handler.pWorld = &w;
  }
  // Null filters offer the handler every INVITE that passes the checks. The handler is kept by
  // address, so it must outlive the INVITEs offered in the test.
  void Register(Handler* p, T_Qor_Vector hFilters = nullptr) {
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_SessionManagerRegisterHandler(w.manager, Handler::Decide, hFilters, nullptr, 0, p, &id),
              e_Qor_Status_Success);
  }
  // An INVITE from carol through the fake call; answers the call.
  T_Qor_SipCall* Invite(const std::string& headers, const std::string& body = PeerSdp()) {
    // The record stays readable after the session is gone; tests look at its sent list and
    // bDestroyed even for refused calls.
    T_Qor_SipCall* pCall = fake_call::Incoming();
    Msg invite(Request("INVITE", headers, body));
    EXPECT_NE(invite.h, nullptr);
    Qor_SessionManagerOnIncomingInvite(w.manager, pCall, invite);
    return pCall;
  }
  std::string FirstResponse(T_Qor_SipCall* pCall) const {
    // With nothing sent the result is empty, so a missing response fails the comparison and does
    // not index an empty list.
    return pCall->sent.empty() ? "" : fake_call::Log(pCall)[0];
  }
  T_Qor_UInt32 Sessions() const {
    T_Qor_UInt32 count = 0;
    Qor_SessionManagerGetSessionCount(&count);
    return count;
  }
  SessionWorld w;
  Handler handler;
};

// Sends one faulty INVITE for each row and expects the matching final response, a destroyed call
// and no session. The registered handler would accept, so its count of 0 shows that these checks
// run before handlers are asked.
TEST_F(Incoming, RefusedInvitesLeaveNoSession) {
  // pResponse is the first log entry, status and method. An empty pWarning means that no Warning
  // header is expected.
  struct Case {
    const char* pName;
    std::string headers;
    std::string body;
    const char* pResponse;
    const char* pWarning;
  };
  // The called address. The loop row hides it as the second history entry with an index parameter,
  // so the whole list has to be searched.
  const std::string kOwn = "<sip:bob@127.0.0.1>";
  const std::vector<Case> cases = {
      {"unsupported tags", "Require: 100rel, foo\nRequire: bar", PeerSdp(), "420 INVITE", ""},
      {"loop", "P-Forward-History: <sip:x@example.net>, " + kOwn + ";index=1", PeerSdp(),
       "482 INVITE", ""},
      {"replaces of no dialog", "Replaces: nosuch;to-tag=a;from-tag=b", PeerSdp(), "481 INVITE", ""},
      {"foreign language", "", "", "415 INVITE", ""},
      {"undecodable", "", "this is no SDP", "488 INVITE",
       "307 127.0.0.1:5060 \" Session description parameter not understood\""},
  };
  Register(&handler);
  for (const Case& c : cases) {
    T_Qor_SipCall* pCall = nullptr;
    // This row builds the complete INVITE itself to add Content-Language; its header and body
    // columns in the table are not used.
    if (std::string(c.pName) == "foreign language") {
      pCall = fake_call::Incoming();
      std::string all = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK3\nFrom: <sip:carol@127.0.0.1>;tag=f\n"
                        "To: <sip:bob@127.0.0.1>\nCall-ID: lang\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
                        "Contact: <sip:carol@127.0.0.1>\nContent-Type: application/sdp\nContent-Language: de";
      Msg invite(fake_call::Parse("INVITE sip:bob@127.0.0.1 SIP/2.0", all, PeerSdp()));
      Qor_SessionManagerOnIncomingInvite(w.manager, pCall, invite);
    } else {
      pCall = Invite(c.headers, c.body);
    }
    EXPECT_EQ(FirstResponse(pCall), c.pResponse) << c.pName;
    // The empty fallback keeps a row without any response from reading past the sent list; the
    // check before it has then failed already.
    EXPECT_EQ(Header(pCall->sent.empty() ? "" : pCall->sent[0].headers, "Warning"), c.pWarning) << c.pName;
    EXPECT_TRUE(pCall->bDestroyed) << c.pName;
    EXPECT_EQ(Sessions(), 0u) << c.pName;
    EXPECT_EQ(handler.asked, 0) << c.pName;
  }
  // Call 0 belongs to the first row. Its two Require headers are read as one list: 100rel is
  // supported and left out, foo and bar are named in order.
  EXPECT_EQ(Header(fake_call::Calls()[0]->sent[0].headers, "Unsupported"), "foo, bar");
}

// TIMER tests the letter case and the missing space after the comma tests the splitting. Either
// mistake would give 420 before the handler is asked.
TEST_F(Incoming, OptionTagsAreComparedWithoutCaseAndSplitAtCommas) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("Require: TIMER,100rel");
  EXPECT_NE(FirstResponse(pCall), "420 INVITE");
  EXPECT_EQ(handler.asked, 1);
}

// The entry begins with the text of our own URI but goes on with ".example.net". A search for a
// substring would take it for a loop, so the whole URI has to be compared.
TEST_F(Incoming, AHistoryEntryThatOnlyContainsOurUriIsNoLoop) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("P-Forward-History: <sip:bob@127.0.0.1.example.net>");
  EXPECT_NE(FirstResponse(pCall), "482 INVITE");
  EXPECT_EQ(handler.asked, 1);
}

// The INVITE itself is good. With nobody to ask, it gets 480 and the call is given up.
TEST_F(Incoming, WithoutHandlersTheInviteGets480) {
  T_Qor_SipCall* pCall = Invite("");
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"480 INVITE"});
  EXPECT_TRUE(pCall->bDestroyed);
}

TEST_F(Incoming, HandlersWithFiltersAreAskedFirstAndARefusalStatusIsSentAsItIs) {
  // Registered first and without filters, so being asked before the filtered handler would show
  // that registration order had won.
  Handler catchAll;
  catchAll.pWorld = &w;
  catchAll.accept = 0;
  Register(&catchAll);
  handler.accept = 0;
  handler.status = 486;
  T_Qor_Vector hFilters = nullptr;
  Qor_VectorCreate(&hFilters);
  T_Qor_SessionHeaderFilter filter{};
  CoreText name("Accept-Contact"), value("*;+g.3gpp.icsi-ref");
  filter.hName = name.h;
  filter.hValue = value.h;
  Qor_VectorAddItem(hFilters, &filter);
  Register(&handler, hFilters);
  // Destroyed before the first INVITE arrives, so the registration cannot depend on the caller's
  // vector. The two texts stay alive to the end of the test.
  Qor_VectorDestroy(&hFilters);
  // The first occurrence differs; the second one matches.
  T_Qor_SipCall* pCall =
      Invite("Accept-Contact: *;+g.other\nAccept-Contact: *;+G.3GPP.ICSI-REF");
  // The match needs the second Accept-Contact header and a comparison without letter case. The 486
  // then ends the search, so the catch-all is not asked.
  EXPECT_EQ(handler.asked, 1);
  EXPECT_EQ(catchAll.asked, 0);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"486 INVITE"});
  EXPECT_EQ(Header(pCall->sent[0].headers, "Warning"), "");
  // Not matching the filter: only the catch-all is asked, and declines.
  T_Qor_SipCall* pOther = Invite("");
  // This INVITE has no Accept-Contact. The catch-all declines with status 0, which becomes the
  // default 480.
  EXPECT_EQ(catchAll.asked, 1);
  EXPECT_EQ(fake_call::Log(pOther), std::vector<std::string>{"480 INVITE"});
}

// Follows one call from ringing to connected. Accept sends the 200 before it returns, while the
// state becomes Connected only after a delay.
TEST_F(Incoming, AnIetfCallRingsIsAcceptedAndConnectsAfterTheAcceptDelay) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("Supported: replaces");
  T_Qor_HSession h = handler.hSession;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Accepting);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"180 INVITE"});
  EXPECT_TRUE(w.HeardSlot("slot 6"));
  EXPECT_FALSE(w.HeardSlot("slot 1")) << "an incoming session reports no remote party";
  // Taken before Accept, so the measured time includes the whole delay.
  const double start = NowMs();
  ASSERT_EQ(Qor_SessionManagerAccept(h), e_Qor_Status_Success);
  EXPECT_EQ(fake_call::Log(pCall), (std::vector<std::string>{"180 INVITE", "200 INVITE"}));
  EXPECT_NE(pCall->sent[1].body.find("m=audio"), std::string::npos) << "the answer goes in the 200";
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connected; }));
  // At least 124 ms must pass, which rules out that the session connects within Accept itself.
  EXPECT_GE(NowMs() - start, 124.0);
  // The delay ended outside this thread, so the slots and the session's fields are read under the
  // mutex.
  Qor_MutexGuard lock(w.hMutex);
  EXPECT_TRUE(w.HeardSlot("slot 7"));
  EXPECT_EQ(h->eDialogState, e_Qor_SessionDialog_Confirmed);
}

// The owner destroys the new session from inside its alerting report: the
// INVITE handling stops there and sends nothing more.
TEST_F(Incoming, DestroyInsideTheAlertingReportEndsTheSetUpQuietly) {
  Register(&handler);
  // Runs inside the listener's report. Slot 6 is the alerting report; other slots are left alone,
  // since the destroy belongs to that moment.
  w.heard.act = [](T_Qor_HSession h, int slot) {
    if (slot != 6) return;
    T_Qor_HSession hCopy = h;
    Qor_SessionManagerDestroySession(&hCopy);
  };
  T_Qor_SipCall* pCall = Invite("");
  // The 180 went out before the report. Nothing may follow it, not even a final response.
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"180 INVITE"});
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_TRUE(pCall->bDestroyed);
}

// The handler says yes, but its session no longer exists when it returns. The manager has to
// notice this before it goes on, and answers 480.
TEST_F(Incoming, AHandlerThatDestroysTheSessionWhileDecidingRefusesTheInvite) {
  struct Destroyer {
    static T_Qor_Status Decide(T_Qor_UserData, T_Qor_HSession h, T_Qor_UInt8*, T_Qor_UInt8*,
                               T_Qor_UInt8* pbAccept, T_Qor_UInt16*) {
      // The call takes the address of a handle, so it gets a copy and the parameter stays as it
      // was.
      T_Qor_HSession hCopy = h;
      Qor_SessionManagerDestroySession(&hCopy);
      *pbAccept = 1;
      return e_Qor_Status_Success;
    }
  };
  T_Qor_UInt16 id = 0;
  // No user data: this handler keeps no state.
  Qor_SessionManagerRegisterHandler(w.manager, Destroyer::Decide, nullptr, nullptr, 0, nullptr, &id);
  T_Qor_SipCall* pCall = Invite("");
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"480 INVITE"});
  EXPECT_EQ(Sessions(), 0u);
}

// A CANCEL while the call is still ringing gets the INVITE answered with 487 and the session
// disconnected with reason 2.
TEST_F(Incoming, CancelBeforeTheAnswerGets487AndEndsTheSession) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("");
  T_Qor_HSession h = handler.hSession;
  fake_call::State(pCall, e_Qor_SipCallState_CancelReceived);
  EXPECT_EQ(fake_call::Log(pCall).back(), "487 INVITE");
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnected);
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 2"));
  // The SIP call ends after the session has already reported its end. The count below makes sure
  // that this second event gives no second report.
  fake_call::State(pCall, e_Qor_SipCallState_Terminated);
  const std::vector<std::string> slots = w.Slots();
  EXPECT_EQ(std::count(slots.begin(), slots.end(), "slot 13 reason 2"), 1);
}

// An INVITE without SDP: our offer goes in the reliable 183, and the PRACK
// must carry the answer.
TEST_F(Incoming, WithoutAnOfferTheReliable183CarriesOursAndThePrackMustAnswerIt) {
  // The INVITE brings no SDP, so the offer must come from our own media, added by the handler.
  handler.addAudio = true;
  Register(&handler);
  // The empty body replaces the default SDP, and 100rel lets the 183 go reliably, logged as
  // "183r".
  T_Qor_SipCall* pCall = Invite("Supported: 100rel, precondition", "");
  T_Qor_HSession h = handler.hSession;
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fake_call::Log(pCall), std::vector<std::string>{"183r INVITE"});
  EXPECT_NE(pCall->sent[0].body.find("m=audio"), std::string::npos);
  EXPECT_EQ(Header(pCall->sent[0].headers, "Require"), "precondition");
  EXPECT_TRUE(h->bOfferPending);
  // Has no SDP and so leaves our offer unanswered. It gets 400, but the offer stays pending and
  // the next PRACK can still answer it.
  Msg bare(Request("PRACK", "RAck: 1 1 INVITE"));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Prack, bare);
  EXPECT_EQ(fake_call::Log(pCall).back(), "400 PRACK");
  Msg answer(Request("PRACK", "RAck: 1 1 INVITE", PeerSdp("sendrecv", kQosNone)));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Prack, answer);
  // The third entry, after the 183 and the 400.
  EXPECT_EQ(fake_call::Log(pCall)[2], "200 PRACK");
  EXPECT_FALSE(h->bOfferPending);
}

// Brings an incoming call to Connected and starts the test with an empty log and no recorded
// slots. The mutex stays held from the set-up on, so the test drives each event itself.
class Established : public Incoming {
 protected:
  void SetUp() override {
    Incoming::SetUp();
    Register(&handler);
    pCall = Invite("");
    h = handler.hSession;
    ASSERT_NE(h, nullptr);
    Qor_SessionManagerAccept(h);
    // Waits without the lock, because the accept delay has to end elsewhere before the state can
    // change.
    ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connected; }));
    lock = std::make_unique<Qor_MutexGuard>(w.hMutex);
    fake_call::State(pCall, e_Qor_SipCallState_Established);
    pCall->sent.clear();
    w.ClearSlots();
  }
  T_Qor_SipCall* pCall = nullptr;
  T_Qor_HSession h = nullptr;
  // A pointer, so that a test can let go of the mutex early. As a member of the derived class it
  // is destroyed before the base's world, so the mutex is released while it still exists.
  std::unique_ptr<Qor_MutexGuard> lock;
};

// The peer puts us on hold: its sendonly has to be answered with the opposite, recvonly.
TEST_F(Established, AReInviteToSendonlyIsAnsweredRecvonly) {
  Msg reinvite(Request("INVITE", "", PeerSdp("sendonly")));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Invite, reinvite);
  // The change may be put to the owner or answered directly. If slot 9 reported one medium, the
  // test accepts it; both ways must end in the same 200.
  if (w.State(h) == e_Qor_SessionState_RemoteModifying && w.HeardSlot("slot 9 count 1")) {
    T_Qor_SessionMediaDecision decision{0, 8, 1};
    T_Qor_SessionMediaDecision* p = &decision;
    ASSERT_EQ(Qor_SessionManagerAcceptModification(h, &p, 1), e_Qor_Status_Success);
  }
  ASSERT_FALSE(pCall->sent.empty());
  EXPECT_EQ(fake_call::Log(pCall).back(), "200 INVITE");
  EXPECT_NE(pCall->sent.back().body.find("a=recvonly"), std::string::npos) << pCall->sent.back().body;
  // The exchange that the 200 answered is completed by the ACK; the session must be Connected
  // afterwards.
  Msg ack(Request("ACK"));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Ack, ack);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
}

// Encodes the local SDP before and after a broken offer and compares the whole text, so a partial
// change by the failed decoding would show.
TEST_F(Established, AnUndecodableReInviteGets488AndTheAgreedSdpStays) {
  char* pBefore = nullptr;
  T_Qor_UInt16 before = 0;
  Qor_SdpProvider_EncodeLocalSdp(h->hCallInfo->hSdp, 0, &pBefore, &before);
  Msg reinvite(Request("INVITE", "", "v=0\r\nthis is no SDP\r\n"));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Invite, reinvite);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"488 INVITE"});
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  char* pAfter = nullptr;
  T_Qor_UInt16 after = 0;
  Qor_SdpProvider_EncodeLocalSdp(h->hCallInfo->hSdp, 0, &pAfter, &after);
  EXPECT_EQ(std::string(pBefore, before), std::string(pAfter, after));
  // Both texts came from the encoder and are owned by the test.
  Qor_Free(&pBefore);
  Qor_Free(&pAfter);
}

// Refuses a change the peer offers by UPDATE. The 606 goes out at once, but the owner hears of it
// only after the call that refused has returned.
TEST_F(Established, ARefusedUpdateReturnsToConnectedAndReportsLater) {
  Msg update(Request("UPDATE", "", PeerSdp("sendonly")));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Update, update);
  ASSERT_EQ(w.State(h), e_Qor_SessionState_RemoteModifying);
  ASSERT_TRUE(w.HeardSlot("slot 9 count 1"));
  // The same medium and mark as when accepting, with a last value of 0 in place of 1: this refuses
  // the change.
  T_Qor_SessionMediaDecision decision{0, 8, 0};
  T_Qor_SessionMediaDecision* p = &decision;
  ASSERT_EQ(Qor_SessionManagerAcceptModification(h, &p, 1), e_Qor_Status_Success);
  EXPECT_EQ(fake_call::Log(pCall).back(), "606 UPDATE");
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  EXPECT_FALSE(w.HeardSlot("slot 10 11 606")) << "the refusal is reported later";
  // The late report needs the mutex this fixture holds. Each poll below takes it again just long
  // enough to read the slots.
  lock.reset();
  EXPECT_TRUE(WaitUntil([&] {
    Qor_MutexGuard guard(w.hMutex);
    return w.HeardSlot("slot 10 11 606");
  }));
}

// The peer ends the call. The BYE gets its 200, and the end is reported with reason 4, unlike the
// reason 3 of our own disconnect below.
TEST_F(Established, AByeIsAnsweredAndEndsTheSession) {
  Msg bye(Request("BYE"));
  fake_call::Request(pCall, e_Qor_SipCallRequest_Bye, bye);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"200 BYE"});
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 4"));
  EXPECT_EQ(h->eDialogState, e_Qor_SessionDialog_Terminated);
}

// The session stays in Disconnecting until the peer answers our BYE; the end is reported with that
// answer.
TEST_F(Established, DisconnectSendsByeAndItsAnswerEndsTheSession) {
  ASSERT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"BYE"});
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnecting);
  Msg ok(Response("200 OK", "", "", "BYE"));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Bye, ok);
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 3"));
  // The session has ended, so a second disconnect is an illegal state and no further BYE is asked
  // for.
  EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_IllegalState);
}

// The accept delay connects the call while our 200 still waits for its
// ACK, and no INVITE may go before that ACK: a change the owner asks for
// then is taken, sends nothing yet, and a second one is refused meanwhile.
class ChangedBeforeTheAck : public Incoming {
 protected:
  void SetUp() override {
    Incoming::SetUp();
    Register(&handler);
    pCall = Invite("");
    h = handler.hSession;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Qor_SessionManagerAccept(h), e_Qor_Status_Success);
    pCall->iState = e_Qor_SipCallState_Answered;  // as the SIP call is until the ACK
    ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connected; }));
    lock = std::make_unique<Qor_MutexGuard>(w.hMutex);
    // Cleared right before the change, so anything found in the log afterwards was sent by Modify.
    pCall->sent.clear();
    ASSERT_EQ(Qor_SessionManagerModify(h), e_Qor_Status_Success);
    // The first change is still waiting, so this one is refused and cannot replace it.
    EXPECT_EQ(Qor_StatusCode(Qor_SessionManagerModify(h)), e_Qor_Status_IllegalState);
    ASSERT_TRUE(pCall->sent.empty()) << fake_call::Log(pCall)[0];
  }
  // The call is Established before the session sees the ACK, so an INVITE may go while the ACK is
  // being handled.
  void Ack() {
    fake_call::State(pCall, e_Qor_SipCallState_Established);
    Msg ack(Request("ACK"));
    fake_call::Request(pCall, e_Qor_SipCallRequest_Ack, ack);
  }
  T_Qor_SipCall* pCall = nullptr;
  T_Qor_HSession h = nullptr;
  std::unique_ptr<Qor_MutexGuard> lock;
};

// The waiting change starts from the ACK alone: one INVITE goes out without another request by the
// owner.
TEST_F(ChangedBeforeTheAck, GoesWhenTheAckArrives) {
  Ack();
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"INVITE"});
  EXPECT_EQ(w.State(h), e_Qor_SessionState_LocalModifying);
}

// The disconnect overtakes the waiting change. When the ACK comes, the log must hold the BYE and
// no INVITE.
TEST_F(ChangedBeforeTheAck, NeverGoesOnceTheSessionIsEnding) {
  ASSERT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  Ack();
  EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{"BYE"});
}

TEST_F(Incoming, DisconnectInProceedingRefusesTheInviteAt0nce) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("");
  T_Qor_HSession h = handler.hSession;
  Qor_MutexGuard lock(w.hMutex);
  // The INVITE above already went on to Accepting, so the earlier state is put back by hand. The
  // mutex is held while this is done and checked.
  QorSessionSetState(h, e_Qor_SessionState_Proceeding);
  ASSERT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  EXPECT_EQ(fake_call::Log(pCall).back(), "603 INVITE");
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Disconnected);
}

// Tries two status values that are refused and then a redirection, all on the same ringing call.
TEST_F(Incoming, RejectTakesOnlyFinalRefusalsAndAddsTheHistoryToRedirections) {
  Register(&handler);
  T_Qor_SipCall* pCall = Invite("P-Forward-History: <sip:x@example.net>");
  T_Qor_HSession h = handler.hSession;
  // 300 and 700 both lie outside the accepted range. They must leave the session in Accepting, or
  // the 302 below could no longer be sent.
  EXPECT_EQ(Qor_SessionManagerReject(h, 300, nullptr), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SessionManagerReject(h, 700, nullptr), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Accepting);
  ASSERT_EQ(Qor_SessionManagerReject(h, 302, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(fake_call::Log(pCall).back(), "302 INVITE");
  // The entry from the INVITE comes first and our own address is added behind a comma.
  EXPECT_EQ(Header(pCall->sent.back().headers, "P-Forward-History"),
            "<sip:x@example.net>,sip:bob@127.0.0.1");
}

// The continuation after a handler took the INVITE, by the session's flags.
TEST_F(Incoming, TheContinuationTable) {
  // The first four values go in and the last three are expected. An empty pSlot leaves the reports
  // unchecked; it does not demand that there were none.
  struct Row {
    T_Qor_UInt8 reserve, remoteMet, autoAnswer;
    T_Qor_Int32 mode;
    const char* pSent;
    T_Qor_Int32 state;
    const char* pSlot;
  };
  // With both quality flags set the phone rings with 180, or 200 goes out at once under automatic
  // answer. Without the remote side's flag a reliable 183 goes first. The last two rows differ in
  // the mode alone: Rel6 sends the 183, Ietf rings.
  const Row rows[] = {
      {1, 1, 0, e_Qor_SessionMode_Rel6, "180 INVITE", e_Qor_SessionState_Accepting, "slot 6"},
      {1, 1, 1, e_Qor_SessionMode_Rel6, "200 INVITE", e_Qor_SessionState_LocalAccepted, "slot 4"},
      {1, 0, 0, e_Qor_SessionMode_Rel6, "183r INVITE", e_Qor_SessionState_Proceeding, ""},
      {0, 0, 0, e_Qor_SessionMode_Rel6, "183r INVITE", e_Qor_SessionState_Inviting, ""},
      {0, 0, 0, e_Qor_SessionMode_Ietf, "180 INVITE", e_Qor_SessionState_Accepting, "slot 6"},
  };
  Register(&handler);
  for (const Row& r : rows) {
    T_Qor_SipCall* pCall = Invite("");
    T_Qor_HSession h = handler.hSession;
    Qor_MutexGuard lock(w.hMutex);
    // The INVITE has already passed through the continuation once. The state is set back and the
    // log and slots are emptied, so that only the second pass is checked.
    QorSessionSetState(h, e_Qor_SessionState_Inviting);
    pCall->sent.clear();
    w.ClearSlots();
    h->bReserveQos = r.reserve;
    h->bRemoteQosMet = r.remoteMet;
    h->hCallInfo->bAutoAnswer = r.autoAnswer;
    h->eMode = r.mode;
    // Stands for an INVITE that brought an offer we have not answered yet.
    h->bOfferPending = 0;
    h->bAnswerPending = 1;
    ASSERT_EQ(Qor_SessionManagerContinueIncoming(h), e_Qor_Status_Success) << r.pSent;
    EXPECT_EQ(fake_call::Log(pCall), std::vector<std::string>{r.pSent});
    EXPECT_EQ(w.State(h), r.state) << r.pSent;
    if (*r.pSlot != 0) {
      EXPECT_TRUE(w.HeardSlot(r.pSlot)) << r.pSent;
    }
    // Ends this row's session while the lock is still held, so the next INVITE starts without it.
    T_Qor_HSession hDone = h;
    Qor_SessionManagerDestroySession(&hDone);
  }
}

}  // namespace
