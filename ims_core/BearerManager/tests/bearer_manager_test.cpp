// The bearer manager against a fake link component: reservations on
// secondary contexts, updates and releases, the fall-back to the primary
// context, lost contexts and best effort on Wi-Fi.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qor_bearer_neighbours.h"
#include "qor_bearer_private.h"
#include "qor_memory.h"
#include "wait_until.h"

namespace {

constexpr T_Qor_UInt32 kAudio = 1, kVideo = 2, kMessage = 8;
constexpr T_Qor_UInt32 kRecv = 2, kSendRecv = 3;
// Both ids lie below 20, where the fake starts numbering secondary contexts, so an id in a result
// tells which kind of context carried the media.
constexpr T_Qor_UInt16 kPrimaryId = 5, kWiFiId = 9;

// The tests fill this by position: {kAudio, kSendRecv, 64, 0, 0, 0, 4000} means AS 64, no RR or
// RS, transport 0 and port 4000. Reordering the fields would silently change every SDP below.
struct FakeMedia {
  T_Qor_UInt32 kind, direction, as, rr, rs, transport;
  T_Qor_UInt16 port;
};
struct FakeSdp {
  std::vector<FakeMedia> media;
};

// Returns null for an index past the end, which the queries turn into NotFound. The pointer refers
// into the vector and is valid only until media is changed.
const FakeMedia* MediaOf(T_Qor_QosSdpContext h, T_Qor_UInt8 i) {
  const FakeSdp* sdp = static_cast<const FakeSdp*>(h);
  return i < sdp->media.size() ? &sdp->media[i] : nullptr;
}

// Expands to a lambda without captures, which converts to the function pointer the query table
// needs. The cast fits the field to the width of the output.
#define FAKE_QUERY(field, type)                                   \
  [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, type* p) {             \
    const FakeMedia* m = MediaOf(h, i);                           \
    if (m == nullptr) return T_Qor_Status{e_Qor_Status_NotFound}; \
    *p = static_cast<type>(m->field);                             \
    return T_Qor_Status{e_Qor_Status_Success};                    \
  }

// Entries are matched by position. Kind, direction and transport share one signature, so swapping
// them would still compile and only show up as wrong results.
const T_Qor_BearerSdpQueries kSdpQueries = {
    [](T_Qor_QosSdpContext h, T_Qor_UInt8* p) {
      *p = static_cast<T_Qor_UInt8>(static_cast<const FakeSdp*>(h)->media.size());
      return T_Qor_Status{e_Qor_Status_Success};
    },
    FAKE_QUERY(kind, T_Qor_UInt32),
    FAKE_QUERY(direction, T_Qor_UInt32),
    [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt32 modifier, T_Qor_UInt32* p) {
      const FakeMedia* m = MediaOf(h, i);
      // The unnumbered choice that follows maps modifier 1 to AS, 2 to RR and any other value to
      // RS.
      if (m == nullptr) return T_Qor_Status{e_Qor_Status_NotFound};
      *p = modifier == 1 ? m->as : modifier == 2 ? m->rr : m->rs;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    FAKE_QUERY(transport, T_Qor_UInt32),
    FAKE_QUERY(port, T_Qor_UInt16),
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_HString h, T_Qor_Bool* p) {
      *p = 1;
      return Qor_StringAssignAscii(h, "192.0.2.7");
    },
};

// What the fake link component was asked; its answers wait until the test
// hands them over, as the real one's come later on the timer worker.
struct Call {
  // The profile is held by value, so Answer can still grant it after the manager's own request
  // structure is gone. The function and user pointer are what the answer is delivered to.
  std::string what;  // "activate", "modify", "release"
  T_Qor_UInt16 contextId;
  T_Qor_QosParams qos;
  T_Qor_LinkContextResult fn;
  T_Qor_UserData user;
};

// Holds the switches a test sets before Start, the calls waiting for an answer and the listener
// the manager registered. One instance lives in each fixture, so nothing carries over between
// tests.
struct FakeLink {
  T_Qor_Bool secondaryConfigured = 1;
  T_Qor_UInt8 primaryQos = 1;
  // Four rates of 32 and then the traffic class. That is less than the 67 kbit/s the audio line
  // needs, so tests that want the primary to cover it raise the rates first.
  T_Qor_QosParams primary = {32, 32, 32, 32, 4};
  bool refuseAtOnce = false;  // activations at the component's limit
  T_Qor_UInt16 nextId = 20;
  std::vector<Call> calls;
  T_Qor_LinkContextEventFunction eventFn = nullptr;
  T_Qor_UserData eventUser = nullptr;
  bool registered = false;
};
// The operations are plain function pointers without a context argument, so they reach the current
// fixture's link through this pointer. It is valid only between SetUp and TearDown.
FakeLink* g_link = nullptr;

// Makes a handle out of a number: 0x100 for type 0 and 0x101 for type 1. It is non-null for type 0
// as well, and it may only be compared, never dereferenced.
T_Qor_LinkComponent ComponentFor(T_Qor_UInt32 type) {
  return reinterpret_cast<T_Qor_LinkComponent>(static_cast<uintptr_t>(0x100 + type));
}
bool IsWiFi(T_Qor_LinkComponent h) { return h == ComponentFor(1); }

// Filled by position like the SDP queries. Activate, modify and release only record the call and
// return success; the outcome comes later through Answer.
const T_Qor_BearerLinkOps kFakeOps = {
    [](T_Qor_UInt32 type, T_Qor_LinkComponent* ph) {
      *ph = ComponentFor(type);
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [] { return g_link->secondaryConfigured; },
    [](T_Qor_LinkComponent, T_Qor_UInt8* a, T_Qor_UInt8* b, T_Qor_UInt8* c) {
      *a = g_link->primaryQos;
      *b = *c = 1;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent h, T_Qor_UInt16* p) {
      *p = IsWiFi(h) ? kWiFiId : kPrimaryId;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent h, T_Qor_UInt16 id, const T_Qor_QosParams** pp) {
      // Only the cellular primary context has a profile to report; Wi-Fi and the secondary ids get
      // a failure.
      if (IsWiFi(h) || id != kPrimaryId) return T_Qor_Status{e_Qor_Status_UnknownFailure};
      *pp = &g_link->primary;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent, T_Qor_LinkContextResult fn, T_Qor_UserData user, T_Qor_UInt16,
       const T_Qor_QosRequest* pRequest, T_Qor_UInt16* pId) {
      // Returns before an id is assigned or a call recorded, so an activation refused this way has
      // no later answer to hand over.
      if (g_link->refuseAtOnce) return T_Qor_Status{e_Qor_Status_UnknownFailure};
      *pId = g_link->nextId++;
      // The id is given out at once while the activation is still pending, so the manager knows
      // the context before it is granted.
      g_link->calls.push_back({"activate", *pId, *pRequest->pProfile, fn, user});
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent, T_Qor_LinkContextResult fn, T_Qor_UserData user, T_Qor_UInt16 id,
       const T_Qor_QosParams* pQos) {
      g_link->calls.push_back({"modify", id, *pQos, fn, user});
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent, T_Qor_LinkContextResult fn, T_Qor_UserData user, T_Qor_UInt16 id) {
      g_link->calls.push_back({"release", id, {}, fn, user});
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent, const T_Qor_LinkListener* pListener, T_Qor_UserData user,
       T_Qor_UInt16* pId) {
      // Keeps the listener's function and user pointer, so a test can raise context events itself
      // by calling eventFn.
      g_link->eventFn = pListener->pfnContextEvent;
      g_link->eventUser = user;
      g_link->registered = true;
      *pId = 1;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_LinkComponent, T_Qor_UInt16) {
      g_link->registered = false;
      return T_Qor_Status{e_Qor_Status_Success};
    },
};

// Rates are printed as downlink/uplink, so "max 393/9" means 393 down and 9 up.
std::string Show(const T_Qor_QosParams& q) {
  return "class " + std::to_string(q.eTrafficClass) + " max " + std::to_string(q.uiMaxBitRateDl) +
         "/" + std::to_string(q.uiMaxBitRateUl) + " gbr " +
         std::to_string(q.uiGuaranteedBitRateDl) + "/" + std::to_string(q.uiGuaranteedBitRateUl);
}

// Each pair is requested/granted: "bw 67/100 class 4/4" asked for 67 and got a context of 100 in
// the same class.
std::string Show(const T_Qor_QosMediaResult& r) {
  return "media " + std::to_string(r.ucMediaIndex) + " ctx " + std::to_string(r.usContextId) +
         (r.bReserved ? " reserved" : " not reserved") + " bw " +
         std::to_string(r.uiRequestedBandwidth) + "/" + std::to_string(r.uiGrantedBandwidth) +
         " class " + std::to_string(r.eRequestedClass) + "/" + std::to_string(r.eGrantedClass);
}

// The result callback's calls, each as one text; filled on any thread.
struct Outcomes {
  std::mutex lock;
  std::vector<std::string> seen;
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    // Moving out of the vector leaves it empty, so each Take returns only what arrived since the
    // one before. The guard is released after the return value has been built.
    return std::move(seen);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }
};

void OnResult(T_Qor_QosSession, T_Qor_UserData user, const T_Qor_QosMediaResult* pResults,
              T_Qor_UInt8 count, T_Qor_Status status) {
  std::string text = "status " + std::to_string(status);
  for (T_Qor_UInt8 i = 0; i < count; ++i) text += "; " + Show(pResults[i]);
  Outcomes* pOut = static_cast<Outcomes*>(user);
  std::lock_guard<std::mutex> g(pOut->lock);
  pOut->seen.push_back(text);
}

class BearerManager : public ::testing::Test {
 protected:
  void SetUp() override {
    g_link = &link;
    Qor_QosSetLinkOps(&kFakeOps);
    Qor_QosSetSdpQueries(&kSdpQueries);
  }
  void TearDown() override {
    // The session goes before the manager that owns its context, and g_link is cleared last
    // because destroying either may still call the fake operations.
    if (session != nullptr) Qor_QosDestroySession(&session);
    if (manager != nullptr) Qor_QosDestroy(&manager);
    // The manager must have removed its link listener by now; otherwise later events would reach a
    // destroyed object.
    EXPECT_FALSE(link.registered);
    Qor_QosSetLinkOps(nullptr);
    Qor_QosSetSdpQueries(nullptr);
    g_link = nullptr;
  }
  // Kept apart from SetUp so that a test can first change the fake link, for example turn
  // secondary contexts off.
  void Start(T_Qor_UInt32 linkType = e_Qor_QosLinkCellular) {
    ASSERT_EQ(Qor_QosCreate(&manager), e_Qor_Status_Success);
    ASSERT_EQ(Qor_QosCreateSession(manager, &session, linkType), e_Qor_Status_Success);
  }
  T_Qor_Status Reserve(FakeSdp* pSdp, T_Qor_HString token = nullptr) {
    return Qor_QosReserveResources(session, pSdp, OnResult, token, &out);
  }
  // Hands over the oldest outstanding answer: granted as asked, or refused with a cause.
  void Answer(T_Qor_Status status = e_Qor_Status_Success, T_Qor_UInt16 cause = 0) {
    ASSERT_FALSE(link.calls.empty());
    // The call is copied and removed before its callback runs, because the callback may make the
    // manager issue another call. That would grow the vector and invalidate a reference into it.
    const Call call = link.calls.front();
    link.calls.erase(link.calls.begin());
    // A request made without a callback is simply dropped from the queue; there is nobody to tell.
    if (call.fn == nullptr) return;
    const T_Qor_QosParams granted = call.qos;
    // The granted profile travels as an integer holding the address of a local, so the receiver
    // can use it only during this call.
    call.fn(call.user, status, cause, call.contextId, reinterpret_cast<uintptr_t>(&granted));
  }

  FakeLink link;
  FakeSdp amr{{{kAudio, kSendRecv, 64, 0, 0, 0, 4000}}};  // AMR with telephone-event on one line
  T_Qor_BearerManager manager = nullptr;
  T_Qor_QosSession session = nullptr;
  Outcomes out;
};

TEST_F(BearerManager, ReserveUpdateReleaseOnASecondaryContext) {
  Start();
  ASSERT_EQ(Reserve(&amr), e_Qor_Status_Success);
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].what, "activate");
  // 64 plus five percent is 67.2, cut to 67. A send-and-receive line needs the same rate both
  // ways.
  EXPECT_EQ(Show(link.calls[0].qos), "class 4 max 67/67 gbr 67/67");
  // Busy until the answer: a second caller is refused and its callback never replaces the first.
  Outcomes refused;
  // Uses its own Outcomes, so a callback stored by the refused call would show up there and not be
  // confused with the first caller's.
  EXPECT_EQ(Qor_QosReserveResources(session, &amr, OnResult, nullptr, &refused),
            e_Qor_Status_UnknownFailure);
  Answer();
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 20 reserved bw 67/67 class 4/4"});
  EXPECT_TRUE(refused.Take().empty());

  // A higher bandwidth modifies the same context; an unchanged SDP asks nothing.
  ASSERT_EQ(Qor_QosUpdateResources(session, &amr, OnResult, nullptr, &out), e_Qor_Status_Success);
  EXPECT_TRUE(link.calls.empty());
  FakeSdp wider = amr;
  wider.media[0].as = 128;
  ASSERT_EQ(Qor_QosUpdateResources(session, &wider, OnResult, nullptr, &out), e_Qor_Status_Success);
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].what + " " + std::to_string(link.calls[0].contextId), "modify 20");
  EXPECT_EQ(Show(link.calls[0].qos), "class 4 max 134/134 gbr 134/134");
  Answer();
  // Take returns everything since the last one, so the single entry also shows that the update
  // with the unchanged SDP reported nothing.
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 20 reserved bw 134/134 class 4/4"});

  // Release gives the context back; its own deactivation is not a loss.
  int lost = 0;
  T_Qor_UInt16 id = 0;
  const T_Qor_QosListener listener = {
      [](T_Qor_UserData u, T_Qor_UInt16) { ++*static_cast<int*>(u); }};
  ASSERT_EQ(Qor_QosAddListener(session, &listener, &lost, &id), e_Qor_Status_Success);
  ASSERT_EQ(Qor_QosReleaseResources(session), e_Qor_Status_Success);
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].what + " " + std::to_string(link.calls[0].contextId), "release 20");
  // Raised while the release is still unanswered, the moment at which the manager could mistake
  // its own deactivation for a loss.
  link.eventFn(link.eventUser, 20, 0, e_Qor_LinkContextEvent_Deactivated, 0);
  EXPECT_EQ(lost, 0);
  // A context being released carries nothing new: the same SDP needs a new one.
  ASSERT_EQ(Reserve(&amr), e_Qor_Status_Success);
  ASSERT_EQ(link.calls.size(), 2u);
  EXPECT_EQ(link.calls[1].what + " " + std::to_string(link.calls[1].contextId), "activate 21");
  // Answers go out oldest first: this one completes the release of 20 and the next the activation
  // of 21. Only the activation produces a result.
  Answer();
  Answer();
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 21 reserved bw 67/67 class 4/4"});
}

// One row of the table: how the secondary is refused, whether the primary may step in, and the
// link calls and reports expected from that.
struct RefusalCase {
  const char* name;
  bool atOnce;  // the component's limit, rather than a refusing rule
  T_Qor_UInt8 primaryQos;
  std::vector<std::string> calls;  // what the link component is asked
  std::vector<std::string> results;
};

class SecondaryRefused : public BearerManager, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SecondaryRefused, FallsBackToThePrimaryContextOrFails) {
  const RefusalCase& c = GetParam();
  link.refuseAtOnce = c.atOnce;
  link.primaryQos = c.primaryQos;
  link.primary = {100, 100, 100, 100, 4};  // covers 67 kbit/s conversational
  Start();
  const T_Qor_Status status = Reserve(&amr);
  std::vector<std::string> calls;
  // Refuses each call until none is left, including any that a refusal triggers, so the collected
  // names show whether the manager retried.
  while (!link.calls.empty()) {
    calls.push_back(link.calls.front().what);
    Answer(e_Qor_Status_NetworkError, 26);
  }
  EXPECT_EQ(calls, c.calls);
  // With the fall-back allowed, Reserve succeeds and the result may arrive on another thread,
  // hence the wait. Without it, a refusal at the limit is returned directly and no callback
  // follows, while a refusal by rule comes later as "status 11".
  if (c.primaryQos == 1) {
    EXPECT_EQ(status, e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return out.Count() == c.results.size(); }));
  } else if (c.atOnce) {
    EXPECT_EQ(status, e_Qor_Status_NotSupported);
  }
  EXPECT_EQ(out.Take(), c.results);
  // A refused context was never there: releasing asks nothing of the link.
  EXPECT_EQ(Qor_QosReleaseResources(session), e_Qor_Status_Success);
  EXPECT_TRUE(link.calls.empty());
}

// In the two fall-back rows the result names context 5, the primary, with 67 asked and 100
// granted. The last row expects neither a link call nor a report.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondaryRefused,
    ::testing::Values(
        RefusalCase{"RuleRefuses",
                    false,
                    1,
                    {"activate"},
                    {"status 10; media 0 ctx 5 reserved bw 67/100 class 4/4"}},
        RefusalCase{
            "AtTheLimit", true, 1, {}, {"status 10; media 0 ctx 5 reserved bw 67/100 class 4/4"}},
        RefusalCase{"RuleRefusesWithoutPrimaryQos", false, 0, {"activate"}, {"status 11"}},
        RefusalCase{"AtTheLimitWithoutPrimaryQos", true, 0, {}, {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(BearerManager, TwoMediaReportOnceAfterTheSecondAnswer) {
  Start();
  // Streaming first: a conversational media looks in its own list only.
  FakeSdp two{{{kVideo, kRecv, 384, 0, 0, 0, 4002}, {kAudio, kSendRecv, 64, 0, 0, 0, 4000}}};
  ASSERT_EQ(Reserve(&two), e_Qor_Status_Success);
  // Both activations are outstanding together: the second media does not wait for the answer to
  // the first.
  ASSERT_EQ(link.calls.size(), 2u);
  EXPECT_EQ(link.calls[1].what, "activate");
  Answer();
  // One of two answers is in, so nothing may be reported yet; the callback covers the whole SDP at
  // once.
  EXPECT_EQ(out.Count(), 0u);
  Answer();
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 20 reserved bw 393/393 class 3/3; "
                                     "media 1 ctx 21 reserved bw 67/67 class 4/4"});
}

TEST_F(BearerManager, WithoutSecondariesThePrimaryContextIsModifiedOnce) {
  link.secondaryConfigured = 0;
  Start();
  FakeSdp two{{{kAudio, kSendRecv, 64, 0, 0, 0, 4000}, {kAudio, kSendRecv, 40, 0, 0, 0, 4002}}};
  ASSERT_EQ(Reserve(&two), e_Qor_Status_Success);
  // The second line needs 40 plus five percent, 42, which fits in the 67 asked for the first, so
  // one modification serves both. Each media then reports the shared grant of 67.
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].what + " " + std::to_string(link.calls[0].contextId), "modify 5");
  EXPECT_EQ(Show(link.calls[0].qos), "class 4 max 67/67 gbr 67/67");
  Answer();
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 5 reserved bw 67/67 class 4/4; "
                                     "media 1 ctx 5 reserved bw 42/67 class 4/4"});
}

TEST_F(BearerManager, ARefusedModificationReportsElevenWithoutResults) {
  Start();
  ASSERT_EQ(Reserve(&amr), e_Qor_Status_Success);
  Answer();
  // Discards the report of the reservation, so the check at the end sees only the outcome of the
  // update.
  out.Take();
  FakeSdp wider = amr;
  wider.media[0].as = 128;
  ASSERT_EQ(Qor_QosUpdateResources(session, &wider, OnResult, nullptr, &out), e_Qor_Status_Success);
  Answer(e_Qor_Status_NetworkError, 0);  // refused on another's behalf: asked once more
  // The first refusal with cause 0 leads to exactly one new request, already queued when Answer
  // returns. The second refusal ends the attempt.
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].what, "modify");
  Answer(e_Qor_Status_NetworkError, 0);
  EXPECT_EQ(out.Take(), std::vector<std::string>{"status 11"});
  EXPECT_TRUE(link.calls.empty());
}

TEST_F(BearerManager, ALostContextTellsTheListenersOnceAndUnbindsItsMedia) {
  Start();
  ASSERT_EQ(Reserve(&amr), e_Qor_Status_Success);
  Answer();
  out.Take();
  struct Seen {
    T_Qor_QosSession session;
    std::vector<T_Qor_UInt16> ids;
    // Set by the helper thread started in the listener, and read by the test after that thread has
    // been joined.
    bool lockFree = false;
  } seen{session, {}, false};
  const T_Qor_QosListener listener = {[](T_Qor_UserData u, T_Qor_UInt16 id) {
    Seen* pSeen = static_cast<Seen*>(u);
    pSeen->ids.push_back(id);
    // Another thread gets the manager's lock: the listener runs without it.
    std::thread other([pSeen] {
      // If the manager held its lock during the listener, this call would block and the join after
      // it would never return, so a regression shows as a hang rather than a failed check.
      pSeen->lockFree = Qor_QosReleaseResources(pSeen->session) == e_Qor_Status_Success;
    });
    other.join();
  }};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_QosAddListener(session, &listener, &seen, &id), e_Qor_Status_Success);
  // Events of other kinds, other links and unknown contexts change nothing.
  link.eventFn(link.eventUser, 20, 0, e_Qor_LinkContextEvent_Modified, 0);
  // The argument after the context id is the link type; 1 is Wi-Fi, so the event does not concern
  // this cellular session although the id matches.
  link.eventFn(link.eventUser, 20, 1, e_Qor_LinkContextEvent_Deactivated, 2);
  link.eventFn(link.eventUser, 77, 0, e_Qor_LinkContextEvent_Deactivated, 2);
  EXPECT_TRUE(seen.ids.empty());
  // Losing coverage releases the context with cause 0: still a loss.
  link.eventFn(link.eventUser, 20, 0, e_Qor_LinkContextEvent_Deactivated, 0);
  // The repeated event finds no media bound to context 20 any more, so the list of ids keeps a
  // single entry.
  link.eventFn(link.eventUser, 20, 0, e_Qor_LinkContextEvent_Deactivated, 2);
  EXPECT_EQ(seen.ids, std::vector<T_Qor_UInt16>{20});
  EXPECT_TRUE(seen.lockFree);
  EXPECT_TRUE(link.calls.empty());  // an unbound media releases nothing

  T_Qor_QosMediaStatus* pStatus = nullptr;
  T_Qor_UInt8 count = 0;
  ASSERT_EQ(Qor_QosCheckResources(session, &amr, 0, nullptr, &pStatus, &count),
            e_Qor_Status_Success);
  // The check still lists the media, now as unavailable. The status array is allocated by the call
  // and has to be given back with Qor_Free.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(pStatus[0].bAvailable, 0);
  Qor_Free(&pStatus);
  EXPECT_EQ(Qor_QosRemoveListener(session, id), e_Qor_Status_Success);
}

TEST_F(BearerManager, WiFiAnswersBestEffortTwentyMillisecondsLater) {
  Start(e_Qor_QosLinkWiFi);
  FakeSdp sdp{{{kAudio, kSendRecv, 64, 2000, 1500, 0, 4000},
               {kVideo, kRecv, 384, 0, 0, 0, 4002},
               {kMessage, kSendRecv, 0, 0, 0, 2, 4004}}};
  T_Qor_QosMediaStatus* pStatus = nullptr;
  T_Qor_UInt8 count = 0;
  ASSERT_EQ(Qor_QosCheckResources(session, &sdp, 1, nullptr, &pStatus, &count),
            e_Qor_Status_Success);
  ASSERT_EQ(count, 3);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    // Each flag is 0 or 1, so a sum of 2 means that both are set.
    EXPECT_EQ(pStatus[i].bAvailable + pStatus[i].bAttached, 2);
    EXPECT_EQ(pStatus[i].bQosRequired, 0);
    EXPECT_EQ(pStatus[i].usContextId, kWiFiId);
  }
  // On Wi-Fi the RR and RS values are what raises the rate: 2000 and 1500 bit/s add 3.5 to 64,
  // which is cut to 67. The video line has neither and stays at 384.
  EXPECT_EQ(pStatus[0].uiBandwidth, 67u);
  EXPECT_EQ(pStatus[0].eTrafficClass, 4);
  EXPECT_EQ(pStatus[1].eTrafficClass, 3);
  EXPECT_EQ(pStatus[2].eTrafficClass, 1);
  Qor_Free(&pStatus);

  const double asked = NowMs();
  ASSERT_EQ(Reserve(&sdp), e_Qor_Status_Success);
  // The report must not come from inside the Reserve call; it is delivered later, from another
  // thread.
  EXPECT_EQ(out.Count(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return out.Count() == 1; }));
  EXPECT_GE(NowMs() - asked, 20.0);
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 9 reserved bw 67/67 class 4/4; "
                                     "media 1 ctx 9 reserved bw 384/384 class 3/3; "
                                     "media 2 ctx 9 reserved bw 0/0 class 1/1"});
  // Best effort on Wi-Fi reserves nothing, so the link component is never asked to activate or
  // modify a context.
  EXPECT_TRUE(link.calls.empty());
  EXPECT_EQ(Qor_QosReleaseResources(session), e_Qor_Status_Success);
}

TEST_F(BearerManager, ADeliveryForADestroyedSessionIsDropped) {
  Start(e_Qor_QosLinkWiFi);
  ASSERT_EQ(Reserve(&amr), e_Qor_Status_Success);
  // Destroyed while its delayed answer is still pending. Both sessions report into the same
  // Outcomes, so a delivery for the first would be counted too.
  ASSERT_EQ(Qor_QosDestroySession(&session), e_Qor_Status_Success);
  T_Qor_QosSession other = nullptr;
  ASSERT_EQ(Qor_QosCreateSession(manager, &other, e_Qor_QosLinkWiFi), e_Qor_Status_Success);
  ASSERT_EQ(Qor_QosReserveResources(other, &amr, OnResult, nullptr, &out), e_Qor_Status_Success);
  // The first session's answer would fall due before the second's, so once the second has arrived
  // a stray one would normally be there as well.
  ASSERT_TRUE(WaitUntil([&] { return out.Count() == 1; }));
  EXPECT_EQ(out.Take().size(), 1u);  // the second session's only
  Qor_QosDestroySession(&other);
}

TEST_F(BearerManager, AMediaLeftWithoutBearerReportsNothingGranted) {
  Start();
  T_Qor_HString token = nullptr;
  ASSERT_EQ(Qor_StringCreateFromAscii("pmai", &token), e_Qor_Status_Success);
  // The reservation carries the token, and the update below passes the same one, so the bearer
  // made here counts as the session's own for that token.
  ASSERT_EQ(Reserve(&amr, token), e_Qor_Status_Success);
  Answer();
  out.Take();
  // A second audio line that the session's own token bearer covers stays
  // unbound; a receive-only video line needs a context of its own.
  FakeSdp more = amr;
  more.media.push_back({kAudio, kSendRecv, 64, 0, 0, 0, 4002});
  more.media.push_back({kVideo, kRecv, 384, 0, 0, 0, 4004});
  ASSERT_EQ(Qor_QosUpdateResources(session, &more, OnResult, token, &out), e_Qor_Status_Success);
  // Three media but one call: the first keeps context 20, the second audio line asks for nothing,
  // and only the video line needs an activation.
  ASSERT_EQ(link.calls.size(), 1u);
  // For a receive-only line the downlink is 384 plus 2.5 percent, 393.6, and the uplink is that
  // 2.5 percent alone, 9.6, both cut to whole numbers.
  EXPECT_EQ(Show(link.calls[0].qos), "class 3 max 393/9 gbr 393/9");
  Answer();
  // The unbound line still has its entry, with context 0 and nothing granted, so the results keep
  // one element for each media in SDP order.
  EXPECT_EQ(out.Take(),
            std::vector<std::string>{"status 10; media 0 ctx 20 reserved bw 67/67 class 4/4; "
                                     "media 1 ctx 0 not reserved bw 67/0 class 4/0; "
                                     "media 2 ctx 21 reserved bw 393/393 class 3/3"});
  Qor_StringDestroy(&token);
}

TEST_F(BearerManager, CreationAndArgumentErrors) {
  EXPECT_EQ(Qor_QosCreate(nullptr), e_Qor_Status_NullPointer);
  Start();
  T_Qor_BearerManager second = nullptr;
  // Only one manager may exist at a time, so a second create fails while the fixture's own is
  // alive.
  EXPECT_EQ(Qor_QosCreate(&second), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_QosCreateSession(manager, nullptr, 0), e_Qor_Status_NullPointer);
  EXPECT_EQ(Reserve(nullptr), e_Qor_Status_InvalidHandle);
  T_Qor_UInt16 id = 0;
  // A listener without a function is accepted, as the last registration shows; the error just
  // below comes from the missing id output.
  const T_Qor_QosListener listener = {nullptr};
  EXPECT_EQ(Qor_QosAddListener(session, &listener, nullptr, nullptr), e_Qor_Status_NullPointer);
  FakeSdp none;
  EXPECT_EQ(Reserve(&none), e_Qor_Status_Success);  // nothing to reserve, nothing reported
  EXPECT_TRUE(link.calls.empty());
  EXPECT_EQ(Qor_QosAddListener(session, &listener, nullptr, &id), e_Qor_Status_Success);
  EXPECT_NE(id, 0);
}

TEST(BearerNeighbours, FillsTheControllersCreateAndDestroy) {
  // Starts with every entry null, so a pointer set by the fill function can be told from one it
  // left alone.
  T_Qor_ServiceManagerNeighbours n = {};
  Qor_QosFillNeighbours(&n);
  EXPECT_NE(n.pfnBearerManagerCreate, nullptr);
  EXPECT_NE(n.pfnBearerManagerDestroy, nullptr);
  EXPECT_EQ(n.pfnSdpProviderCreate, nullptr);  // the others stay as they were
  // There is nothing to compare here: the check is that a null table is tolerated and the call
  // returns.
  Qor_QosFillNeighbours(nullptr);
}

}  // namespace
