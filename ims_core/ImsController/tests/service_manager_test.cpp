// The ServiceManager record and its interfaces: one manager per process,
// handle checks, flags and completion slots, listeners, folded states and
// the service-provider interface.
#include <gtest/gtest.h>

#include "controller_world.h"
#include "qor_service_manager_private.h"

using namespace controller_test;

namespace {

const std::string kConfig = PuidListEntry({"sip:alice@ims.example.net"});

// Stands in for a caller waiting on a request. It counts its calls, so that a second or an
// unwanted one shows up, and keeps the last status.
struct Completion {
  int calls = 0;
  T_Qor_Status status = 0;
  static void On(T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Completion*>(user);
    ++self->calls;
    self->status = status;
  }
};

}  // namespace

// Asks for the handle before, during and after the life of a manager. The inner block destroys the
// world before the last question.
TEST(ServiceManagerRecord, OneManagerPerProcessAndItsHandleChecks) {
  T_Qor_ServiceManager h = nullptr;
  EXPECT_EQ(e_Qor_Status_NotInitialized, Qor_StatusCode(Qor_ServiceManagerGetHandle(&h)));
  {
    World w(kConfig);
    ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
    T_Qor_ServiceManager second = nullptr;
    // While one manager exists another cannot be created. Tests therefore keep their worlds one
    // after the other.
    EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Qor_ServiceManagerCreate(&second)));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetHandle(&h));
    EXPECT_EQ(w.manager, h);
    EXPECT_EQ(e_Qor_Status_NullPointer, Qor_StatusCode(Qor_ServiceManagerGetHandle(nullptr)));

    T_Qor_ComponentHandle out = nullptr;
    // The address of an unrelated local variable. It is not null, so it is refused only if the
    // handle check looks at what the pointer leads to.
    auto* foreign = reinterpret_cast<T_Qor_ServiceManager>(&out);
    EXPECT_EQ(e_Qor_Status_InvalidHandle,
              Qor_StatusCode(Qor_ServiceManagerGetSipAdapter(nullptr, &out)));
    // The accessors do not agree on a null manager: the SIP adapter one answers InvalidHandle and
    // this one NullPointer. Callers should not rely on a single code.
    EXPECT_EQ(e_Qor_Status_NullPointer,
              Qor_StatusCode(Qor_ServiceManagerGetMSManager(nullptr, &out)));
    EXPECT_EQ(e_Qor_Status_InvalidHandle,
              Qor_StatusCode(Qor_ServiceManagerGetSipAdapter(foreign, &out)));
    EXPECT_EQ(e_Qor_Status_NullPointer,
              Qor_StatusCode(Qor_ServiceManagerGetSipAdapter(h, nullptr)));
    // A component that was never set has its own answer, distinct from a bad handle or a missing
    // output pointer.
    EXPECT_EQ(e_Qor_Status_NotInitialized, Qor_StatusCode(Qor_ServiceManagerGetAvm(h, &out)));
    T_Qor_ConfigurationProvider hConfig = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetConfigurationProvider(h, &hConfig));
    EXPECT_NE(nullptr, hConfig);
    T_Qor_ConfigurationStore hStore = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetConfigurationStore(h, &hStore));
    EXPECT_NE(nullptr, hStore);
    T_Qor_Int32 state = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetState(h, &state));
    // Without a provider to enable the start-up leaves the line Offline.
    EXPECT_EQ(e_Qor_LineState_Offline, state);
    EXPECT_EQ(e_Qor_LineCause_StartUp, h->cause);
  }
  // Destroying the manager gives its place free again, which is what lets the next test create its
  // own.
  EXPECT_EQ(e_Qor_Status_NotInitialized, Qor_StatusCode(Qor_ServiceManagerGetHandle(&h)));
}

// Both masks may name the same bit. After the first call the flags are 0x8031. The second adds
// 0x110, giving 0x8131, and then takes away 0x11, which leaves 0x8120. Bit 0x10 was in both masks
// and ends up cleared.
TEST(ServiceManagerRecord, ClearMaskWinsOverSetMask) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_UInt32 flags = 0;
  Qor_ServiceManagerSetFlags(w.manager, 0x8030 | 0x1, 0);
  Qor_ServiceManagerSetFlags(w.manager, 0x100 | 0x10, 0x10 | 0x1);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetFlags(w.manager, &flags));
  EXPECT_EQ(0x8020u | 0x100u, flags);
}

// The request's caller must not hear of its end while one of three flags is set, unless the
// completion is forced with a last argument of 1.
TEST(ServiceManagerRecord, RequestCompletionIsHeldBackWhileDisableOrDestroyIsPending) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  Completion done;
  // Each flag is tried alone, so the test fails if any one of them stops holding the completion
  // back.
  const T_Qor_UInt32 holdBack[] = {0x10, 0x20, 0x8000};
  for (T_Qor_UInt32 flag : holdBack) {
    Qor_ServiceManagerSetCompletion(h, e_Qor_CompletionSlot_Request, Completion::On, &done, 36);
    Qor_ServiceManagerSetFlags(h, flag, 0);
    Qor_ServiceManagerCompleteRequest(h, 0);
    EXPECT_EQ(0, done.calls) << flag;
    // Clearing the flag does not fire the completion that was held back. The count is still 0 when
    // the next round checks it.
    Qor_ServiceManagerSetFlags(h, 0, flag);
  }
  Qor_ServiceManagerSetFlags(h, 0x8000, 0);
  Qor_ServiceManagerCompleteRequest(h, 1);  // forced through
  EXPECT_EQ(1, done.calls);
  // The status handed over is the 36 given when the slot was filled, not a value from the
  // completing call.
  EXPECT_EQ(36u, done.status);
  // A slot fires once. Without emptying it, a second completion would reach a caller who has
  // already been answered.
  Qor_ServiceManagerCompleteRequest(h, 1);  // the slot was emptied
  EXPECT_EQ(1, done.calls);
  // The flags are clear again before the next slot is tried, so the last check shows a normal
  // completion, not one that passes a hold.
  Qor_ServiceManagerSetFlags(h, 0, 0x8000);

  Qor_ServiceManagerSetCompletion(h, e_Qor_CompletionSlot_PuidDeregistration, Completion::On, &done,
                                  10);
  Qor_ServiceManagerCompletePuidDeregistration(h, 0);
  EXPECT_EQ(2, done.calls);
}

// Completing a line deregistration takes one of two ways. With a function in its slot it calls
// that function; without one it moves the values of its slot into the request slot.
TEST(ServiceManagerRecord, LineDeregistrationWithoutFunctionHandsItsValuesToTheRequest) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  Completion request, line;
  Qor_ServiceManagerSetCompletion(h, e_Qor_CompletionSlot_Request, Completion::On, &request, 10);
  // No function but a status of 49. The move replaces the function of the request slot with null
  // as well as its status, so the waiting request can no longer be called.
  Qor_ServiceManagerSetCompletion(h, e_Qor_CompletionSlot_LineDeregistration, nullptr, nullptr, 49);
  Qor_ServiceManagerCompleteLineDeregistration(h);
  EXPECT_EQ(nullptr, h->completions[e_Qor_CompletionSlot_Request].fn);
  EXPECT_EQ(49u, h->completions[e_Qor_CompletionSlot_Request].status);
  // With a function the status 16 goes straight to it, and the request's own counter must still be
  // 0 at the end.
  Qor_ServiceManagerSetCompletion(h, e_Qor_CompletionSlot_LineDeregistration, Completion::On, &line,
                                  16);
  Qor_ServiceManagerCompleteLineDeregistration(h);
  EXPECT_EQ(1, line.calls);
  EXPECT_EQ(16u, line.status);
  EXPECT_EQ(0, request.calls);
}

TEST(ServiceManagerStates, FoldShowsTransitionalStatesAsStableOnes) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  // Row 9 depends on this field: it folds to the state the line had before, here Online, which is
  // 4.
  h->previousState = e_Qor_LineState_Online;
  // Pairs of a stored state and the one shown outside. 10 and 11 share the answer 6, while 16, 3
  // and 12 are already stable and come back unchanged.
  const T_Qor_Int32 folds[][2] = {{7, 1},  {8, 2},   {9, 4}, {10, 6},
                                  {11, 6}, {16, 16}, {3, 3}, {12, 12}};
  for (const auto& row : folds) {
    T_Qor_Int32 folded = -1;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerFoldState(h, row[0], &folded));
    EXPECT_EQ(row[1], folded) << row[0];
  }
  h->previousState = e_Qor_LineState_Offline;
  T_Qor_Int32 folded = -1;
  // The same state 9 is refused when the previous state is Offline, so a caller must check the
  // status before using the folded value.
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ServiceManagerFoldState(h, 9, &folded)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ServiceManagerFoldState(nullptr, 1, &folded)));
}

// Follows a service state through its layers: the provider's own state, the setting on the line,
// the line state and finally the messaging manager's answer.
TEST(ServiceManagerStates, ServiceStatesOfProvidersAndLineServices) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  T_Qor_Int32 state = -1;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ServiceManagerGetServiceState(h, 3, &state)));
  // Kinds 1 and 2 are known and answer 0 while no provider is registered. Kind 3 is unknown, and
  // asking for it is an error.
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetServiceState(h, 1, &state));
  EXPECT_EQ(0, state);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetServiceState(h, 2, &state));
  EXPECT_EQ(0, state);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerRegisterProvider(h, e_Qor_ProviderKind_MessagingManager));
  // The index is the provider's state and the entry is what is reported for it. Several share an
  // entry: 5, 7 and 11 all report 4, and 2, 3 and 13 report 2. A change within such a group cannot
  // be seen from outside.
  const T_Qor_Int32 reported[] = {1, 1, 2, 2, 3, 4, 5, 4, 7, 7, 7, 4, 6, 2, 6, 6};
  for (T_Qor_Int32 s = 0; s < 16; ++s) {
    h->hProvider->state = s;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetServiceState(h, 1, &state));
    EXPECT_EQ(reported[s], state) << s;
  }
  // 16 lies just past the table and must give 0.
  Qor_ServiceManagerMapProviderState(h, 16, &state);
  EXPECT_EQ(0, state);

  // 2-bit line settings: YES 10, NO 01, NONE 00; the pattern 11 is refused.
  T_Qor_Line hLine = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLine(h, 0, &hLine));
  hLine->services = 0;  // the start-up wrote the VoIP and video share settings
  T_Qor_Int32 setting = -1;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineService(hLine, &setting, 4));
  // With all bits cleared service 4 reads as 2, the setting NONE, so a service never configured
  // differs from one set to NO.
  EXPECT_EQ(2, setting);
  Qor_ServiceManagerSetLineService(hLine, 0, 4);
  Qor_ServiceManagerSetLineService(hLine, 1, 7);
  // Each service has two bits, starting at twice its number. Service 4 set to YES puts 2 at bit 8,
  // and service 7 set to NO puts 1 at bit 14.
  EXPECT_EQ((2u << 8) | (1u << 14), hLine->services);
  // Settings run from 0 to 2, so 3 has no bit pattern and is not stored.
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ServiceManagerSetLineService(hLine, 3, 4)));
  // Forces the pattern 11 into the pair of service 5, which begins at bit 10. The setter cannot
  // produce it, so the test writes the field itself.
  hLine->services |= 3u << 10;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ServiceManagerGetLineService(hLine, &setting, 5)));
  // A service set to NO answers Disabled whatever the line state.
  h->lineState = e_Qor_LineState_Online;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineServiceState(h, 0, 7, &state));
  EXPECT_EQ(e_Qor_LineState_Disabled, state);
  // A messaging service that is on reports the provider, or its pending state.
  Qor_ServiceManagerSetLineService(hLine, 0, 8);
  h->hProvider->state = 4;
  // Announces a change of provider kind 0 to state 7. The provider itself is still in 4, which
  // would report 3, but 7 reports 4, and that is the answer expected below.
  h->changedService = 0;
  h->changedServiceState = 7;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineServiceState(h, 0, 8, &state));
  EXPECT_EQ(4, state);
  // Once active, the messaging manager answers for its own service.
  h->hProvider->state = 5;
  T_Qor_ServiceManagerNeighbours neighbours = FakeNeighbours();
  // Answers 2 for service 8 and 4 for others. Both provider state 5 and the noted state 7 would
  // report 4, so a 2 can only come from this function, called with the right service number.
  neighbours.pfnGetMessagingServiceState = [](T_Qor_ComponentHandle, T_Qor_UInt32 service,
                                              T_Qor_Int32* p) {
    *p = service == 8 ? 2 : 4;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  Qor_ServiceManagerSetNeighbours(&neighbours);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineServiceState(h, 0, 8, &state));
  EXPECT_EQ(2, state);
}

// Adding a listener asks for confirmation straight away, within the call, if the line is Offline
// and there is cellular coverage. The other two rows each take away one of these conditions.
TEST(ServiceManagerListeners, ConfirmationIsAskedAtOnceWhenAutoLoginWantsIt) {
  World w(kConfig + Entry("AutoLogin", "CONFIRM"));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  // The word CONFIRM is stored as mode 2, the mode the immediate question depends on.
  EXPECT_EQ(2, h->autoLoginMode);
  struct Asked {
    int count = 0;
    static void On(T_Qor_UserData user, T_Qor_ServiceManager) {
      ++static_cast<Asked*>(user)->count;
    }
  } asked;
  T_Qor_ServiceManagerListener listener{};
  listener.pfnConfirmAutoLogin = Asked::On;
  T_Qor_UInt16 id = 0;
  struct Case {
    T_Qor_Int32 state;
    T_Qor_Bool coverage;
    int expected;
  };
  const Case cases[] = {{e_Qor_LineState_Offline, 1, 1},
                        {e_Qor_LineState_Offline, 0, 0},
                        {e_Qor_LineState_Disabled, 1, 0}};
  for (const Case& c : cases) {
    asked.count = 0;
    h->lineState = c.state;
    CellularCoverage() = c.coverage;
    // The listener is added anew for each row, because the question is asked while it is being
    // added. Removing it afterwards keeps one row from affecting the next.
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerAddListener(h, &listener, &asked, &id));
    EXPECT_EQ(c.expected, asked.count);
    EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRemoveListener(h, id));
  }
  // The coverage is a setting shared by the tests, so it is put back for those that follow.
  CellularCoverage() = 0;
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_StatusCode(Qor_ServiceManagerAddListener(h, nullptr, nullptr, &id)));
  // The id belongs to the listener removed at the end of the loop, so a second removal is refused.
  EXPECT_EQ(e_Qor_Status_IllegalArgument, Qor_StatusCode(Qor_ServiceManagerRemoveListener(h, id)));
}

namespace {

// A fake provider operation: answers what the test sets and records the
// state it was called in.
T_Qor_Status g_answer = e_Qor_Status_Success;
// Set to -1 before each call. If it is still -1 afterwards, the provider was never reached.
T_Qor_Int32 g_stateDuringCall = -1;
// The argument list is open so that a single body serves operations with different parameters. The
// state is noted inside the call, since the controller may change it again right after.
template <typename... Args>
T_Qor_Status FakeOperation(T_Qor_ServiceProvider h, Args...) {
  g_stateDuringCall = h->state;
  return g_answer;
}

// Every slot gets the fake with its operation's own signature, as the
// controller calls it.
void FakeEveryOperation(T_Qor_ServiceProvider p) {
  T_Qor_ProviderOperations& ops = p->operations;
  ops.pfnInitialise = ops.pfnStart = FakeOperation<T_Qor_ProviderCompletion, T_Qor_UserData>;
  ops.pfnStopSuspended = FakeOperation<T_Qor_ProviderCompletion, T_Qor_UserData>;
  ops.pfnStop = FakeOperation<T_Qor_ProviderCompletion, T_Qor_UserData, uintptr_t>;
  // These seven operations take nothing but the provider, so their slots have one type and can be
  // filled through a list of member pointers. The ones above take further arguments and need their
  // own instances.
  for (auto slot : {&T_Qor_ProviderOperations::pfnResume, &T_Qor_ProviderOperations::pfnSuspend,
                    &T_Qor_ProviderOperations::pfnDisable, &T_Qor_ProviderOperations::pfnSetEmergency,
                    &T_Qor_ProviderOperations::pfnSetOffline,
                    &T_Qor_ProviderOperations::pfnEnterEmergency,
                    &T_Qor_ProviderOperations::pfnLeaveEmergency})
    ops.*slot = FakeOperation<>;
}

}  // namespace

// An operation first checks the state, then moves the provider to a busy state, calls it, and on
// failure leaves the busy state again. Each row checks the state before, during and after.
TEST(ServiceProviders, OperationsRunOnlyInTheirStatesAndRestoreOnFailure) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerRegisterProvider(h, e_Qor_ProviderKind_MessagingManager));
  T_Qor_ServiceProvider p = h->hProvider;
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ServiceProviderCallOperation2(nullptr, nullptr, nullptr)));
  // A state in which operation 2 may run. What is refused next is therefore the empty slot, as the
  // fakes are not in place yet.
  p->state = 2;
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_StatusCode(Qor_ServiceProviderCallOperation2(p, nullptr, nullptr)));
  FakeEveryOperation(p);

  // The answer is what the fake returns, and the status is what the caller gets, which may differ.
  // A busy value of -1 means the fake must not have been called.
  struct Case {
    const char* name;
    T_Qor_Status (*call)(T_Qor_ServiceProvider);
    T_Qor_Int32 before;
    T_Qor_Status answer;
    T_Qor_UInt16 status;
    T_Qor_Int32 busy;
    T_Qor_Int32 after;
  };
  // Start refused: from 2 the state is 4 during the call and 2 again afterwards, and the
  // provider's 14 reaches the caller as 11. A failed stop begun in 6 ends in 5, and a failed leave
  // from 15 goes through 12 to 5, so failure does not always lead back to the state before.
  const Case cases[] = {
      {"enable",
       [](T_Qor_ServiceProvider x) {
         return Qor_ServiceProviderCallOperation1(x, nullptr, nullptr);
       },
       0, 10, 10, 1, 1},
      {"start in a wrong state",
       [](T_Qor_ServiceProvider x) {
         return Qor_ServiceProviderCallOperation2(x, nullptr, nullptr);
       },
       5, 10, 14, -1, 5},
      {"start refused by the provider",
       [](T_Qor_ServiceProvider x) {
         return Qor_ServiceProviderCallOperation2(x, nullptr, nullptr);
       },
       2, 14, 11, 4, 2},
      {"stop while starting",
       [](T_Qor_ServiceProvider x) {
         return Qor_ServiceProviderCallOperation3(x, nullptr, nullptr, 1);
       },
       4, 10, 10, 6, 6},
      {"stop fails",
       [](T_Qor_ServiceProvider x) {
         return Qor_ServiceProviderCallOperation3(x, nullptr, nullptr, 1);
       },
       6, 16, 16, 6, 5},
      {"disable", Qor_ServiceProviderCallOperation7, 2, 10, 10, 3, 3},
      {"leave emergency fails", Qor_ServiceProviderCallOperation11, 15, 11, 11, 12, 5},
      {"operation 6", Qor_ServiceProviderCallOperation6, 5, 10, 10, 7, 7},
      {"operation 4", Qor_ServiceProviderCallOperation4, 8, 10, 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p->state = c.before;
    g_answer = c.answer;
    // Cleared for each row, or a row that never reaches the fake would show the value of the one
    // before.
    g_stateDuringCall = -1;
    EXPECT_EQ(c.status, Qor_StatusCode(c.call(p)));
    EXPECT_EQ(c.busy, g_stateDuringCall);
    EXPECT_EQ(c.after, p->state);
  }
  // Freeing takes the address of the pointer and sets it to null, so the manager holds no provider
  // afterwards.
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerFreeProvider(&h->hProvider));
  EXPECT_EQ(nullptr, h->hProvider);
}

// The walk takes a list of kinds and the last one visited, and answers the next kind that is
// provided and wanted. With only one provider registered, each row shows a single reason for
// finding or skipping it.
TEST(ServiceProviders, WalkFindsTheMessagingProviderOnlyWhenEnabledAndWanted) {
  World w(kConfig + Entry("ImServiceEnabled", "YES;+g.oma.sip-im;"));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerRegisterProvider(h, e_Qor_ProviderKind_MessagingManager));
  // The list ends with Unset, which tells the walk where to stop.
  const T_Qor_Int32 kinds[] = {e_Qor_ProviderKind_MessagingManager, e_Qor_ProviderKind_Unset};
  struct Case {
    const char* name;
    T_Qor_Int32 imService;
    T_Qor_Int32 providerState;
    T_Qor_Int32 last;
    T_Qor_Int32 skip;
    T_Qor_Bool requireState;
    T_Qor_Bool provisioned;
    T_Qor_Int32 answer;
  };
  // A last value of 255 starts the walk, while 0 says the messaging provider was already visited.
  // In the answers 0 is the messaging provider and 1 means none was found. An imService of 1
  // counts only when provisioned services are accepted, and 2 does not count even then. The skip
  // value 16 matches neither of the provider states used with it.
  const Case cases[] = {
      {"enabled", 0, 2, 255, 16, 0, 0, 0},
      {"walk already past it", 0, 2, 0, 16, 0, 0, 1},
      {"service off", 1, 2, 255, 16, 0, 0, 1},
      {"service off but provisioned", 1, 2, 255, 16, 0, 1, 0},
      {"not provisioned", 2, 2, 255, 16, 0, 1, 1},
      {"state required", 0, 0, 255, 16, 1, 0, 1},
      {"in the skipped state", 0, 5, 255, 5, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h->imService = c.imService;
    h->hProvider->state = c.providerState;
    T_Qor_Int32 kind = -1;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerNextProvider(h, kinds, c.last, &kind, c.skip,
                                                                   c.requireState, c.provisioned));
    EXPECT_EQ(c.answer, kind);
  }
  T_Qor_Bool answer = 9;
  Qor_ServiceManagerIsProviderInState(h, 5, &answer);
  // The last row left the provider in state 5, which is what this question relies on.
  EXPECT_EQ(1, answer);
  Qor_ServiceManagerFreeProvider(&h->hProvider);
  Qor_ServiceManagerIsProviderInState(h, 16, &answer);
  // A missing provider counts as being in state 16 and not in state 0, so asking for 0 does not
  // find out whether one exists.
  EXPECT_EQ(1, answer);
  Qor_ServiceManagerIsProviderInState(h, 0, &answer);
  EXPECT_EQ(0, answer);
  T_Qor_Int32 kind = 0;
  Qor_ServiceManagerFindProviderKind(h, 1, &kind);
  // No provider is left at this point, and 255 stands for no kind found.
  EXPECT_EQ(255, kind);
}

TEST(ServiceManagerRegistration, QueriesReachTheRegProvider) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_ServiceManager h = w.manager;
  T_Qor_HString* pList = nullptr;
  T_Qor_UInt32 count = 0;
  // No RegProvider has been set yet. That gives InvalidHandle, whereas a null manager gives
  // NullPointer.
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ServiceManagerGetRegPUIDList(h, &pList, &count)));
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_StatusCode(Qor_ServiceManagerGetRegPUIDList(nullptr, &pList, &count)));
  // Static, so the address stays valid until the world, declared before it, has taken the manager
  // down.
  static T_Qor_UInt8 regProvider;
  Qor_ServiceManagerSetRegProvider(h, reinterpret_cast<T_Qor_RegProvider>(&regProvider));
  RegisteredPuids() = {"sip:alice@ims.example.net", "tel:+4930"};
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetRegPUIDList(h, &pList, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ("tel:+4930", Str(pList[1]));
  // The caller owns the result: first each string, then the array that held them. Freeing the
  // array first would lose the strings.
  for (T_Qor_UInt32 i = 0; i < count; ++i) Qor_StringDestroy(&pList[i]);
  Qor_Free(&pList);
  RegisteredPuids().clear();
  // A slot the RegProvider has not filled answers 18.
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(e_Qor_Status_NullPointer, Qor_StatusCode(Qor_ServiceManagerSubscribeServiceRegistration(
                                          h, 0, nullptr, nullptr, &id)));
}

// A condition asked of a bad handle answers an error status. For a null manager it also writes 0,
// so a caller who reads only the answer takes it as no.
TEST(ServiceProviders, ConditionsWithABrokenHandleAnswerNoInsteadOfEndingTheProcess) {
  World w(kConfig);
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  // 9 is neither yes nor no, so the 0 checked below must have been written by the call.
  T_Qor_Bool answer = 9;
  auto* foreign = reinterpret_cast<T_Qor_ServiceManager>(&answer);
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_StatusCode(Qor_ServiceManagerIsZero(nullptr, 0, &answer)));
  EXPECT_EQ(0, answer);
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ServiceManagerIsAnyServiceProvisioned(foreign, &answer)));
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_StatusCode(Qor_ServiceManagerIsProviderInState(w.manager, 0, nullptr)));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerIsZero(w.manager, 0, &answer));
  // With a proper manager the same question about 0 answers 1, which shows that the earlier 0 came
  // from the bad handle.
  EXPECT_EQ(1, answer);
}

// The NAT traversal service starts with the manager and stops with it; a
// refused start ends the creation.
struct NatCalls {
  // Static because the two functions below must convert to plain function pointers and so cannot
  // capture anything. The counts run on for the whole process instead of starting again with each
  // world.
  static inline int starts = 0, stops = 0;
  static inline T_Qor_Status answer = e_Qor_Status_Success;
};

// Starts from the usual fakes and replaces just the two NAT functions, so the remaining neighbours
// behave as in the other tests.
TEST(ServiceManagerNeighbours, NatTraversalStartsAndStopsWithTheManager) {
  T_Qor_ServiceManagerNeighbours neighbours = FakeNeighbours();
  neighbours.pfnStartNatTraversal = [] {
    ++NatCalls::starts;
    return NatCalls::answer;
  };
  neighbours.pfnStopNatTraversal = [] {
    ++NatCalls::stops;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  {
    World w(kConfig, neighbours);
    ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
    EXPECT_EQ(1, NatCalls::starts);
    // One start and no stop while the manager lives. The stop is counted only after the block has
    // destroyed the world.
    EXPECT_EQ(0, NatCalls::stops);
  }
  EXPECT_EQ(1, NatCalls::stops);
  // A refused start is one failed step: the rest starts, the manager stays.
  NatCalls::answer = e_Qor_Status_UnknownFailure;
  // Created after the first world is gone, with the start function now answering a failure.
  World refused(kConfig, neighbours);
  EXPECT_EQ(e_Qor_Status_ServicesNotEnabled, Qor_StatusCode(refused.createStatus));
  // Although the creation reports ServicesNotEnabled, the manager is handed out, and it can be
  // asked which steps failed.
  ASSERT_NE(refused.manager, nullptr);
  T_Qor_UInt32 mask = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetStartUpFailures(refused.manager, &mask));
  // The mask has a single bit set, so the refused NAT start is the one step recorded as failed.
  EXPECT_EQ(0x2u, mask);
}
