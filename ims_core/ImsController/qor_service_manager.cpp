// The ServiceManager record: creation of the manager with its registry,
// timer, configuration and line 0; the flags word; the three completion
// slots; the neighbour services.
#include <atomic>

#include "qor_memory.h"
#include "qor_service_manager_private.h"

namespace {

// Holds the one manager of the process, builds its record and guards access to it.
// Qor_ServiceManagerCreate claims the global pointer, fills in the starting values, takes over the
// container's mutex and then runs the start-up. The later entry points for flags, registration
// provider and completions first compare the handle with that pointer and then lock the mutex. A
// completion waits in its slot until it is fired, and pending flags can hold some of them back.
// The service settings are read through one table that maps each parameter to its field.
std::atomic<T_Qor_ServiceManager> g_manager{nullptr};
T_Qor_ServiceManagerNeighbours g_neighbours{};

// While one of these bits is set, FireSlot leaves a completion in its slot unless the caller
// forces it.
constexpr T_Qor_UInt32 kHoldBackMask = e_Qor_ServiceManagerFlag_DisablePending |
                                       e_Qor_ServiceManagerFlag_ReenablePending |
                                       e_Qor_ServiceManagerFlag_Destroying;

// The service settings that start-up reads: parameter and field.
struct SettingRow {
  T_Qor_UInt32 eParam;
  // A pointer to member, so that one loop can write a different field of the record for each row.
  T_Qor_Int32 T_Qor_ServiceManagerRecord::*field;
};
// Three places walk this table: the full read, the read of the feature switches, which leaves out
// the IM row, and InitialiseFields, which sets each field to None. A new row takes part in all
// three.
constexpr SettingRow kSettings[] = {
    {e_Qor_Configuration_ImServiceEnabled, &T_Qor_ServiceManagerRecord::imService},
    {e_Qor_Configuration_ImageShareEnabled, &T_Qor_ServiceManagerRecord::imageShare},
    {e_Qor_Configuration_FileTransferEnabled, &T_Qor_ServiceManagerRecord::fileTransfer},
    {e_Qor_Configuration_ChatEnabled, &T_Qor_ServiceManagerRecord::chat},
    {e_Qor_Configuration_IetfVoipEnabled, &T_Qor_ServiceManagerRecord::ietfVoip},
    {e_Qor_Configuration_ImsVoipEnabled, &T_Qor_ServiceManagerRecord::imsVoip},
    {e_Qor_Configuration_VsServiceEnabled, &T_Qor_ServiceManagerRecord::videoShare},
};

// Auto-login words in mode order 1 to 4; any other text is mode 0.
constexpr const char* kAutoLoginWords[] = {"NEVER", "CONFIRM", "HOME-NETWORK", "ALWAYS"};

T_Qor_Status ReadAutoLoginMode(T_Qor_ServiceManager hThis) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status =
      Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_AutoLogin, &hValue);
  if (Qor_IsFailure(status)) return status;
  hThis->autoLoginMode = 0;
  // The mode is the word's index plus one: "HOME-NETWORK" at index 2 gives 3, the value of
  // e_Qor_AutoLogin_HomeNetwork in the supervision code. Reordering the words would change the
  // modes. Case does not matter.
  for (T_Qor_Int32 i = 0; hValue != nullptr && i < 4; ++i) {
    T_Qor_Int8 cmp = 1;
    if (Qor_IsSuccess(Qor_StringCompareAsciiNoCase(hValue, kAutoLoginWords[i], &cmp)) && cmp == 0)
      hThis->autoLoginMode = i + 1;
  }
  // Released here because the same handle receives the next value; otherwise the first string
  // would be lost.
  Qor_StringDestroy(&hValue);
  status = Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_AutoShutDown, &hValue);
  if (Qor_IsFailure(status)) return status;
  // Starts at 1, meaning different, so that a missing value turns auto shut-down off.
  T_Qor_Int8 cmp = 1;
  if (hValue != nullptr) Qor_StringCompareAsciiNoCase(hValue, "YES", &cmp);
  hThis->autoShutDown = cmp == 0 ? 1 : 0;
  Qor_StringDestroy(&hValue);
  return e_Qor_Status_Success;
}

// False means only that the configuration could not be read; the field then keeps its earlier
// value.
bool ReadServiceSettingRow(T_Qor_ServiceManager hThis, const SettingRow& row) {
  T_Qor_HString hFlag = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerReadDefault(hThis, row.eParam, &hFlag))) return false;
  Qor_ServiceManagerParseSetting(hFlag, &(hThis->*row.field));
  Qor_StringDestroy(&hFlag);
  return true;
}

}  // namespace

// Reads the switches again while leaving imService, noService and the auto-login fields alone. The
// first unreadable row ends the loop, and rows before it keep their new values.
T_Qor_Status Qor_ServiceManagerReadFeatureSwitches(T_Qor_ServiceManager hThis) {
  for (const SettingRow& row : kSettings) {
    if (row.eParam != e_Qor_Configuration_ImServiceEnabled && !ReadServiceSettingRow(hThis, row))
      return SM_FAIL(e_Qor_SmFn_Settings, e_Qor_Status_ConfigurationError);
  }
  return e_Qor_Status_Success;
}

// Service settings, auto-login mode and auto shut-down from "default";
// a configuration that cannot be read answers 19.
T_Qor_Status Qor_ServiceManagerReadServiceSettingsInto(T_Qor_ServiceManager hThis) {
  for (const SettingRow& row : kSettings) {
    if (!ReadServiceSettingRow(hThis, row))
      return SM_FAIL(e_Qor_SmFn_Settings, e_Qor_Status_ConfigurationError);
  }
  const bool none = hThis->ietfVoip == e_Qor_ServiceSetting_None &&
                    hThis->imsVoip == e_Qor_ServiceSetting_None &&
                    hThis->imService == e_Qor_ServiceSetting_None;
  // Read the field by its value, not its name: it is None when all three services are None and Yes
  // as soon as one is not. With imsVoip alone set to Yes, noService becomes Yes.
  hThis->noService = none ? e_Qor_ServiceSetting_None : e_Qor_ServiceSetting_Yes;
  if (Qor_IsFailure(ReadAutoLoginMode(hThis)))
    return SM_FAIL(e_Qor_SmFn_Settings, e_Qor_Status_ConfigurationError);
  return e_Qor_Status_Success;
}

namespace {

// Has to run before Qor_ServiceManagerInit, so that it does not overwrite what the start-up
// stores. The line begins in Disabled, and deregistrationState begins at 5, the value ContextLost
// also sets when a lost line has nothing left to deregister.
void InitialiseFields(T_Qor_ServiceManager hThis) {
  for (T_Qor_Completion& slot : hThis->completions) slot.status = e_Qor_Status_Success;
  hThis->idle = 1;
  hThis->lineServiceNumber = 255;
  hThis->bearerIndex = -1;
  hThis->deregistrationState = 5;
  hThis->stateStatus = e_Qor_Status_Success;
  hThis->lineState = e_Qor_LineState_Disabled;
  hThis->ipCanRetryMs = 15000;
  hThis->rtpStartWaitMs = 5000;
  for (const SettingRow& row : kSettings) hThis->*row.field = e_Qor_ServiceSetting_None;
}

// Returns Success whether the function ran or was held back, so callers cannot tell the two apart.
// Both callers hold the manager's mutex, and the completion function therefore runs under it. Only
// a force of exactly 1 overrides the hold-back flags: with DisablePending set, force 0 keeps the
// completion and force 1 fires it.
T_Qor_Status FireSlot(T_Qor_ServiceManager hThis, T_Qor_Completion* pSlot, T_Qor_Bool force) {
  // The slot is emptied before the call, so the function can store a follow-up completion in it
  // without that being wiped afterwards. If nothing is fired, the taken values are put back.
  T_Qor_Completion taken = *pSlot;
  *pSlot = {nullptr, nullptr, e_Qor_Status_Success};
  if (taken.fn != nullptr && (force == 1 || (hThis->flags & kHoldBackMask) == 0)) {
    Qor_TraceMessageValue(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                          e_Qor_SmFn_Complete, 1, static_cast<T_Qor_Int32>(taken.status));
    taken.fn(taken.user, taken.status);
  } else {
    *pSlot = taken;
  }
  return e_Qor_Status_Success;
}

}  // namespace

// Null before a manager is created and after Qor_ServiceManagerForget.
T_Qor_ServiceManager Qor_ServiceManagerInstance() { return g_manager.load(); }

// The handle is only compared, never read through, so one whose record is gone can still be
// tested. Null answers NullPointer, any other mismatch InvalidHandle.
T_Qor_Status Qor_ServiceManagerCheck(T_Qor_ServiceManager hManager, T_Qor_UInt16 function) {
  if (hManager == nullptr)
    return QOR_CATCH(e_Qor_Module_ServiceManager, function, e_Qor_Status_NullPointer);
  if (hManager != g_manager.load()) return SM_FAIL(function, e_Qor_Status_InvalidHandle);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerCreate(T_Qor_ServiceManager* phManager) {
  if (phManager == nullptr) return SM_FAIL(e_Qor_SmFn_Create, e_Qor_Status_NullPointer);
  if (g_manager.load() != nullptr || Qor_ServiceManagerTearingDown()) {
    Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Create,
                  "a manager exists or is being torn down");
    return e_Qor_Status_UnknownFailure;
  }
  T_Qor_ServiceManager hThis = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_ServiceManagerRecord), &hThis);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_Create, status);
  T_Qor_ServiceManager hExpected = nullptr;
  // Two threads can both pass the test above; the exchange lets only one of them in. The loser
  // frees its own record and leaves *phManager untouched.
  if (!g_manager.compare_exchange_strong(hExpected, hThis)) {
    Qor_Free(&hThis);
    return e_Qor_Status_UnknownFailure;
  }
  InitialiseFields(hThis);
  status = Qor_ComponentContainerCreate();
  if (Qor_IsSuccess(status)) status = Qor_ComponentContainerGetInstance(&hThis->hContainer);
  if (Qor_IsFailure(status)) {
    // The pointer is withdrawn before the record is freed, so that Qor_ServiceManagerInstance does
    // not hand out freed memory.
    g_manager.store(nullptr);
    Qor_Free(&hThis);
    return SM_FAIL(e_Qor_SmFn_Create, status);
  }
  // The manager has no mutex of its own but shares the container's global one, which is why the
  // container must be fetched first.
  hThis->hMutex = hThis->hContainer->m_hGlobalMutex;
  status = Qor_VectorCreate(&hThis->hLines);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hThis->hIdentity);
  // The record stays even when the start-up fails, so that it can be destroyed.
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerInit(hThis);
  *phManager = hThis;
  // A failure from here on still leaves *phManager set and the instance in place, so another
  // create is refused until this manager has been destroyed.
  return status;
}

// Clears the pointer only if it still names this manager, so a late call cannot drop a newer one.
// The record itself is not freed. hExpected is a copy because a failed exchange writes the value
// it found into it.
void Qor_ServiceManagerForget(T_Qor_ServiceManager hThis) {
  T_Qor_ServiceManager hExpected = hThis;
  g_manager.compare_exchange_strong(hExpected, nullptr);
}

// Null empties the whole table. An empty entry has to be expected by its users:
// Qor_ServiceManagerRegisterEmergency treats a null function as NotImplemented.
void Qor_ServiceManagerSetNeighbours(const T_Qor_ServiceManagerNeighbours* pNeighbours) {
  g_neighbours = pNeighbours != nullptr ? *pNeighbours : T_Qor_ServiceManagerNeighbours{};
}

// Refers to the live table, so a later Qor_ServiceManagerSetNeighbours shows through it;
// Qor_ServiceManagerGetNeighbours gives a copy that stays as it was.
const T_Qor_ServiceManagerNeighbours& Qor_ServiceManagerNeighbours() { return g_neighbours; }

void Qor_ServiceManagerGetNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  if (pNeighbours != nullptr) *pNeighbours = g_neighbours;
}

T_Qor_Status Qor_ServiceManagerSetRegProvider(T_Qor_ServiceManager hManager,
                                              T_Qor_RegProvider hReg) {
  // The check comes before the guard because the mutex is reached through the handle.
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Neighbours);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  hManager->hRegProvider = hReg;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerSetFlags(T_Qor_ServiceManager hManager, T_Qor_UInt32 setMask,
                                        T_Qor_UInt32 clearMask) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_SetFlags);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  // Clearing wins over setting: with flags 1, setMask 6 and clearMask 2 the result is 7 without 2,
  // that is 5.
  hManager->flags = (hManager->flags | setMask) & ~clearMask;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetFlags(T_Qor_ServiceManager hManager, T_Qor_UInt32* puiFlags) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_SetFlags);
  if (Qor_IsFailure(status)) return status;
  if (puiFlags == nullptr) return SM_FAIL(e_Qor_SmFn_SetFlags, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hManager->hMutex);
  *puiFlags = hManager->flags;
  return e_Qor_Status_Success;
}

// Whatever the slot held is replaced without being called. A null function is accepted and leaves
// a slot that does not fire.
T_Qor_Status Qor_ServiceManagerSetCompletion(T_Qor_ServiceManager hManager, T_Qor_UInt8 slot,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user,
                                             T_Qor_Status status) {
  T_Qor_Status checked = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Complete);
  if (Qor_IsFailure(checked)) return checked;
  // The slot is unsigned, so one upper bound is enough; it relies on PuidDeregistration being the
  // highest slot number.
  if (slot > e_Qor_CompletionSlot_PuidDeregistration)
    return SM_FAIL(e_Qor_SmFn_Complete, e_Qor_Status_OutOfBounds);
  Qor_MutexGuard guard(hManager->hMutex);
  hManager->completions[slot] = {fn, user, status};
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerCompleteRequest(T_Qor_ServiceManager hManager, T_Qor_Bool force) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Complete);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  return FireSlot(hManager, &hManager->completions[e_Qor_CompletionSlot_Request], force);
}

T_Qor_Status Qor_ServiceManagerCompletePuidDeregistration(T_Qor_ServiceManager hManager,
                                                          T_Qor_Bool force) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Complete);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  return FireSlot(hManager, &hManager->completions[e_Qor_CompletionSlot_PuidDeregistration], force);
}

// Takes no force argument and ignores the hold-back flags: a function in this slot runs at once,
// under the mutex, even while a disable is pending.
T_Qor_Status Qor_ServiceManagerCompleteLineDeregistration(T_Qor_ServiceManager hManager) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Complete);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_Completion* pSlot = &hManager->completions[e_Qor_CompletionSlot_LineDeregistration];
  T_Qor_Completion taken = *pSlot;
  *pSlot = {nullptr, nullptr, e_Qor_Status_Success};
  // Without a function of its own, the emptied values become the request's.
  if (taken.fn == nullptr)
    hManager->completions[e_Qor_CompletionSlot_Request] = taken;
  else
    taken.fn(taken.user, taken.status);
  return e_Qor_Status_Success;
}
