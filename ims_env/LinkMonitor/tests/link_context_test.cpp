// Packet-data contexts on a cellular link with coverage (a veth pair in the
// test's namespaces) and on the Wi-Fi link: reference counts and limits,
// secondary contexts, the rules of sample parameter files, context events,
// and results that come at once on the timer worker thread.
#include "busy_timer_worker.h"
#include "link_test_support.h"
#include "qor_file.h"
#include "temp_dir.h"

namespace {

// The fixture keeps one cellular component with two recorders: m_events hears the component's
// listener calls and m_results is the user pointer of context operations. Keeping them apart lets
// a test wait for an exact number of results whatever events arrive.
class LinkContext : public LinkNamespaceTest {
 protected:
  void CellularUp(const std::string& params = "") {
    AddLink("ostc0", "ostp0", "10.9.0.1/24");
    Reopen(params);
  }

  // A new monitor with the parameter file, heard by fresh recorders.
  void Reopen(const std::string& params) {
    // The old monitor goes before its recorder: a result still pending holds m_results.get() as
    // its user pointer and could otherwise be delivered to a freed object.
    Qor_LinkMonitorDestroy(&m_monitor);
    m_results = std::make_unique<LinkRecorder>();
    CreateMonitor(params);
    m_cellular = Component(e_Qor_LinkType_Cellular);
    // A fatal assertion returns from this function alone, and the framework allows it only in
    // functions returning void. The helpers below that return a value use EXPECT instead.
    ASSERT_EQ(1u, Coverage(e_Qor_LinkType_Cellular));
    m_events = &Listen(e_Qor_LinkType_Cellular);
  }

  // Activates a primary context for the access point name and waits for its result.
  T_Qor_UInt16 Primary(const char* apn) {
    T_Qor_HString hApn = nullptr;
    Qor_StringCreateFromAscii(apn, &hApn);
    T_Qor_UInt16 id = 0;
    // Counted before the call, because the result comes on another thread and may arrive before
    // the activation returns.
    const size_t before = m_results->Calls(LinkCall::kResult).size();
    // The context key is 2 in each call, so the access point name alone decides whether an
    // existing context is reused.
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_LinkComponentActivateContext(m_cellular, nullptr, LinkRecorder::OnResult,
                                               m_results.get(), hApn, 0, 2, &id));
    Qor_StringDestroy(&hApn);
    EXPECT_TRUE(m_results->WaitFor(LinkCall::kResult, before + 1));
    return id;
  }

  // Does not wait for the result, so callers add it to the count they wait for. The local copy is
  // needed because a request holds a pointer to non-const QoS.
  T_Qor_Status Secondary(T_Qor_UInt16 primary, const T_Qor_QosParams& qos, T_Qor_UInt16* pId) {
    T_Qor_QosParams requested = qos;
    const T_Qor_QosRequest request = {&requested, nullptr, nullptr};
    return Qor_LinkComponentActivateSecondaryContext(m_cellular, LinkRecorder::OnResult,
                                                     m_results.get(), primary, &request, pId);
  }

  // Without bWithResult no result function is passed, so the release leaves the number of recorded
  // results unchanged.
  T_Qor_Status Release(T_Qor_UInt16 id, bool bWithResult = false) {
    return Qor_LinkComponentReleaseContext(
        m_cellular, bWithResult ? LinkRecorder::OnResult : nullptr, m_results.get(), id);
  }

  T_Qor_UInt32 State(T_Qor_UInt16 id) {
    // 99 is no context state, so an output left unwritten cannot pass for one. An unknown id is a
    // success with state 0, which is how the tests see that a context has gone.
    T_Qor_UInt32 state = 99;
    EXPECT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetContextInfo(m_cellular, id, &state));
    return state;
  }

  // The context events so far as (event, id, cause), once the timer worker
  // has run a timer due after every notification posted until now: it
  // serves timers in the order they fall due.
  std::vector<std::tuple<T_Qor_UInt32, T_Qor_UInt16, T_Qor_UInt16>> EventsSettled() {
    ProbeTimerThread(50);
    std::vector<std::tuple<T_Qor_UInt32, T_Qor_UInt16, T_Qor_UInt16>> out;
    for (const LinkCall& c : m_events->Calls(LinkCall::kContextEvent))
      out.emplace_back(c.value, c.contextId, c.cause);
    return out;
  }

  T_Qor_LinkComponent m_cellular = nullptr;
  LinkRecorder* m_events = nullptr;
  // Created here as well as in Reopen because the Wi-Fi test uses the recorder without calling
  // Reopen.
  std::unique_ptr<LinkRecorder> m_results = std::make_unique<LinkRecorder>();
};

using Event = std::tuple<T_Qor_UInt32, T_Qor_UInt16, T_Qor_UInt16>;
// The four rates differ, so two swapped fields would show in a comparison. kStreaming differs in
// the traffic class alone, which makes the class decide whether a mapping applies.
constexpr T_Qor_QosParams kConversational = {200, 100, 60, 40, e_Qor_TrafficClass_Conversational};
constexpr T_Qor_QosParams kStreaming = {200, 100, 60, 40, e_Qor_TrafficClass_Streaming};

TEST_F(LinkContext, ResultsComeOnTheTimerWorkerWithoutWaiting) {
  CellularUp();
  T_Qor_UInt16 id = 0;
  const double calledAt = NowMs();
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentActivateDefaultContext(
                                      m_cellular, LinkRecorder::OnResult, m_results.get(), &id));
  ASSERT_TRUE(m_results->WaitFor(LinkCall::kResult, 1));
  const LinkCall result = m_results->Calls(LinkCall::kResult)[0];
  EXPECT_EQ(m_workerThread, result.threadId);
  // There is no upper bound on the delay, so a loaded machine cannot fail the test.
  EXPECT_GE(result.atMs, calledAt);
  EXPECT_EQ(e_Qor_Status_Success, result.value);
  EXPECT_EQ(id, result.contextId);
  // For a primary activation the last word of the result is the link type, not a QoS pointer.
  EXPECT_EQ(e_Qor_LinkType_Cellular, result.extra);
  // The state is already active here, since the timer callback completes the state change before
  // it calls the result function.
  EXPECT_EQ(e_Qor_ContextState_Active, State(id));
  T_Qor_UInt16 active = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetActiveContext(m_cellular, &active));
  EXPECT_EQ(id, active);
  const T_Qor_QosParams* pQos = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetContextQos(m_cellular, id, &pQos));
  // The activation carries no request, so the context has the default QoS of 128 and class 4.
  EXPECT_EQ(128u, pQos->uiMaxBitRateDl);
  EXPECT_EQ(4u, pQos->eTrafficClass);
}

TEST_F(LinkContext, OneAccessPointSharesAContextUntilItsLastRelease) {
  CellularUp();
  const T_Qor_UInt16 first = Primary("ims");
  // The same key and name give the same id and add a second reference, so two releases are needed
  // below.
  EXPECT_EQ(first, Primary("ims"));
  // The built-in limit is one primary context.
  T_Qor_HString hOther = nullptr;
  Qor_StringCreateFromAscii("internet", &hOther);
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(
      e_Qor_Status_UnknownFailure,
      Qor_LinkComponentActivateContext(m_cellular, nullptr, nullptr, nullptr, hOther, 0, 2, &id));
  Qor_StringDestroy(&hOther);

  ASSERT_EQ(e_Qor_Status_Success, Release(first, true));
  // The first release takes the count from two to one, and the context stays active.
  EXPECT_EQ(e_Qor_ContextState_Active, State(first));
  ASSERT_EQ(e_Qor_Status_Success, Release(first, true));
  EXPECT_EQ(0u, State(first));
  EXPECT_EQ(e_Qor_Status_NotFound, Release(first));
  EXPECT_EQ(e_Qor_Status_NotFound,
            Qor_LinkComponentModifyContext(m_cellular, nullptr, nullptr, first, nullptr));
  // Two releases succeeded but one event was posted, for the release that ended the context.
  EXPECT_EQ((std::vector<Event>{{5, first, 0}}), EventsSettled());
  // Two activations and two releases with a result function make four results; index 3 is the
  // final release. The failed calls passed no function.
  ASSERT_TRUE(m_results->WaitFor(LinkCall::kResult, 4));
  const LinkCall released = m_results->Calls(LinkCall::kResult)[3];
  EXPECT_EQ(e_Qor_Status_Success, released.value);
  EXPECT_EQ(first, released.contextId);
}

TEST_F(LinkContext, SecondariesStopAtTheirLimitAndGoWithTheirPrimary) {
  CellularUp();
  const T_Qor_UInt16 primary = Primary("ims");
  T_Qor_UInt16 ids[4] = {};
  for (T_Qor_UInt16& id : ids)
    ASSERT_EQ(e_Qor_Status_Success, Secondary(primary, kConversational, &id));
  T_Qor_UInt16 fifth = 0;
  // The built-in limit is four secondary contexts. This refusal comes from the call itself and
  // adds no result, so one primary and four secondaries make the five awaited next.
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Secondary(primary, kConversational, &fifth));
  ASSERT_TRUE(m_results->WaitFor(LinkCall::kResult, 5));
  EXPECT_EQ(e_Qor_ContextState_Active, State(ids[0]));
  // Releasing two makes room under the limit, so the refusal of the orphan below can come only
  // from its parent id, which names a live secondary.
  ASSERT_EQ(e_Qor_Status_Success, Release(ids[0]));
  ASSERT_EQ(e_Qor_Status_Success, Release(ids[1]));
  // A secondary under an id that is no primary is refused.
  T_Qor_UInt16 orphan = 0;
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Secondary(ids[2], kConversational, &orphan));

  ASSERT_EQ(e_Qor_Status_Success, Release(primary, true));
  EXPECT_EQ(0u, State(ids[2]));
  // Contexts released by their own call report cause 0, and the two that go with the primary
  // report cause 2. Those secondaries are announced before their primary.
  EXPECT_EQ((std::vector<Event>{
                {5, ids[0], 0}, {5, ids[1], 0}, {5, ids[2], 2}, {5, ids[3], 2}, {5, primary, 0}}),
            EventsSettled());
}

// Rules of sample parameter files applied by real context operations.
struct RuleCase {
  // The text of the parameter file, not its path; an empty text sets no rule.
  const char* file;
  bool bModify;  // else a secondary activation
  T_Qor_QosParams request;
  T_Qor_Status status;  // of the result
  T_Qor_UInt16 cause;
  // In struct order: maximum downlink, maximum uplink, guaranteed downlink, guaranteed uplink,
  // class.
  T_Qor_QosParams granted;  // checked when the status is 10
};

TEST_F(LinkContext, SampleParameterFilesDecideTheGrantedQos) {
  // Worked values: profile 7 lists 64|32|64|32 with both downlink rates first, giving {64, 64, 32,
  // 32}. A streaming request finds no mapping in a rule for the conversational class and gets the
  // default 128 rates with class 4, not its own. The scaling rule halves the maximum downlink
  // rate, 200 * 50 / 100 = 100, and leaves the other three at 100 percent.
  const RuleCase cases[] = {
      {"", false, kStreaming, e_Qor_Status_Success, 0, kStreaming},
      {"Rule|0|Secondary|Activation|33\n",
       false,
       kConversational,
       e_Qor_Status_NetworkError,
       33,
       {}},
      {"Profile|7|Conversational|64|32|64|32\nRule|2|Secondary|Activation|Conversational|7\n",
       false,
       kConversational,
       e_Qor_Status_Success,
       0,
       {64, 64, 32, 32, 4}},
      {"Profile|7|Conversational|64|32|64|32\nRule|2|Secondary|Activation|Conversational|7\n",
       false,
       kStreaming,
       e_Qor_Status_Success,
       0,
       {128, 128, 128, 128, 4}},
      {"Rule|1|Primary|Modification|50|100|100|100\n",
       true,
       kConversational,
       e_Qor_Status_Success,
       0,
       {100, 100, 60, 40, 4}},
      {"Rule|0|Primary|Modification|26\n",
       true,
       kConversational,
       e_Qor_Status_NetworkError,
       26,
       {}},
  };
  // The link is added once and stays up for the whole loop; a case replaces the monitor alone, so
  // that its parameter text is read afresh.
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.file);
    Reopen(c.file);
    const T_Qor_UInt16 primary = Primary("ims");
    T_Qor_UInt16 id = primary;
    if (c.bModify) {
      T_Qor_QosParams requested = c.request;
      // With the worker free, the result could turn Modifying back into Active before the state is
      // read. The block must end before the wait for the result, which needs the worker again.
      BusyTimerWorker busy;  // the result waits while the state is read
      ASSERT_EQ(e_Qor_Status_Success,
                Qor_LinkComponentModifyContext(m_cellular, LinkRecorder::OnResult, m_results.get(),
                                               primary, &requested));
      EXPECT_EQ(e_Qor_ContextState_Modifying, State(primary));
    } else {
      // The call succeeds even where the rule refuses: the refusal and its cause arrive with the
      // result.
      ASSERT_EQ(e_Qor_Status_Success, Secondary(primary, c.request, &id));
    }
    // The first result belongs to the primary activation, so the one under test is at index 1.
    ASSERT_TRUE(m_results->WaitFor(LinkCall::kResult, 2));
    const LinkCall result = m_results->Calls(LinkCall::kResult)[1];
    EXPECT_EQ(c.status, result.value);
    EXPECT_EQ(c.cause, result.cause);
    EXPECT_EQ(id, result.contextId);
    if (c.status != e_Qor_Status_Success) {
      EXPECT_EQ(c.bModify ? e_Qor_ContextState_Active : 0u,
                State(id));  // a refused secondary never existed
      // A refused operation passes no QoS pointer, so there is nothing to compare.
      continue;
    }
    EXPECT_EQ(c.granted.uiMaxBitRateDl, result.qos.uiMaxBitRateDl);
    EXPECT_EQ(c.granted.uiMaxBitRateUl, result.qos.uiMaxBitRateUl);
    EXPECT_EQ(c.granted.uiGuaranteedBitRateDl, result.qos.uiGuaranteedBitRateDl);
    EXPECT_EQ(c.granted.uiGuaranteedBitRateUl, result.qos.uiGuaranteedBitRateUl);
    EXPECT_EQ(c.granted.eTrafficClass, result.qos.eTrafficClass);
    if (c.bModify) {
      // Accepted, then completed after the result.
      EXPECT_EQ((std::vector<Event>{{4, primary, 0}, {2, primary, 0}}), EventsSettled());
    }
  }
}

TEST_F(LinkContext, LosingCoverageReleasesEveryContextWithItsEvents) {
  // The built-in limit of one would refuse the second access point name.
  CellularUp("Max_PrimaryPDPCtxt|3\n");
  const T_Qor_UInt16 shared = Primary("ims");
  // A second reference to the shared context: losing coverage must end it regardless of the count,
  // with one event.
  Primary("ims");
  const T_Qor_UInt16 other = Primary("internet");
  T_Qor_UInt16 secondary = 0;
  ASSERT_EQ(e_Qor_Status_Success, Secondary(other, kConversational, &secondary));
  // Taking one end of a veth pair down removes the carrier from the other, which the monitor sees
  // as lost coverage.
  ASSERT_TRUE(Ip({"link", "set", "ostp0", "down"}));
  ASSERT_TRUE(m_events->WaitFor(LinkCall::kCoverage, 1));
  // These events follow from the link change and may not be posted yet, so the test waits for
  // their number; EventsSettled covers only what was posted before it is called.
  ASSERT_TRUE(m_events->WaitFor(LinkCall::kContextEvent, 3));
  std::vector<Event> events;
  for (const LinkCall& c : m_events->Calls(LinkCall::kContextEvent))
    events.emplace_back(c.value, c.contextId, c.cause);
  // Contexts go primary by primary, and a secondary comes just before its own primary with cause
  // 2.
  EXPECT_EQ((std::vector<Event>{{5, shared, 0}, {5, secondary, 2}, {5, other, 0}}), events);
  EXPECT_EQ(0u, State(shared));
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(e_Qor_Status_NoCoverage,
            Qor_LinkComponentActivateDefaultContext(m_cellular, nullptr, nullptr, &id));
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkComponentGetActiveContext(m_cellular, &id));
}

TEST_F(LinkContext, TheWiFiLinkHasOneSharedPseudoContext) {
  AddLink("wlost0", "wlostp0", "10.8.0.1/24");
  CreateMonitor();
  T_Qor_LinkComponent wifi = Component(e_Qor_LinkType_WiFi);
  m_events = &Listen(e_Qor_LinkType_WiFi);
  T_Qor_UInt16 first = 0, second = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentActivateDefaultContext(
                                      wifi, LinkRecorder::OnResult, m_results.get(), &first));
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentActivateDefaultContext(
                                      wifi, LinkRecorder::OnResult, m_results.get(), &second));
  // The second activation adds a reference to the same pseudo-context, yet both calls get a result
  // of their own.
  EXPECT_EQ(first, second);
  ASSERT_TRUE(m_results->WaitFor(LinkCall::kResult, 2));
  EXPECT_EQ(e_Qor_LinkType_WiFi, m_results->Calls(LinkCall::kResult)[0].extra);
  T_Qor_UInt32 state = 0;
  Qor_LinkComponentGetContextInfo(wifi, first, &state);
  EXPECT_EQ(e_Qor_ContextState_Active, state);
  const T_Qor_QosParams* pQos = nullptr;
  // The pseudo-context has no QoS, so reading or modifying one and adding a secondary are refused
  // at the call.
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkComponentGetContextQos(wifi, first, &pQos));
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_LinkComponentModifyContext(wifi, nullptr, nullptr, first, &kConversational));
  T_Qor_QosParams qos = kConversational;
  const T_Qor_QosRequest request = {&qos, nullptr, nullptr};
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkComponentActivateSecondaryContext(
                                             wifi, nullptr, nullptr, first, &request, &id));

  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentReleaseContext(wifi, nullptr, nullptr, first));
  // One reference is left after the first release; the second one ends the context and posts the
  // event awaited below.
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetActiveContext(wifi, &id));
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentReleaseContext(wifi, nullptr, nullptr, first));
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkComponentGetActiveContext(wifi, &id));
  ASSERT_TRUE(m_events->WaitFor(LinkCall::kContextEvent, 1));
  EXPECT_EQ(first, m_events->Calls(LinkCall::kContextEvent)[0].contextId);
}

TEST_F(LinkContext, FiltersAndAuthorisationAreCopiedAndFreedWithTheContext) {
  CellularUp();
  const T_Qor_UInt16 primary = Primary("ims");
  T_Qor_QosPacketFilter filter{};
  filter.ucFilterByte = 3;
  filter.ucProtocol = 17;
  Qor_StringCreateFromAscii("192.0.2.9", &filter.hRemoteAddress);
  T_Qor_QosFlowId flow = {1, 2};
  T_Qor_QosAuthorization authorization{};
  Qor_StringCreateFromAscii("token", &authorization.hToken);
  Qor_VectorCreate(&authorization.hFlowIds);
  Qor_VectorAddItem(authorization.hFlowIds, &flow);
  T_Qor_QosParams qos = kConversational;
  T_Qor_QosRequest request = {&qos, nullptr, &authorization};
  Qor_VectorCreate(&request.hPacketFilters);
  Qor_VectorAddItem(request.hPacketFilters, &filter);
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentActivateSecondaryContext(
                                      m_cellular, nullptr, nullptr, primary, &request, &id));
  // The caller's request goes at once; the context keeps its own copies.
  Qor_StringDestroy(&filter.hRemoteAddress);
  Qor_StringDestroy(&authorization.hToken);
  Qor_VectorDestroy(&authorization.hFlowIds);
  Qor_VectorDestroy(&request.hPacketFilters);
  // No result function was passed, so the state is polled instead of waiting on a recorder.
  EXPECT_TRUE(WaitUntil([&] { return State(id) == e_Qor_ContextState_Active; }));
  // Releasing the primary takes the secondary along, and with it the copied filter and
  // authorisation.
  EXPECT_EQ(e_Qor_Status_Success, Release(primary));
}

TEST_F(LinkContext, AResultStillPendingAtDestroyNeverArrives) {
  CellularUp();
  BusyTimerWorker busy;
  // The worker must be held before the activation, or the result could be delivered before the
  // destroy.
  ASSERT_TRUE(busy.Held());
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentActivateDefaultContext(
                                      m_cellular, LinkRecorder::OnResult, m_results.get(), &id));
  // The destroy waits for a running callback only. This one has not started, so the call returns
  // while the worker is still held.
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkMonitorDestroy(&m_monitor));
  busy.Release();
  // The worker serves timers in the order they fall due: a timer due after
  // the result's would run after it.
  ProbeTimerThread(60);
  EXPECT_TRUE(m_results->Calls(LinkCall::kResult).empty());
}

}  // namespace

namespace {

// The monitor reads "linkcomponent_params.txt" in the configuration folder,
// or beside the program while none is set. No other test of this program
// uses that file, so it may write one there.
TEST_F(LinkContext, TheParameterFileOfTheConfigurationFolderSetsTheLimits) {
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  TempDir folder;
  // The pass without a folder comes last, so the folder setting does not stay behind for later
  // tests.
  for (const bool bFolderSet : {true, false}) {
    SCOPED_TRACE(bFolderSet ? "folder set" : "beside the program");
    ASSERT_EQ(Qor_FileSetFolders(bFolderSet ? folder.Path().c_str() : nullptr, nullptr, nullptr),
              e_Qor_Status_Success);
    T_Qor_HString hDirectory = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_FileGetConfigurationDirectory(&hDirectory));
    char directory[4096] = "";
    Qor_StringConvertStringToAsciiQuiet(hDirectory, directory);
    Qor_StringDestroy(&hDirectory);
    const std::string path = std::string(directory) + "linkcomponent_params.txt";
    if (bFolderSet) {
      EXPECT_EQ(path, folder.File("linkcomponent_params.txt"));
    }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // monitor reads it.
    std::ofstream(path) << "Max_PrimaryPDPCtxt|2\n";
    Qor_LinkMonitorDestroy(&m_monitor);
    const T_Qor_Status created = Qor_LinkMonitorCreate(&m_monitor);
    // Removed before the status is checked, because a failed assertion would leave the file in
    // place for other tests. The monitor has read its limits by then.
    std::filesystem::remove(path);
    ASSERT_EQ(e_Qor_Status_Success, created);
    m_cellular = Component(e_Qor_LinkType_Cellular);
    const T_Qor_UInt16 ims = Primary("ims");
    // With the built-in limit of one the second activation would already fail inside Primary; two
    // different ids show that the file's limit of 2 was used.
    EXPECT_NE(ims, Primary("internet"));
  }
}

}  // namespace

namespace {

// Written on the timer worker and read by the test thread, hence atomic.
std::atomic<bool> g_delivering{false};

// A result function still running when the monitor is destroyed.
void SlowResult(T_Qor_UserData, T_Qor_Status, T_Qor_UInt16, T_Qor_UInt16, uintptr_t) {
  // Set before the sleep, so that the destroy starts while this function is still running.
  g_delivering = true;
  Qor_Sleep(50);
}

TEST_F(LinkContext, DestroyWaitsForAResultBeingDelivered) {
  CellularUp();
  const T_Qor_UInt16 primary = Primary("ims");
  // A modification posts its completion event after the result function
  // returns: the component must still exist then.
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentModifyContext(m_cellular, SlowResult, nullptr,
                                                                 primary, &kConversational));
  ASSERT_TRUE(WaitUntil([] { return g_delivering.load(); }));
  // The timer callback still uses the component after SlowResult returns: it posts the Modified
  // event and locks the mutex. The destroy has emptied the pending list by then, so the callback
  // leaves the result alone and the destroy frees it.
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkMonitorDestroy(&m_monitor));
}

}  // namespace
