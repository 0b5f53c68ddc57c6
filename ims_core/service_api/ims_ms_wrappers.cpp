// An application's answer to offered media: the entries it was handed go
// back to the multimedia-session manager with their service handles looked
// up again, so an entry of an offer that has gone answers 12 and touches
// nothing.
#include <vector>

#include "ims_service_api_private.h"
#include "qor_mutex.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

// The manager's medium kind of a service flag.
T_Qor_UInt32 KindOf(T_Qor_UInt32 uiServiceFlag) {
  switch (uiServiceFlag) {
    case e_Ims_ServiceFlag_Voice:
    case e_Ims_ServiceFlag_Media4:
    case e_Ims_ServiceFlag_Media8: return uiServiceFlag;
    default: return e_Qor_MSServiceKindMessaging;
  }
}

T_Qor_Status ToMedia(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount, bool bAccept,
                     std::vector<T_Qor_MSIncomingService>* pMedia) {
  if (pEntries == nullptr || uiCount == 0) return e_Qor_Status_NullPointer;
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    void* pHandle = nullptr;
    T_Qor_Status status = HandleFind(pEntries[i].hService, &pHandle);
    if (Qor_IsFailure(status)) return status;
    pMedia->push_back({KindOf(pEntries[i].uiServiceFlag),
                       static_cast<T_Qor_MSSessionStateMachine>(pHandle),
                       static_cast<T_Qor_UInt8>(bAccept ? 1 : 0), pEntries[i].aucFlags[1]});
  }
  return e_Qor_Status_Success;
}

T_Qor_Status RunningMSManager(T_Qor_MSManager* phMSManager) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hMS = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMSManager(hManager, &hMS);
  if (Qor_IsSuccess(status) && hMS == nullptr) status = e_Qor_Status_NotInitialized;
  *phMSManager = static_cast<T_Qor_MSManager>(hMS);
  return status;
}

}  // namespace

T_Qor_Status Ims_MSAcceptSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 void* pUserData, T_Ims_Done fpDone) {
  std::vector<T_Qor_MSIncomingService> media;
  T_Qor_MSManager hMS = nullptr;
  T_Qor_Status status = ToMedia(pEntries, uiCount, true, &media);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSManagerAcceptMedia(hMS, media.data(), static_cast<T_Qor_UInt32>(media.size()));
    if (fpDone != nullptr) {
      fpDone(pUserData, Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success}
                                              : T_Qor_Status{e_Qor_Status_UnknownFailure});
    }
  }
  if (Qor_IsFailure(status)) return Fail(fnAccept, status);
  return status;
}

T_Qor_Status Ims_MSRejectSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 T_Qor_UInt16 usSipCode, const char* pszReason) {
  std::vector<T_Qor_MSIncomingService> media;
  T_Qor_MSManager hMS = nullptr;
  T_Qor_HString hReason = nullptr;
  T_Qor_Status status = ToMedia(pEntries, uiCount, false, &media);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status) && pszReason != nullptr) {
    status = Qor_StringCreateFromUtf8(pszReason, &hReason);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSManagerRejectMedia(hMS, media.data(), static_cast<T_Qor_UInt32>(media.size()),
                                      usSipCode, hReason);
  }
  Qor_StringDestroy(&hReason);
  if (Qor_IsFailure(status)) return Fail(fnReject, status);
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) HandleRemove(pEntries[i].hService);
  return status;
}
