// The register events on a fake kit and a fake clock: every event the kit
// reports (3 to 10) in each REGISTER the client can have running (initial,
// refresh, de-REGISTER) gives the owner exactly the outcome the table says,
// once, and leaves the client in the state the table says; the refresh is
// armed at the expected delay; the expiry timer locks like the others; bad
// input to the client's operations gets a clear status.
#include <thread>

#include "reg_client_world.h"

namespace {

using namespace reg_client_test;

// ---- The fake kit: records what the client asks of it. -------------------------
struct FakeKit {
  int sends = 0;
  int releases = 0;
  T_Qor_UInt32 lastExpires = 0;
  x_IFX_SIP_Message* pLast = nullptr;  // what "last response" answers
  x_IFX_SIP_RegClientId next = 1;
};
FakeKit g_kit;

int FakeCreate(void*, x_IFX_SIP_RegClientId* puiClient) {
  *puiClient = g_kit.next++;
  return 0;
}
int FakeBind(x_IFX_SIP_RegClientId, T_Qor_UInt8, T_Qor_UInt8) { return 0; }
int FakeNextHop(x_IFX_SIP_RegClientId, const char*, T_Qor_UInt16, T_Qor_UInt16, T_Qor_UInt8) {
  return 0;
}
int FakeSend(x_IFX_SIP_RegClientId, x_IFX_SIP_Message* pMsg, T_Qor_UInt32 uiExpires, const char*,
             const char*, T_Qor_UInt32) {
  IFX_SIP_MsgRelease(&pMsg);
  ++g_kit.sends;
  g_kit.lastExpires = uiExpires;
  return 0;
}
int FakeLast(x_IFX_SIP_RegClientId, x_IFX_SIP_Message** ppCopy) {
  return g_kit.pLast != nullptr ? IFX_SIP_MsgCopy(g_kit.pLast, ppCopy) : -1;
}
int FakeRelease(x_IFX_SIP_RegClientId) {
  ++g_kit.releases;
  return 0;
}
const T_Qor_SipRegKitOps kFakeKit{FakeCreate, FakeBind, FakeNextHop,
                                  FakeSend,   FakeLast, FakeRelease};

// ---- The fake clock: the one timer the client has armed, fired by the test. ----
struct FakeClock {
  T_Qor_TimerCallback callback = nullptr;
  T_Qor_UserData user = nullptr;
  T_Qor_UInt32 ms = 0;
};
FakeClock g_clock;

T_Qor_Status FakeStart(T_Qor_Timer, T_Qor_TimerCallback callback, T_Qor_UserData user,
                       T_Qor_UInt32 ms) {
  g_clock = {callback, user, ms};
  return e_Qor_Status_Success;
}
T_Qor_Status FakeStop(T_Qor_Timer) {
  g_clock = {};
  return e_Qor_Status_Success;
}
void Fire() {
  FakeClock armed = g_clock;
  g_clock = {};
  ASSERT_NE(armed.callback, nullptr) << "no timer armed";
  armed.callback(armed.user, e_Qor_Status_Success);
}

// What a registrar answers; the client's own binding stands for "OURS".
x_IFX_SIP_Message* Response(const std::string& text, const std::string& contact) {
  std::string wire = text;
  for (size_t at = wire.find("OURS"); at != std::string::npos; at = wire.find("OURS"))
    wire.replace(at, 4, contact);
  // Our URI but for the port's last digit.
  const std::string lookalike = contact.substr(1, contact.size() - 3);
  for (size_t at = wire.find("LOOKALIKE"); at != std::string::npos; at = wire.find("LOOKALIKE"))
    wire.replace(at, 9, lookalike);
  wire = "SIP/2.0 " + wire +
         "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
         "To: <sip:a@b>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  if (IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size())) != 0)
    IFX_SIP_MsgRelease(&pMsg);
  return pMsg;
}

constexpr const char* kOk = "200 OK\r\nContact: OURS;expires=3600\r\n";
constexpr const char* kOkHeaderAndBinding =
    "200 OK\r\nExpires: 3600\r\nContact: OURS;expires=60\r\n";
// Another UA's binding whose text is part of ours: only a URI comparison tells them apart.
constexpr const char* kOkLookalikeFirst =
    "200 OK\r\nContact: LOOKALIKE;expires=10\r\nContact: OURS;expires=60\r\n";
constexpr const char* kChallenge = "401 Unauthorized\r\n";
constexpr const char* kProxyChallenge = "407 Proxy Authentication Required\r\n";
constexpr const char* kRedirect = "302 Moved\r\n";
constexpr const char* kServerError = "500 Oops\r\n";
constexpr const char* kTooBrief = "423 Interval Too Brief\r\nMin-Expires: 1800\r\n";
constexpr const char* kForbidden = "403 Forbidden\r\n";

enum RunningKind { kInitial = 1, kRefresh = 2, kDeregister = 3 };

struct Row {
  RunningKind running;
  T_Qor_Int32 event;
  const char* response;  // null: the event comes without one
  // Expected: the outcome ('-' none), the new REGISTERs sent, the state and expiry after.
  char from;
  T_Qor_Status status;
  T_Qor_UInt16 code;
  int sends;
  T_Qor_Int32 state;
  T_Qor_Int32 expires;
};

constexpr T_Qor_Int32 kReg = e_Qor_SipRegClient_Registered,
                      kEnded = e_Qor_SipRegClient_EndedLocally,
                      kNot = e_Qor_SipRegClient_NotRegistered,
                      kGone = e_Qor_SipRegClient_Terminated;
constexpr T_Qor_Status kOkStatus = e_Qor_Status_Success, kFail = e_Qor_Status_UnknownFailure;

const Row kRows[] = {
    // The initial REGISTER: its completion hears the outcome.
    {kInitial, 3, kProxyChallenge, '-', 0, 0, 1, kNot, 3600},
    {kInitial, 4, kChallenge, '-', 0, 0, 1, kNot, 3600},
    {kInitial, 5, kOk, 'd', kOkStatus, 200, 0, kReg, 3600},
    {kInitial, 5, kOkHeaderAndBinding, 'd', kOkStatus, 200, 0, kReg, 60},
    {kInitial, 5, kOkLookalikeFirst, 'd', kOkStatus, 200, 0, kReg, 60},
    {kInitial, 6, kOk, '-', 0, 0, 0, kNot, 3600},
    {kInitial, 7, kRedirect, 'd', kFail, 302, 0, kEnded, 3600},
    {kInitial, 8, nullptr, 'd', kFail, 0, 0, kEnded, 3600},
    {kInitial, 9, kServerError, 'd', kFail, 500, 0, kEnded, 3600},
    {kInitial, 9, kTooBrief, 'd', kFail, 423, 0, kNot, 1800},
    {kInitial, 9, kForbidden, '-', 0, 0, 1, kNot, 3600},
    {kInitial, 9, nullptr, 'd', kFail, 65535, 0, kEnded, 3600},
    {kInitial, 10, nullptr, 'd', e_Qor_Status_DnsFailure, 0, 0, kEnded, 3600},
    // A refresh the client sent by itself: the listener hears the outcome.
    {kRefresh, 4, kChallenge, '-', 0, 0, 1, kReg, 3600},
    {kRefresh, 5, kOk, 'l', kOkStatus, 200, 0, kReg, 3600},
    {kRefresh, 7, kRedirect, 'l', kFail, 302, 0, kEnded, 3600},
    {kRefresh, 8, nullptr, 'l', kFail, 0, 0, kEnded, 3600},
    {kRefresh, 9, kServerError, 'l', kFail, 500, 0, kEnded, 3600},
    {kRefresh, 9, kTooBrief, 'l', kFail, 423, 0, kReg, 1800},
    {kRefresh, 9, kForbidden, '-', 0, 0, 1, kReg, 3600},
    {kRefresh, 10, nullptr, 'l', e_Qor_Status_DnsFailure, 0, 0, kEnded, 3600},
    // The de-REGISTER: its own completion hears the outcome.
    {kDeregister, 4, kChallenge, '-', 0, 0, 1, kReg, 0},
    {kDeregister, 5, kOk, 'd', kOkStatus, 200, 0, kGone, 0},
    {kDeregister, 7, kRedirect, 'd', kFail, 302, 0, kEnded, 0},
    {kDeregister, 8, nullptr, 'd', kFail, 0, 0, kEnded, 0},
    {kDeregister, 9, kForbidden, 'd', kFail, 403, 0, kEnded, 0},
    {kDeregister, 10, nullptr, 'd', e_Qor_Status_DnsFailure, 0, 0, kEnded, 0},
};

class RegisterEvents : public RegClientWorld, public ::testing::WithParamInterface<Row> {
 protected:
  explicit RegisterEvents(const char* pAuthType = "DIGEST") : RegClientWorld("YES", pAuthType) {}
  void SetUp() override {
    RegClientWorld::SetUp();
    Qor_SipRegClientUseKit(&kFakeKit);
    env_.pfnTimerStart = FakeStart;
    env_.pfnTimerStop = FakeStop;
    g_clock = {};
    g_kit.sends = g_kit.releases = 0;
  }
  void TearDown() override {
    IFX_SIP_MsgRelease(&g_kit.pLast);
    RegClientWorld::TearDown();
  }
  std::string OurBinding(T_Qor_HSipRegClient hClient) {
    T_Qor_HString hUri = nullptr;
    Qor_SipRegClientGetContactUri(hClient, &hUri);
    return controller_test::Take(&hUri);
  }
  // Hands one event to the client as the adapter's callbacks do (the
  // ServiceManager mutex held), with its response kept as the kit's last.
  void Event(T_Qor_HSipRegClient hClient, T_Qor_Int32 iEvent, const char* pResponse) {
    IFX_SIP_MsgRelease(&g_kit.pLast);
    if (pResponse != nullptr) g_kit.pLast = Response(pResponse, OurBinding(hClient));
    ASSERT_TRUE(pResponse == nullptr || g_kit.pLast != nullptr) << pResponse;
    Qor_MutexGuard guard(Qor_SipRegClientManagerMutex());
    T_Qor_SipRegEventRecord xRecord{hClient, iEvent, g_kit.pLast, hClient->uiKitClient};
    Qor_SipRegClientProcessResponse(&xRecord);
  }
  // A client with the given REGISTER running, and its owner's reports so far cleared.
  T_Qor_HSipRegClient& WithRunning(RunningKind running, Owner& owner) {
    T_Qor_HSipRegClient& hClient = NewClient(3600);
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
    if (running != kInitial) {
      Event(hClient, e_Qor_SipRegEvent_Ok, kOk);
      if (running == kRefresh)
        Fire();
      else
        EXPECT_EQ(e_Qor_Status_Success,
                  Qor_SipRegClientSendDeregister(hClient, Owner::OnDone, &owner));
    }
    std::lock_guard<std::mutex> guard(owner.lock);
    owner.outcomes.clear();
    owner.states.clear();
    return hClient;
  }
};

TEST_P(RegisterEvents, EachEventGivesItsOutcomeOnceAndItsState) {
  const Row& row = GetParam();
  Owner& owner = NewOwner();
  owner.destroyOnEnd = nullptr;
  T_Qor_HSipRegClient& hClient = WithRunning(row.running, owner);
  const int sendsBefore = g_kit.sends;
  Event(hClient, row.event, row.response);
  const std::string label = "running " + std::to_string(row.running) + ", event " +
                            std::to_string(row.event) + ", " +
                            (row.response != nullptr ? row.response : "no response");
  std::lock_guard<std::mutex> guard(owner.lock);
  if (row.from == '-') {
    EXPECT_TRUE(owner.outcomes.empty()) << label;
  } else {
    ASSERT_EQ(owner.outcomes.size(), 1u) << label;
    EXPECT_EQ(owner.outcomes[0].from, row.from) << label;
    EXPECT_EQ(owner.outcomes[0].status, row.status) << label;
    EXPECT_EQ(owner.outcomes[0].code, row.code) << label;
  }
  EXPECT_EQ(g_kit.sends - sendsBefore, row.sends) << label;
  T_Qor_Int32 iState = -1, iExpires = -1;
  Qor_SipRegClientGetState(hClient, &iState);
  Qor_SipRegClientGetExpires(hClient, &iExpires);
  EXPECT_EQ(iState, row.state) << label;
  EXPECT_EQ(iExpires, row.expires) << label;
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterEvents, ::testing::ValuesIn(kRows));

using RegisterClock = RegisterEvents;

TEST_F(RegisterClock, TheRefreshIsArmedAtHalfOrTenMinutesBeforeTheGrantedExpiry) {
  struct Case {
    const char* grant;
    T_Qor_UInt32 delayMs;
  };
  // An IMS line: E - 600 above 1200 s, else E / 2.
  const Case cases[] = {{"200 OK\r\nContact: OURS;expires=3600\r\n", 3000000},
                        {"200 OK\r\nContact: OURS;expires=1201\r\n", 601000},
                        {"200 OK\r\nContact: OURS;expires=1200\r\n", 600000},
                        {"200 OK\r\nContact: OURS;expires=1\r\n", 1000}};
  for (const Case& c : cases) {
    Owner& owner = NewOwner();
    T_Qor_HSipRegClient& hClient = NewClient(3600);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
    Event(hClient, e_Qor_SipRegEvent_Ok, c.grant);
    EXPECT_EQ(g_clock.ms, c.delayMs) << c.grant;
  }
  EXPECT_EQ(Qor_SipRegClientRefreshDelay(3600, true), 1800) << "an IETF line: E / 2";
}

// The owner declines the refresh: the registration lapses when its time is
// up, reported from the timer worker with the client locked like in every
// other timer callback.
TEST_F(RegisterClock, ADeclinedRefreshLapsesAtTheExpiryUnderTheClientsLock) {
  Owner& owner = NewOwner();
  owner.refreshAnswer = 0;
  T_Qor_HSipRegClient& hClient = NewClient(3600);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  Event(hClient, e_Qor_SipRegEvent_Ok, kOk);
  Fire();  // the refresh time: declined
  EXPECT_EQ(g_clock.ms, 600000u) << "the time left after the refresh";
  EXPECT_EQ(g_kit.sends, 1);
  owner.destroyOnEnd = &hClient;
  Fire();  // the expiry
  EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_Terminated, 1));
  EXPECT_TRUE(owner.managerHeldAtEnd) << "the expiry reported without the client's lock";
  EXPECT_EQ(hClient, nullptr) << "the owner destroyed the client in its callback";
}

// A client whose REGISTER still runs when the adapter stops (its owner had
// not yet destroyed it) goes with the adapter, and its kit client with it.
TEST_F(RegisterClock, AClientWhoseRegisterStillRunsGoesWhenTheAdapterStops) {
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(3600);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  ASSERT_TRUE(line_->Stop());
  EXPECT_EQ(g_kit.releases, 1) << "left behind when the adapter stopped";
  hClient = nullptr;  // freed with the adapter
}

TEST_F(RegisterClock, BadArgumentsAndWrongStatesGetAClearStatus) {
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(3600);
  Text empty(""), identity("sip:alice@ostrel.test");
  EXPECT_EQ(Qor_SipRegClientCreate(nullptr, adapter_), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SipRegClientSetLineId(hClient, 255), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SipRegClientPrepare(hClient, identity.h, nullptr, identity.h),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SipRegClientPrepare(hClient, identity.h, identity.h, empty.h),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_SipRegClientSetExpires(hClient, -1), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SipRegClientSendDeregister(hClient, Owner::OnDone, &owner),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipRegClientReRegister(hClient, Owner::OnDone, &owner, nullptr),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipRegClientRestartRefresh(hClient, 60), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SipRegClientRestartRefresh(nullptr, 60), e_Qor_Status_InvalidHandle);
  // An event without a response where one is needed, and one for another kit client.
  Event(hClient, e_Qor_SipRegEvent_Ok, nullptr);
  T_Qor_SipRegEventRecord xStale{hClient, e_Qor_SipRegEvent_Failure, nullptr, 999999};
  Qor_SipRegClientProcessResponse(&xStale);
  Qor_SipRegClientProcessResponse(nullptr);
  EXPECT_TRUE(owner.outcomes.empty());
  T_Qor_Int32 iState = -1;
  Qor_SipRegClientGetState(hClient, &iState);
  EXPECT_EQ(iState, e_Qor_SipRegClient_NotRegistered);
  // Link down: nothing is sent.
  env_.pfnIsLinkDown = [](T_Qor_HSipAdapter, T_Qor_Bool* pbDown) {
    *pbDown = 1;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  EXPECT_EQ(Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, nullptr),
            e_Qor_Status_NetworkError);
  EXPECT_EQ(g_kit.sends, 0);
}

TEST_F(RegisterClock, TheContactValueCarriesTheParametersInEffectAndTheAdapterFindsIt) {
  Owner& owner = NewOwner();
  T_Qor_HSipRegClient& hClient = NewClient(3600);
  Text params("+g.oma.sip-im;audio"), suffix(";audio;video"), identity("sip:alice@ostrel.test"),
      stranger("sip:bob@ostrel.test");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRegClientSetContactParams(hClient, params.h));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRegClientSetContactSuffix(hClient, suffix.h));
  T_Qor_HString hContact = nullptr;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterGetRegContactParams(adapter_, identity.h, &hContact));
  const std::string contact = controller_test::Take(&hContact);
  EXPECT_EQ(contact.rfind(OurBinding(hClient) + ";+g.oma.sip-im", 0), 0u) << contact;
  EXPECT_NE(contact.find("video"), std::string::npos) << contact;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterGetRegContactParams(adapter_, stranger.h, &hContact));
  EXPECT_EQ(hContact, nullptr);
  T_Qor_SipAuthContext hAuth = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetRegIdentityData(adapter_, identity.h, &hAuth));
  EXPECT_NE(hAuth, nullptr);
}

}  // namespace

namespace {

bool g_linkDown = false;
T_Qor_Status LinkState(T_Qor_HSipAdapter, T_Qor_Bool* pbDown) {
  *pbDown = g_linkDown ? 1 : 0;
  return e_Qor_Status_Success;
}

// Refresh time with the link down: the refresh waits in the adapter's
// link-wait list until the registration's time is up; a link back by then
// lets it go, a link still down ends the registration.
TEST_F(RegisterClock, ARefreshWaitsForTheLinkUntilTheRegistrationsTimeIsUp) {
  env_.pfnIsLinkDown = LinkState;
  for (bool bBackInTime : {true, false}) {
    Owner& owner = NewOwner();
    T_Qor_HSipRegClient& hClient = NewClient(3600);
    g_linkDown = false;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
    Event(hClient, e_Qor_SipRegEvent_Ok, "200 OK\r\nContact: OURS;expires=2\r\n");
    const int sendsBefore = g_kit.sends;
    g_linkDown = true;
    Fire();  // the refresh time: 1 s left, waited for in the list
    EXPECT_EQ(g_kit.sends, sendsBefore);
    g_linkDown = !bBackInTime;
    if (bBackInTime) {
      for (int i = 0; i < 300 && g_kit.sends == sendsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(g_kit.sends, sendsBefore + 1) << "the refresh went once the link was back";
    } else {
      EXPECT_TRUE(owner.WaitState(e_Qor_SipRegClient_EndedLocally, 5));
      std::vector<Outcome> outcomes = owner.WaitOutcomes(2, 1);
      ASSERT_EQ(outcomes.size(), 2u);
      EXPECT_EQ(outcomes[1].from, 'l');
      EXPECT_EQ(outcomes[1].status, e_Qor_Status_UnknownFailure);
      EXPECT_EQ(outcomes[1].code, 0);
      EXPECT_EQ(g_kit.sends, sendsBefore);
    }
  }
}

}  // namespace

namespace {

// An early-IMS line: no credentials at all, and a registration needs the
// P-Associated-URI identities even from a Rel5 server.
class EarlyImsLine : public RegisterEvents {
 protected:
  EarlyImsLine() : RegisterEvents("EARLY") {}
};

TEST_F(EarlyImsLine, RegistersWithoutCredentialsOnlyWithItsAssociatedIdentities) {
  for (bool bIdentities : {true, false}) {
    Owner& owner = NewOwner();
    T_Qor_HSipRegClient& hClient = NewClient(3600);
    T_Qor_Int32 iType = -1;
    Qor_SipRegClientGetAuthType(hClient, &iType);
    EXPECT_EQ(iType, 3);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipRegClientSendRegister(hClient, Owner::OnDone, &owner, owner.Listener()));
    Event(hClient, e_Qor_SipRegEvent_Ok,
          bIdentities ? "200 OK\r\nContact: OURS;expires=600\r\n"
                        "P-Associated-URI: <sip:alice@ostrel.test>, <tel:+15551234>\r\n"
                      : "200 OK\r\nContact: OURS;expires=600\r\n");
    std::vector<Outcome> outcomes = owner.WaitOutcomes(1, 1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, bIdentities ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure);
    if (bIdentities) {
      EXPECT_EQ(outcomes[0].identities,
                (std::vector<std::string>{"sip:alice@ostrel.test", "tel:+15551234"}));
    }
    T_Qor_Int32 iState = -1;
    Qor_SipRegClientGetState(hClient, &iState);
    EXPECT_EQ(iState,
              bIdentities ? e_Qor_SipRegClient_Registered : e_Qor_SipRegClient_EndedLocally);
  }
}

}  // namespace
