// The service API's thin layer over the multimedia-session manager: the
// sessions that carry placed calls are made and ended here, and an
// application's answer to offered media goes back to the manager with the
// entries' service handles looked up again, so an entry of an offer that
// has gone answers 12 and touches nothing.
#include <vector>

#include "ims_service_api_private.h"
#include "qor_mutex.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

// The manager's medium kind of a service flag.
T_Qor_UInt32 KindOf(T_Qor_UInt32 uiServiceFlag) {
  // The three named flags are handed on unchanged, which works only while the service flags and
  // the manager's kinds share those values. A new flag falls to messaging until it gets a case
  // here.
  switch (uiServiceFlag) {
    case e_Ims_ServiceFlag_Voice:
    case e_Ims_ServiceFlag_Media4:
    case e_Ims_ServiceFlag_Media8: return uiServiceFlag;
    default: return e_Qor_MSServiceKindMessaging;
  }
}

// Looks up each entry's service handle and builds the record the manager takes, in the entries'
// order. It stops at the first handle not found: with two entries and the second gone, pMedia
// already holds one record, so callers must use the list only on success. An empty list is an
// error, so the manager is never asked about zero media.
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

T_Qor_Status ContactOf(T_Qor_ContactProvider hContacts, T_Qor_HString hUri,
                       T_Qor_Contact* phContact) {
  return Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, phContact);
}

// The two parties of a new session.
struct Parties {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hLocalUri = nullptr, hRemoteUri = nullptr;
  T_Qor_Contact hLocal = nullptr, hRemote = nullptr;
  // Runs on every way out of CreateVoiceSession, including after Make stopped halfway, when the
  // members not reached are still null. The contacts go before the URI strings they were looked up
  // with.
  ~Parties() {
    Qor_ContactProviderReleaseContact(hContacts, &hLocal);
    Qor_ContactProviderReleaseContact(hContacts, &hRemote);
    Qor_StringDestroy(&hLocalUri);
    Qor_StringDestroy(&hRemoteUri);
  }
  // Each step runs only if the one before succeeded, and the first failure is returned. Whatever
  // was made by then stays in the members for the destructor, so nothing is undone here. pszTo
  // must not be null; Ims_MSCreateSession checks that.
  T_Qor_Status Make(T_Qor_ServiceManager hManager, const char* pszFrom, const char* pszTo) {
    T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
    if (Qor_IsSuccess(status)) {
      // Without a sender the default identity is used; either way the string belongs to this
      // object.
      status = pszFrom != nullptr ? Qor_StringCreateFromUtf8(pszFrom, &hLocalUri)
                                  : DefaultIdentity(hManager, &hLocalUri);
    }
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(pszTo, &hRemoteUri);
    if (Qor_IsSuccess(status)) status = ContactOf(hContacts, hLocalUri, &hLocal);
    if (Qor_IsSuccess(status)) status = ContactOf(hContacts, hRemoteUri, &hRemote);
    return status;
  }
};

// A session with one voice medium; the id of the call it carries.
T_Qor_Status CreateVoiceSession(const char* pszFrom, const char* pszTo, T_Qor_UInt32 uiFlags,
                                const T_Ims_VoIPCallParams& params, T_Qor_UInt32* puiId) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_MSManager hMS = nullptr;
  Parties parties;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) status = parties.Make(hManager, pszFrom, pszTo);
  if (Qor_IsFailure(status)) return status;
  T_Qor_VoipCallParams voice{};
  uintptr_t uiKey = 0;
  // The listener is set up before the session exists, because its parameters are part of the
  // request. From here on uiKey names it, and each later failure has to pass through
  // ForgetListener below.
  status = ListenToPlacedCall(params, &voice, &uiKey);
  if (Qor_IsFailure(status)) return status;
  // The manager gets a pointer to this request and writes the new service's handle into it, so it
  // is read back after the call.
  T_Qor_MSServiceRequest request{e_Qor_MSServiceKindVoice, nullptr, &voice};
  T_Qor_MSServiceRequest* const requests[] = {&request};
  status = Qor_MSManagerCreateSession(hMS, parties.hRemote, parties.hLocal, uiFlags, 1, requests);
  // A success without a service handle counts as a failure, since there would be no call to tie
  // the listener to.
  if (Qor_IsSuccess(status) && request.hService == nullptr) status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status)) status = PlacedCallMade(uiKey, request.hService, puiId);
  if (Qor_IsFailure(status)) ForgetListener(uiKey);
  return status;
}

}  // namespace

namespace ims_api {

// Asks for the first registered identity, then for the default one that belongs to it. On success
// the caller owns *phIdentity; hFirst is only a step on the way and is released on each path.
T_Qor_Status DefaultIdentity(T_Qor_ServiceManager hManager, T_Qor_HString* phIdentity) {
  T_Qor_HString hFirst = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetFirstRegPUID(hManager, &hFirst);
  if (Qor_IsSuccess(status) && hFirst == nullptr) {
    status = e_Qor_Status_UnknownFailure;  // nobody is registered
  }
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetDefaultPUID(hManager, hFirst, phIdentity);
  Qor_StringDestroy(&hFirst);
  return status;
}

T_Qor_Status RunningMSManager(T_Qor_MSManager* phMSManager) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hMS = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMSManager(hManager, &hMS);
  // A framework can be there without a session manager; that becomes an error, so success means a
  // handle that is not null. The output is written on failure too, so callers must go by the
  // status.
  if (Qor_IsSuccess(status) && hMS == nullptr) status = e_Qor_Status_NotInitialized;
  *phMSManager = static_cast<T_Qor_MSManager>(hMS);
  return status;
}

}  // namespace ims_api

T_Qor_Status Ims_MSCreateSession(const char* pszFrom, const char* pszTo, T_Qor_UInt32 uiFlags,
                                 const T_Ims_MSMedia* pMedia, T_Ims_ServiceResultFn fpResult,
                                 void* pUserData) {
  // Media of another kind is turned down before fpResult is called, so the caller learns of it
  // from the return value alone.
  if (pMedia != nullptr && pMedia->uiKind != e_Qor_MSServiceKindVoice) {
    return Fail(fnCreateSession, e_Qor_Status_UnknownFailure);
  }
  T_Qor_UInt32 uiId = 0;
  // This status stands when a required argument is null. With a null pszTo, for example, fpResult
  // hears id 0 and the unknown failure, while the return value carries the invalid handle.
  T_Qor_Status status = e_Qor_Status_InvalidHandle;
  if (fpResult != nullptr && pMedia != nullptr && pMedia->pCallParams != nullptr &&
      pszTo != nullptr) {
    status = CreateVoiceSession(pszFrom, pszTo, uiFlags, *pMedia->pCallParams, &uiId);
  }
  if (fpResult != nullptr) {
    fpResult(pUserData, Qor_IsSuccess(status) ? uiId : 0,
             Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success}
                                   : T_Qor_Status{e_Qor_Status_UnknownFailure});
  }
  if (Qor_IsFailure(status)) return Fail(fnCreateSession, status);
  // The call's events waited for its id to reach the caller: a call
  // refused at once had its end told, and its listener gone, before then.
  PlacedCallTold(uiId);
  return status;
}

void Ims_MSEndSession(T_Qor_UInt32 hMedia) {
  void* pHandle = nullptr;
  // Zero and ids no longer known are ignored silently, so ending a session that has already gone
  // does no harm.
  if (hMedia == 0 || Qor_IsFailure(HandleFind(hMedia, &pHandle))) return;
  // The voice call ends with its session: hanging up is the end of both.
  const T_Qor_Status status = Qor_VoipCallHangUp(static_cast<T_Qor_MSSessionStateMachine>(pHandle));
  if (Qor_IsFailure(status)) Fail(fnEndSession, status);
}

T_Qor_Status Ims_MSAcceptSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 void* pUserData, T_Ims_Done fpDone) {
  std::vector<T_Qor_MSIncomingService> media;
  T_Qor_MSManager hMS = nullptr;
  T_Qor_Status status = ToMedia(pEntries, uiCount, true, &media);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSManagerAcceptMedia(hMS, media.data(), static_cast<T_Qor_UInt32>(media.size()));
    // fpDone runs before this function returns, and only once the manager has been asked. A failed
    // lookup or a missing manager shows in the return value alone.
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
  // A null reason is allowed: hReason stays null and is passed on like that.
  if (Qor_IsSuccess(status) && pszReason != nullptr) {
    status = Qor_StringCreateFromUtf8(pszReason, &hReason);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_MSManagerRejectMedia(hMS, media.data(), static_cast<T_Qor_UInt32>(media.size()),
                                      usSipCode, hReason);
  }
  Qor_StringDestroy(&hReason);
  if (Qor_IsFailure(status)) return Fail(fnReject, status);
  // The handles are dropped only after the manager took the rejection, as ToMedia needs them to
  // find the media. After a failure they stay, so the same entries can be answered again.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) HandleRemove(pEntries[i].hService);
  return status;
}
