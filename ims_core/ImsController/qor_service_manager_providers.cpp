// The service-provider interface through which the messaging manager plugs
// into the line state machine: its record, the guarded operation calls, the
// conditions the state machine evaluates and the provider walk.
#include "qor_memory.h"
#include "qor_service_manager_private.h"
#include "qor_status.h"

namespace {

// Keeps the manager's one provider record and drives it through numbered states. An operation call
// passes through CallOperation: Enter checks handle, state and slot and sets the busy state, the
// provider's function runs, and Leave puts back a resting state if it failed. After a success the
// busy state stays until Qor_ServiceManagerSetProviderState or the provider itself moves it on,
// and the next operation is refused until its own rule admits the state. The conditions and the
// walk read the same record and the service settings. Here the mutex is taken just by registration
// and Qor_ServiceManagerFindProviderKind; the operation calls run without taking it.
constexpr const char* kKindNames[] = {"MessagingManager", "NoProvider"};

// The range test keeps an unregistered number from indexing past the table: 1 gives "NoProvider",
// while 2 or -1 gives "Unknown".
const char* KindName(T_Qor_Int32 kind) {
  return kind >= 0 && kind < 2 ? kKindNames[kind] : "Unknown";
}

// The rule of one operation slot: the state it may be called in (up to
// three), the busy state it enters, the state a failure restores.
struct OperationRule {
  // Serves as the number in the failure trace; the function itself is chosen by the member pointer
  // passed beside the rule.
  T_Qor_UInt32 slot;
  // Enter compares all three places, so a rule with one state repeats it. A place left to default
  // to 0 would also admit state 0.
  T_Qor_Int32 allowed[3];
  T_Qor_Int32 busy;
  // A fixed state, not the one the call came from: operation 3 entered from 4 falls back to 5.
  T_Qor_Int32 onFailure;
};
constexpr OperationRule kOp1 = {1, {0, 0, 0}, 1, 0};
constexpr OperationRule kOp2 = {2, {2, 2, 2}, 4, 2};
// State 4 is the busy state of operation 2, so a stop is accepted while a start is under way.
// State 6 is this rule's own busy state, so a repeated stop is accepted too.
constexpr OperationRule kOp3 = {3, {4, 5, 6}, 6, 5};
constexpr OperationRule kOp4 = {4, {8, 8, 8}, 10, 8};
// Shares its entry state 8 with operation 4 but goes to 9 instead of 10, so whichever is called
// first shuts the other out until the state is 8 again.
constexpr OperationRule kOp5 = {5, {8, 8, 8}, 9, 8};
constexpr OperationRule kOp6 = {6, {5, 5, 5}, 7, 5};
constexpr OperationRule kOp7 = {7, {2, 2, 2}, 3, 2};
// A failure leads to 5 and not back to 15, so repeating the call at once is refused with
// IllegalState.
constexpr OperationRule kOp11 = {11, {15, 15, 15}, 12, 5};

// Checks the state and the slot and moves the provider to its busy state.
template <typename Op>
T_Qor_Status Enter(T_Qor_ServiceProvider h, const OperationRule& rule,
                   Op T_Qor_ProviderOperations::*slot, Op* pOp) {
  if (h == nullptr) return SM_FAIL(e_Qor_SmFn_Operation, e_Qor_Status_InvalidHandle);
  const T_Qor_Int32 s = h->state;
  if (s != rule.allowed[0] && s != rule.allowed[1] && s != rule.allowed[2])
    return SM_FAIL(e_Qor_SmFn_Operation, e_Qor_Status_IllegalState);
  *pOp = h->operations.*slot;
  // Tested before the state changes: an operation the provider doesn't offer leaves the record as
  // it was.
  if (*pOp == nullptr) return SM_FAIL(e_Qor_SmFn_Operation, e_Qor_Status_NullPointer);
  // Set before the function runs, so a state that the function itself sets during a successful
  // call is not overwritten afterwards.
  h->state = rule.busy;
  return e_Qor_Status_Success;
}

// Undoes Enter when the operation failed. The record is written and its kind read after the
// operation has returned, so a failing operation must not have freed it.
T_Qor_Status Leave(T_Qor_ServiceProvider h, const OperationRule& rule, T_Qor_Status status) {
  // Other success codes are flattened to plain Success, and the state is left alone.
  if (Qor_IsSuccess(status)) return e_Qor_Status_Success;
  h->state = rule.onFailure;
  Qor_TraceMessageAscii(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                        e_Qor_SmFn_Operation, static_cast<T_Qor_UInt16>(rule.slot),
                        KindName(h->kind));
  // A provider's "illegal state" is the caller's plain failure.
  if (Qor_StatusCode(status) == e_Qor_Status_IllegalState)
    status = Qor_StatusMake(e_Qor_Status_UnknownFailure, static_cast<T_Qor_UInt16>(status >> 16));
  // An IllegalState seen by the caller therefore comes from Enter and means that the operation was
  // not run. The upper 16 bits of the provider's status are kept in the converted one.
  return status;
}

// Op is deduced from the member pointer, so the arguments must fit that slot's signature; the
// provider handle is put in front of them.
template <typename Op, typename... Args>
T_Qor_Status CallOperation(T_Qor_ServiceProvider h, const OperationRule& rule,
                           Op T_Qor_ProviderOperations::*slot, Args... args) {
  Op op = nullptr;
  T_Qor_Status status = Enter(h, rule, slot, &op);
  // Leave is skipped here on purpose: a refused call must not set the rule's failure state on a
  // provider that may be busy with something else.
  if (Qor_IsFailure(status)) return status;
  return Leave(h, rule, op(h, args...));
}

// A broken handle in a condition is reported and answered "no": the state
// machine then takes its failure path instead of ending the process.
T_Qor_Status RequireManager(T_Qor_ServiceManager h, T_Qor_Bool* pOut) {
  // Written before the checks, so a caller that ignores the status still reads "no".
  if (pOut != nullptr) *pOut = 0;
  if (h == nullptr || pOut == nullptr)
    return SM_FAIL(e_Qor_SmFn_Condition, e_Qor_Status_NullPointer);
  // Compares addresses without reading through h, so a handle to a manager that is no longer the
  // current one is turned down without touching its memory.
  if (h != Qor_ServiceManagerInstance())
    return SM_FAIL(e_Qor_SmFn_Condition, e_Qor_Status_InvalidHandle);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerRegisterProvider(T_Qor_ServiceManager hManager, T_Qor_Int32 kind) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Provider);
  if (Qor_IsFailure(status)) return status;
  Qor_TraceMessageAscii(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                        e_Qor_SmFn_Provider, 1, KindName(kind));
  // Covers the test and the allocation together; otherwise two registrations could both find the
  // field empty.
  Qor_MutexGuard guard(hManager->hMutex);
  // There is room for one record whatever its kind, so a second registration fails until the first
  // record is freed.
  if (hManager->hProvider != nullptr)
    return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_AlreadyExists);
  status = Qor_AllocT(sizeof(T_Qor_ServiceProviderRecord), &hManager->hProvider);
  if (Qor_IsFailure(status)) {
    // The other functions take a null field as "no provider", so a failed allocation must leave
    // exactly that.
    hManager->hProvider = nullptr;
    return SM_FAIL(e_Qor_SmFn_Provider, status);
  }
  // The kind is stored without a range check, and neither the state nor the operations are filled
  // in here.
  hManager->hProvider->kind = kind;
  return e_Qor_Status_Success;
}

// Hands out the manager's own pointer, not a copy, so it dangles once the record is freed. With no
// provider registered the answer is Success with null.
T_Qor_Status Qor_ServiceManagerGetProvider(T_Qor_ServiceManager hManager,
                                           T_Qor_ServiceProvider* phProvider) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Provider);
  if (Qor_IsFailure(status)) return status;
  if (phProvider == nullptr) return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_NullPointer);
  *phProvider = hManager->hProvider;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerFreeProvider(T_Qor_ServiceProvider* phProvider) {
  if (phProvider == nullptr) return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_NullPointer);
  // Freeing an empty handle succeeds, so the call can be repeated on the same variable.
  if (*phProvider == nullptr) return e_Qor_Status_Success;
  Qor_TraceMessageAscii(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                        e_Qor_SmFn_Provider, 2, KindName((*phProvider)->kind));
  // The manager's field must not keep pointing at the freed record; the
  // caller may have passed that very field.
  T_Qor_ServiceProvider hRecord = *phProvider;
  *phProvider = nullptr;
  T_Qor_ServiceManager hManager = Qor_ServiceManagerInstance();
  // Matters when the caller passed its own copy of the handle; if it passed the manager's field,
  // that is already null. Further copies held elsewhere are not cleared.
  if (hManager != nullptr && hManager->hProvider == hRecord) hManager->hProvider = nullptr;
  Qor_Free(&hRecord);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetProviderState(T_Qor_ServiceProvider hProvider,
                                                T_Qor_Int32* pState) {
  if (hProvider == nullptr) return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_InvalidHandle);
  if (pState == nullptr) return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_NullPointer);
  *pState = hProvider->state;
  Qor_TraceMessageValueAscii(e_Qor_Level_Object, e_Qor_Module_ServiceManager, __LINE__,
                             e_Qor_SmFn_Provider, 3, *pState, KindName(hProvider->kind));
  return e_Qor_Status_Success;
}

// Stores the state without consulting the operation rules. This is how a busy state ends: after
// operation 1 the state is 1, and operation 2 is refused until 2 is set.
T_Qor_Status Qor_ServiceManagerSetProviderState(T_Qor_ServiceProvider hProvider,
                                                T_Qor_Int32 state) {
  if (hProvider == nullptr) return SM_FAIL(e_Qor_SmFn_Provider, e_Qor_Status_InvalidHandle);
  Qor_TraceMessageValueAscii(e_Qor_Level_Object, e_Qor_Module_ServiceManager, __LINE__,
                             e_Qor_SmFn_Provider, 4, state, KindName(hProvider->kind));
  hProvider->state = state;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceProviderCallOperation1(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user) {
  return CallOperation(h, kOp1, &T_Qor_ProviderOperations::pfnInitialise, fn, user);
}
T_Qor_Status Qor_ServiceProviderCallOperation2(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user) {
  T_Qor_Status status = CallOperation(h, kOp2, &T_Qor_ProviderOperations::pfnStart, fn, user);
  // Also covers a refusal by Enter, for which Leave has traced nothing.
  if (Qor_IsFailure(status))
    Qor_TraceMessageAscii(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                          e_Qor_SmFn_Operation, 20, Qor_StatusGetText(status));
  return status;
}
T_Qor_Status Qor_ServiceProviderCallOperation3(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user,
                                               uintptr_t value) {
  return CallOperation(h, kOp3, &T_Qor_ProviderOperations::pfnStop, fn, user, value);
}
T_Qor_Status Qor_ServiceProviderCallOperation4(T_Qor_ServiceProvider h) {
  return CallOperation(h, kOp4, &T_Qor_ProviderOperations::pfnResume);
}
T_Qor_Status Qor_ServiceProviderCallOperation5(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user) {
  return CallOperation(h, kOp5, &T_Qor_ProviderOperations::pfnStopSuspended, fn, user);
}
T_Qor_Status Qor_ServiceProviderCallOperation6(T_Qor_ServiceProvider h) {
  return CallOperation(h, kOp6, &T_Qor_ProviderOperations::pfnSuspend);
}
T_Qor_Status Qor_ServiceProviderCallOperation7(T_Qor_ServiceProvider h) {
  return CallOperation(h, kOp7, &T_Qor_ProviderOperations::pfnDisable);
}
T_Qor_Status Qor_ServiceProviderCallOperation11(T_Qor_ServiceProvider h) {
  return CallOperation(h, kOp11, &T_Qor_ProviderOperations::pfnLeaveEmergency);
}

// Without a provider the state counts as 16: asking for 16 gives yes and asking for 0 gives no.
T_Qor_Status Qor_ServiceManagerIsProviderInState(T_Qor_ServiceManager h, T_Qor_Int32 state,
                                                 T_Qor_Bool* p) {
  const T_Qor_Status status = RequireManager(h, p);
  if (Qor_IsFailure(status)) return status;
  *p = h->hProvider != nullptr ? h->hProvider->state == state : state == 16;
  return e_Qor_Status_Success;
}

// A setting of 2 counts as not provisioned; one other value is enough, so 2, 2, 1, 2 gives yes.
T_Qor_Status Qor_ServiceManagerIsAnyServiceProvisioned(T_Qor_ServiceManager h, T_Qor_Bool* p) {
  const T_Qor_Status status = RequireManager(h, p);
  if (Qor_IsFailure(status)) return status;
  *p = h->imService != 2 || h->noService != 2 || h->ietfVoip != 2 || h->imsVoip != 2;
  Qor_TraceMessageValue(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                        e_Qor_SmFn_Condition, 1, *p);
  return e_Qor_Status_Success;
}

// The kind is ignored: with a valid manager and output pointer the answer is yes.
T_Qor_Status Qor_ServiceManagerIsProviderKindAllowed(T_Qor_ServiceManager h, T_Qor_Int32,
                                                     T_Qor_Bool* p) {
  const T_Qor_Status status = RequireManager(h, p);
  if (Qor_IsFailure(status)) return status;
  *p = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerIsProviderKindResumable(T_Qor_ServiceManager h, T_Qor_Int32,
                                                       T_Qor_Bool* p) {
  const T_Qor_Status status = RequireManager(h, p);
  if (Qor_IsFailure(status)) return status;
  *p = 1;
  return e_Qor_Status_Success;
}

// Tests the value passed in; the manager is merely validated.
T_Qor_Status Qor_ServiceManagerIsZero(T_Qor_ServiceManager h, T_Qor_Int32 value, T_Qor_Bool* p) {
  const T_Qor_Status status = RequireManager(h, p);
  if (Qor_IsFailure(status)) return status;
  *p = value == 0;
  return e_Qor_Status_Success;
}

// Unlike the conditions built on RequireManager, this leaves *p unwritten on failure, so callers
// must preset it.
T_Qor_Status Qor_ServiceManagerIsProviderKindEnabled(T_Qor_ServiceManager h, T_Qor_Int32 kind,
                                                     T_Qor_Bool* p, T_Qor_Bool bProvisioned) {
  T_Qor_Status status = Qor_ServiceManagerCheck(h, e_Qor_SmFn_Condition);
  if (Qor_IsFailure(status)) return status;
  if (p == nullptr) return SM_FAIL(e_Qor_SmFn_Condition, e_Qor_Status_NullPointer);
  // Kinds other than the messaging manager get 0, which passes both tests below. For the messaging
  // manager, imService 1 counts as enabled just when bProvisioned is 1, and 2 never does.
  const T_Qor_Int32 setting = kind == e_Qor_ProviderKind_MessagingManager ? h->imService : 0;
  *p = bProvisioned == 1 ? (setting == 0 || setting == 1) : setting == 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerFindProviderKind(T_Qor_ServiceManager h, T_Qor_UInt32,
                                                T_Qor_Int32* pKind) {
  T_Qor_Status status = Qor_ServiceManagerCheck(h, e_Qor_SmFn_Condition);
  if (Qor_IsFailure(status)) return status;
  if (pKind == nullptr) return SM_FAIL(e_Qor_SmFn_Condition, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(h->hMutex);
  *pKind = e_Qor_ProviderKind_Unset;  // no provider kind carries a mark
  return e_Qor_Status_Success;
}

// Finds the next usable kind after lastKind, or from the start when lastKind is Unset. The list
// has no length and must end with Unset. Success is returned whether or not a kind was found, so
// the caller has to look at *pKind, which is NoProvider at the end of the walk.
T_Qor_Status Qor_ServiceManagerNextProvider(T_Qor_ServiceManager h, const T_Qor_Int32* pKinds,
                                            T_Qor_Int32 lastKind, T_Qor_Int32* pKind,
                                            T_Qor_Int32 skipState, T_Qor_Bool bRequireState,
                                            T_Qor_Bool bSkipLineCheck) {
  T_Qor_Status status = Qor_ServiceManagerCheck(h, e_Qor_SmFn_Walk);
  if (Qor_IsFailure(status)) return status;
  if (pKinds == nullptr || pKind == nullptr)
    return SM_FAIL(e_Qor_SmFn_Walk, e_Qor_Status_NullPointer);
  *pKind = e_Qor_ProviderKind_NoProvider;
  size_t i = 0;
  if (lastKind != e_Qor_ProviderKind_Unset) {
    while (pKinds[i] != e_Qor_ProviderKind_Unset && pKinds[i] != lastKind) ++i;
    // A lastKind that isn't in the list ends the walk instead of restarting it.
    if (pKinds[i] == e_Qor_ProviderKind_Unset) return e_Qor_Status_Success;
    // Steps past the kind already handled: with the list MessagingManager, Unset and lastKind
    // MessagingManager, i becomes 1 and the walk ends with NoProvider.
    ++i;
  }
  if (bSkipLineCheck == 0) {
    T_Qor_Line hLine = nullptr;
    // The line itself isn't used; the lookup makes the walk fail when currentLine has no line
    // behind it.
    status = Qor_ServiceManagerLineAt(h, h->currentLine, &hLine);
    if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_Walk, status);
  }
  for (; pKinds[i] != e_Qor_ProviderKind_Unset; ++i) {
    T_Qor_Bool enabled = 0;
    // bSkipLineCheck doubles as bProvisioned, so a messaging manager with imService 1 is found
    // just when the line check is skipped.
    status = Qor_ServiceManagerIsProviderKindEnabled(h, pKinds[i], &enabled, bSkipLineCheck);
    if (Qor_IsFailure(status)) return status;
    if (enabled == 0) {
      Qor_TraceMessageAscii(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                            e_Qor_SmFn_Walk, 1, KindName(pKinds[i]));
      continue;
    }
    // A missing provider counts as state 0 here, not as 16 as in
    // Qor_ServiceManagerIsProviderInState. The one record's state is applied to every kind in the
    // list.
    const T_Qor_Int32 state = h->hProvider != nullptr ? h->hProvider->state : 0;
    // A skipState of 16 switches that test off. With state 5, skipState 5 passes the kind over,
    // while skipState 16 accepts it.
    if ((bRequireState == 1 && state == 0) || (skipState != 16 && skipState == state)) continue;
    *pKind = pKinds[i];
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_Success;
}
