// The voice call service of the API: calls placed, offered calls handed to
// the application that registered for them, answered and refused, and the
// operations on a running call. A call is known by the id of its voice
// medium. The service sets itself up on first use with a listener on the
// line, which sets it up anew once line 0 reports status 1.
#include <vector>

#include "ims_service_api_private.h"
#include "qor_mutex.h"

using namespace ims_api;

namespace {

constexpr T_Qor_UInt8 kDefaultLine = 0;
constexpr T_Qor_Int32 kLineStatusReset = 1;

// One registration for offered calls; its key is the user data the
// incoming-service registry hands back, so a removed one is never read.
struct CallRegistration {
  uintptr_t uiKey;
  T_Ims_IncomingCallFn fpIncomingCall;
  T_Ims_IncomingCallFn fpIncomingCallCancelled;
  void* pUserData;
  T_Qor_UInt16 usId;
};

struct VoiceService {
  T_Qor_ServiceManager hManager;  // null: not set up
  T_Qor_UInt16 usLineListenerId;
  T_Qor_UInt32 uiCallCount;  // calls placed or offered, for the trace
};

// Guards the service record and the registrations; nothing of the core is
// called while it is held.
Qor_StaticMutex g_lock;
VoiceService g_service{};
std::vector<CallRegistration> g_registrations;
uintptr_t g_uiLastKey = 0;

void CountCall() {
  T_Qor_UInt32 uiCount = 0;
  {
    Qor_MutexGuard guard(g_lock.Get());
    uiCount = ++g_service.uiCallCount;
  }
  Qor_TraceMessageValue(e_Qor_Level_Info, kModule, __LINE__, fnInitiateCall, 0,
                        static_cast<T_Qor_Int32>(uiCount));
}

void OnLineStatus(T_Qor_UserData, T_Qor_ServiceManager hManager, T_Qor_UInt8 ucLine,
                  T_Qor_Int32 iLineStatus) {
  if (hManager == nullptr || ucLine != kDefaultLine || iLineStatus != kLineStatusReset) return;
  T_Qor_UInt16 usId = 0;
  {
    Qor_MutexGuard guard(g_lock.Get());
    if (g_service.hManager != hManager) return;
    usId = g_service.usLineListenerId;
    g_service = VoiceService{};
  }
  Qor_ServiceManagerRemoveListener(hManager, usId);
}

// The service record of the running framework, made on first use.
T_Qor_Status ServiceInit() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsFailure(status)) return status;
  {
    Qor_MutexGuard guard(g_lock.Get());
    if (g_service.hManager == hManager) return e_Qor_Status_Success;
  }
  static const T_Qor_ServiceManagerListener kListener{nullptr, nullptr, nullptr, OnLineStatus,
                                                      nullptr};
  T_Qor_UInt16 usId = 0;
  status = Qor_ServiceManagerAddListener(hManager, &kListener, nullptr, &usId);
  if (Qor_IsFailure(status)) return status;
  bool bKept = false;
  {
    Qor_MutexGuard guard(g_lock.Get());
    bKept = g_service.hManager != hManager;
    if (bKept) g_service = VoiceService{hManager, usId, 0};
  }
  // Another caller set the service up meanwhile: its listener is enough.
  if (!bKept) Qor_ServiceManagerRemoveListener(hManager, usId);
  return e_Qor_Status_Success;
}

bool FindRegistration(void* pKey, CallRegistration* pRegistration) {
  Qor_MutexGuard guard(g_lock.Get());
  for (const CallRegistration& r : g_registrations) {
    if (r.uiKey == reinterpret_cast<uintptr_t>(pKey)) {
      *pRegistration = r;
      return true;
    }
  }
  return false;
}

// Each offered voice medium to the application, in order, until one is refused.
T_Qor_Status OfferCalls(T_Ims_IncomingCallFn fpCall, void* pUserData, const char* pszTo,
                        const char* pszFrom, const T_Ims_IncomingServiceEntry* pEntries,
                        T_Qor_UInt32 uiCount, bool bOffer) {
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    const T_Ims_VoIPCallInfo info{pEntries[i].hService,
                                  {pEntries[i].aucFlags[0], pEntries[i].aucFlags[1]},
                                  pEntries[i].pszFilePath};
    const T_Qor_Status answer = fpCall(pUserData, pszTo, pszFrom, &info);
    if (!bOffer) continue;
    if (answer != e_Qor_Status_Success) return e_Qor_Status_UnknownFailure;
    CountCall();
  }
  return e_Qor_Status_Success;
}

// An offer (or its withdrawal) to the registration the key names.
T_Qor_Status ToRegistration(void* pKey, bool bOffer, const char* pszTo, const char* pszFrom,
                            const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount) {
  CallRegistration r{};
  const bool bFound = FindRegistration(pKey, &r);
  const T_Ims_IncomingCallFn fpCall = bOffer ? r.fpIncomingCall : r.fpIncomingCallCancelled;
  if (!bFound || fpCall == nullptr) return Fail(fnIncomingCall, e_Qor_Status_InvalidHandle);
  return OfferCalls(fpCall, r.pUserData, pszTo, pszFrom, pEntries, uiCount, bOffer);
}

T_Qor_Status OnIncomingCall(void* pKey, const char* pszTo, const char* pszFrom,
                            T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                            const char*, uintptr_t) {
  return ToRegistration(pKey, true, pszTo, pszFrom, pEntries, uiCount);
}

T_Qor_Status OnIncomingCallCancelled(void* pKey, const char* pszTo, const char* pszFrom,
                                     T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                     const char*, uintptr_t) {
  return ToRegistration(pKey, false, pszTo, pszFrom, pEntries, uiCount);
}

// Removes the current registration; none: nothing changes.
T_Qor_Status RemoveCurrentRegistration() {
  T_Qor_UInt16 usId = 0;
  {
    Qor_MutexGuard guard(g_lock.Get());
    if (g_registrations.empty()) return e_Qor_Status_Success;
    usId = g_registrations.back().usId;
    g_registrations.pop_back();
  }
  return Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, &usId);
}

T_Ims_IncomingServiceEntry VoiceEntry(const T_Ims_VoIPCallInfo& info) {
  T_Ims_IncomingServiceEntry entry{};
  entry.uiServiceFlag = e_Ims_ServiceFlag_Voice;
  entry.hService = info.hService;
  entry.aucFlags[0] = info.aucFlags[0];
  entry.aucFlags[1] = info.aucFlags[1];
  return entry;
}

// 23 without a framework: every id is stale then, but the caller is told why.
T_Qor_Status FrameworkRuns() {
  T_Qor_ServiceManager hManager = nullptr;
  return CurrentManager(&hManager);
}

// The live call an id names: 23 without a framework, 12 for a stale id.
T_Qor_Status CallOf(T_Qor_UInt32 hService, T_Qor_MSSessionStateMachine* phCall) {
  T_Qor_Status status = FrameworkRuns();
  void* pHandle = nullptr;
  if (Qor_IsSuccess(status)) status = HandleFind(hService, &pHandle);
  *phCall = static_cast<T_Qor_MSSessionStateMachine>(pHandle);
  return status;
}

T_Qor_Status OnCall(T_Qor_UInt32 hService,
                    T_Qor_Status (*fnOperation)(T_Qor_MSSessionStateMachine)) {
  T_Qor_MSSessionStateMachine hCall = nullptr;
  T_Qor_Status status = CallOf(hService, &hCall);
  if (Qor_IsSuccess(status)) status = fnOperation(hCall);
  if (Qor_IsFailure(status)) Fail(fnCallOperation, status);
  return status & 0xFFFF;
}

}  // namespace

void ims_api::ForgetVoiceService() {
  Qor_MutexGuard guard(g_lock.Get());
  g_service = VoiceService{};
}

T_Qor_Status Ims_VoIPInitiateCall(const char* pszFrom, const char* pszTo, T_Qor_UInt32 uiFlags,
                                  const T_Ims_VoIPCallParams* pParams,
                                  T_Ims_ServiceResultFn fpCreateResult, void* pUserData) {
  if (pParams == nullptr) return Fail(fnInitiateCall, e_Qor_Status_NullPointer);
  T_Qor_Status status = ServiceInit();
  if (Qor_IsFailure(status)) return Fail(fnInitiateCall, status);
  const T_Ims_MSMedia media{e_Qor_MSServiceKindVoice, pParams};
  status = Ims_MSCreateSession(pszFrom, pszTo, uiFlags, &media, fpCreateResult, pUserData);
  if (Qor_IsFailure(status)) return Fail(fnInitiateCall, status);
  CountCall();
  return status;
}

void Ims_VoIPEndCall(T_Qor_UInt32 hService) {
  if (hService == 0) return;
  Qor_TraceMessageValue(e_Qor_Level_Info, kModule, __LINE__, fnEndCall, 0,
                        static_cast<T_Qor_Int32>(hService));
  Ims_MSEndSession(hService);
}

T_Qor_Status Ims_VoIPAcceptCall(const T_Ims_VoIPCallInfo* pCallInfo, void* pUserData,
                                T_Ims_Done fpAcceptDone) {
  if (pCallInfo == nullptr) return Fail(fnAcceptCall, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = FrameworkRuns();
  if (Qor_IsFailure(status)) return Fail(fnAcceptCall, status);
  const T_Ims_IncomingServiceEntry entry = VoiceEntry(*pCallInfo);
  return Ims_MSAcceptSession(&entry, 1, pUserData, fpAcceptDone);
}

T_Qor_Status Ims_VoIPRejectCall(const T_Ims_VoIPCallInfo* pCallInfo, T_Qor_UInt32 uiSipStatus,
                                const char* pszReason) {
  if (pCallInfo == nullptr) return Fail(fnRejectCall, e_Qor_Status_InvalidHandle);
  // Checked here: a wider number would pass the 16-bit status cut short.
  if (uiSipStatus < 401 || uiSipStatus > 699) return Fail(fnRejectCall, e_Qor_Status_IllegalArgument);
  const T_Qor_Status status = FrameworkRuns();
  if (Qor_IsFailure(status)) return Fail(fnRejectCall, status);
  const T_Ims_IncomingServiceEntry entry = VoiceEntry(*pCallInfo);
  return Ims_MSRejectSession(&entry, 1, static_cast<T_Qor_UInt16>(uiSipStatus), pszReason);
}

T_Qor_Status Ims_VoIPRegisterCallbacks(T_Ims_IncomingCallFn fpIncomingCall,
                                       T_Ims_IncomingCallFn fpIncomingCallCancelled,
                                       void* pUserData) {
  T_Qor_Status status = ServiceInit();
  if (Qor_IsFailure(status)) return Fail(fnRegisterCalls, status);
  if (fpIncomingCall == nullptr && fpIncomingCallCancelled == nullptr) {
    return RemoveCurrentRegistration();
  }
  CallRegistration r{0, fpIncomingCall, fpIncomingCallCancelled, pUserData, 0};
  {
    Qor_MutexGuard guard(g_lock.Get());
    r.uiKey = ++g_uiLastKey;
  }
  status = Ims_MSRegisterIncomingService(OnIncomingCall, OnIncomingCallCancelled,
                                         reinterpret_cast<void*>(r.uiKey), e_Ims_ServiceFlag_Voice,
                                         nullptr, &r.usId);
  if (Qor_IsFailure(status)) return Fail(fnRegisterCalls, status);
  Qor_MutexGuard guard(g_lock.Get());
  g_registrations.push_back(r);
  return status;
}

T_Qor_Status Ims_VoIPSetCallCallbacks(T_Qor_UInt32 hService, T_Ims_CallEventFn fpCallEvent,
                                      T_Ims_MediaOpResultFn fpMediaOpResult, void* fpOptional,
                                      T_Ims_TransferRequestFn fpTransferRequest, void* pUserData) {
  T_Qor_MSSessionStateMachine hCall = nullptr;
  T_Qor_Status status = CallOf(hService, &hCall);
  if (Qor_IsFailure(status)) return Fail(fnSetCallCallbacks, status);
  if (fpOptional != nullptr) {
    Qor_ErrorReportCleanup(kModule, __LINE__, fnSetCallCallbacks, e_Qor_Status_NotSupported);
  }
  status = ListenToCall(hService, hCall, {fpCallEvent, fpMediaOpResult, fpTransferRequest, pUserData});
  if (Qor_IsFailure(status)) return Fail(fnSetCallCallbacks, status);
  return status;
}

T_Qor_Status Ims_VoIPStartDtmf(T_Qor_UInt32 hService, T_Qor_UInt32 uiDigit) {
  // RFC 4733 events above 255 do not exist; nothing is sent for one.
  if (uiDigit > 0xFF) return Fail(fnCallOperation, e_Qor_Status_IllegalArgument);
  T_Qor_MSSessionStateMachine hCall = nullptr;
  T_Qor_Status status = CallOf(hService, &hCall);
  if (Qor_IsSuccess(status)) status = Qor_VoipCallStartDtmf(hCall, static_cast<T_Qor_UInt8>(uiDigit));
  if (Qor_IsFailure(status)) Fail(fnCallOperation, status);
  return status & 0xFFFF;
}

T_Qor_Status Ims_VoIPStopDtmf(T_Qor_UInt32 hService) {
  return OnCall(hService, Qor_VoipCallStopDtmf);
}

T_Qor_Status Ims_VoIPHoldCall(T_Qor_UInt32 hService) { return OnCall(hService, Qor_VoipCallHold); }

T_Qor_Status Ims_VoIPResumeCall(T_Qor_UInt32 hService) {
  return OnCall(hService, Qor_VoipCallResume);
}

T_Qor_Status Ims_VoIPMuteCall(T_Qor_UInt32 hService) { return OnCall(hService, Qor_VoipCallMute); }

T_Qor_Status Ims_VoIPUnmuteCall(T_Qor_UInt32 hService) {
  return OnCall(hService, Qor_VoipCallUnmute);
}
