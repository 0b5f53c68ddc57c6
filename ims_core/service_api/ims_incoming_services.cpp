// The incoming-service registry: every service of the API registers the
// flags of the media it serves and, optionally, the service name it
// answers to. Each offer the multimedia-session manager reports is sorted
// into flags on its thread and handed to the registrations on the timer
// worker, one after the other; an offer nobody takes is refused with 480 at
// once, so the caller is not left ringing until its own timer gives up.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ims_name_addr.h"
#include "ims_service_api_private.h"
#include "qor_im_chat.h"
#include "qor_mutex.h"
#include "qor_string.h"
#include "qor_timer.h"

using namespace ims_api;

namespace {

constexpr size_t kNameRoom = 128;
constexpr T_Qor_UInt16 kNobodyTook = 480;      // Temporarily Unavailable
constexpr T_Qor_UInt16 kDispatchFailed = 603;  // Decline
constexpr T_Qor_Status kTakenAtMost = e_Qor_Status_Success;

// One registration as the registry keeps it: plain bytes, so that a
// registration replaced or removed during a dispatch leaves nothing behind
// that the dispatch could still read.
struct Registration {
  T_Ims_IncomingServiceFn fpNotify;
  T_Ims_IncomingServiceFn fpCancel;
  T_Qor_UInt32 uiServiceMask;
  char szServiceName[kNameRoom];  // empty: none
};

Qor_StaticMutex g_registryLock;
std::atomic<T_Qor_EventContainer> g_hRegistry{nullptr};

// A message medium is sorted by its IM session's kind; one the IM sessions
// no longer know is no service at all.
T_Qor_UInt32 MessagingFlag(T_Qor_ImSession hSession) {
  T_Qor_Int32 eKind = -1;
  if (Qor_IsFailure(Qor_ImSessionGetKind(hSession, &eKind))) return 0;
  switch (eKind) {
    case e_Qor_ImSessionKind_Chat: return e_Ims_ServiceFlag_Chat;
    case e_Qor_ImSessionKind_FileTransfer: return e_Ims_ServiceFlag_FileTransfer;
    case e_Qor_ImSessionKind_ImageShare: return e_Ims_ServiceFlag_ImageShare;
    case e_Qor_ImSessionKind_GroupChat: return e_Ims_ServiceFlag_GroupChat;
    default: return 0;
  }
}

T_Qor_UInt32 FlagOf(const T_Qor_MSIncomingService& medium) {
  switch (medium.eKind) {
    case e_Ims_ServiceFlag_Voice:
    case e_Ims_ServiceFlag_Media4:
    case e_Ims_ServiceFlag_Media8: return medium.eKind;
    case e_Qor_MSServiceKindMessaging: return MessagingFlag(medium.hService);
    default: return 0;
  }
}

// A chat's subject is both the text the registrations' names are looked
// for in and the text the user is shown with the offer.
void TakeSubject(T_Qor_ImSession hSession, IncomingOffer* pOffer) {
  T_Qor_HString hSubject = nullptr;
  if (Qor_IsSuccess(Qor_ImSessionGetSubject(hSession, &hSubject)) && hSubject != nullptr &&
      Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hSubject, &pOffer->serviceText))) {
    pOffer->bServiceText = pOffer->bOfferText = !pOffer->serviceText.empty();
    pOffer->offerText = pOffer->serviceText;
  }
  Qor_StringDestroy(&hSubject);
}

// An offered group chat's participants as the IM session names them
// before it is joined (who invited us), as 8-bit texts the entry lists.
void TakeParticipants(T_Qor_ImSession hSession, IncomingOffer* pOffer,
                      T_Ims_IncomingServiceEntry* pEntry) {
  T_Qor_UriList list{nullptr, 0};
  if (Qor_IsFailure(Qor_ImSessionGetParticipantUris(hSession, &list))) return;
  std::vector<std::string>& texts = pOffer->participantTexts.emplace_back();
  for (T_Qor_UInt16 i = 0; i < list.m_usCount; i++) {
    std::string text;
    if (Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(list.m_phUris[i], &text)))
      texts.push_back(std::move(text));
  }
  Qor_UriListFree(&list);
  std::vector<char*>& pointers = pOffer->participantPointers.emplace_back();
  for (std::string& text : texts) pointers.push_back(text.data());
  pEntry->tParticipants = {pointers.data(), static_cast<T_Qor_UInt16>(pointers.size())};
}

const char* TextOrNull(bool bPresent, const std::string& text) {
  return bPresent ? text.c_str() : nullptr;
}

// One registration's turn with an offer.
void OfferStep(void* pOffer, void* pRecord, T_Qor_UserData pUser) {
  auto* offer = static_cast<IncomingOffer*>(pOffer);
  const auto& reg = *static_cast<const Registration*>(pRecord);
  if (offer->bTaken) return;  // one service takes an offer, never two
  offer->uiHandled++;
  const e_Want want = RegistrationWants(reg.uiServiceMask, reg.szServiceName, offer->uiFlags,
                                        TextOrNull(offer->bServiceText, offer->serviceText));
  if (want == e_Want_Fallback) offer->fallback = {reg.fpNotify, pUser};
  T_Qor_Status answer = e_Qor_Status_UnknownFailure;
  if (want == e_Want_Yes && reg.fpNotify != nullptr) {
    answer = reg.fpNotify(pUser, offer->localText.c_str(), offer->remoteText.c_str(),
                          offer->entries.data(), static_cast<T_Qor_UInt32>(offer->entries.size()),
                          TextOrNull(offer->bServiceText, offer->serviceText), 0);
  }
  if (answer <= kTakenAtMost) {
    offer->bTaken = true;
  } else {
    offer->uiDeclined++;
  }
}

// One registration's turn with a withdrawn offer.
void CancelStep(void* pOffer, void* pRecord, T_Qor_UserData pUser) {
  auto* offer = static_cast<IncomingOffer*>(pOffer);
  const auto& reg = *static_cast<const Registration*>(pRecord);
  offer->uiHandled++;
  T_Qor_Status answer = e_Qor_Status_UnknownFailure;
  if ((offer->uiFlags & ~reg.uiServiceMask) == 0 && reg.fpCancel != nullptr) {
    answer = reg.fpCancel(pUser, offer->localText.c_str(), offer->remoteText.c_str(),
                          offer->entries.data(), static_cast<T_Qor_UInt32>(offer->entries.size()),
                          nullptr, 0);
  }
  if (answer > kTakenAtMost) offer->uiDeclined++;
}

T_Qor_Status WithMSManager(T_Qor_ServiceManager hManager, T_Qor_MSManager* phMSManager) {
  T_Qor_ComponentHandle hMS = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetMSManager(hManager, &hMS);
  *phMSManager = static_cast<T_Qor_MSManager>(hMS);
  if (Qor_IsSuccess(status) && hMS == nullptr) status = e_Qor_Status_NotInitialized;
  return status;
}

void RefuseOffer(const IncomingOffer& offer, T_Qor_UInt16 usCode) {
  T_Qor_MSManager hMS = nullptr;
  T_Qor_Status status = WithMSManager(offer.hManager, &hMS);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSManagerRejectMedia(
        hMS, offer.media.data(), static_cast<T_Qor_UInt32>(offer.media.size()), usCode, nullptr);
  }
  if (Qor_IsFailure(status)) Fail(fnIncoming, status);
}

void DropOffer(void* pOffer) {
  auto* offer = static_cast<IncomingOffer*>(pOffer);
  ReleaseOffer(offer);
  delete offer;
}

// On the timer worker: the offer goes round, and is refused when nobody took it.
void RunOffer(void* pOffer) {
  auto* offer = static_cast<IncomingOffer*>(pOffer);
  const bool bTexts =
      Qor_IsSuccess(ContactText(offer->hManager, offer->hLocalContact, &offer->localText)) &&
      Qor_IsSuccess(ContactText(offer->hManager, offer->hRemoteContact, &offer->remoteText));
  if (offer->bCancel) {
    if (!bTexts || !WithdrawFromRegistrations(offer))
      Fail(fnIncomingCancel, e_Qor_Status_UnknownFailure);
  } else {
    const T_Qor_UInt16 usCode = bTexts ? OfferToRegistrations(offer) : kDispatchFailed;
    if (usCode != 0) RefuseOffer(*offer, usCode);
  }
  DropOffer(offer);
}

void PostOffer(T_Qor_Contact hRemote, T_Qor_Contact hLocal, const T_Qor_MSIncomingService* pMedia,
               T_Qor_UInt32 uiCount, bool bCancel) {
  const T_Qor_UInt16 function = bCancel ? fnIncomingCancel : fnIncoming;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  auto* offer = new IncomingOffer;
  if (Qor_IsSuccess(status)) {
    status = MakeOffer(hManager, hRemote, hLocal, pMedia, uiCount, bCancel, offer);
  }
  // The offer goes round as soon as the worker is free: the caller waits
  // for its answer, and a timer's floor would add itself to every call's
  // set-up.
  if (Qor_IsSuccess(status)) status = QueueCall(RunOffer, DropOffer, offer, kQorTimerAsap);
  if (Qor_IsSuccess(status)) return;
  Fail(function, status);
  DropOffer(offer);
}

void OnIncomingService(T_Qor_UserData, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                       const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount) {
  PostOffer(hRemote, hLocal, pEntries, uiCount, false);
}

void OnIncomingServiceCancel(T_Qor_UserData, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                             const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount) {
  PostOffer(hRemote, hLocal, pEntries, uiCount, true);
}

T_Qor_Status CreateRegistry() {
  Qor_MutexGuard guard(g_registryLock.Get());
  if (g_hRegistry.load() != nullptr) return e_Qor_Status_Success;
  T_Qor_EventContainer hRegistry = nullptr;
  T_Qor_Status status = Qor_EventContainerCreate(&hRegistry);
  if (Qor_IsSuccess(status)) g_hRegistry = hRegistry;
  return status;
}

// Every offered medium is a service just made, so it gets an id of its own,
// never that of a freed one at its address whose end is yet to come: a
// call that ends as the next arrives leaves its voice medium's address to
// the new call, and the old call's end, delivered later, retires the old
// id only. Its withdrawal finds the new id again, and media sharing one
// session share its id.
bool FreshSession(const T_Qor_MSIncomingService* pMedia, T_Qor_UInt32 i, bool bCancel) {
  const auto same = [&](const T_Qor_MSIncomingService& m) { return m.hService == pMedia[i].hService; };
  return !bCancel && std::none_of(pMedia, pMedia + i, same);
}

}  // namespace

namespace ims_api {

e_Want RegistrationWants(T_Qor_UInt32 uiMask, const char* pszName, T_Qor_UInt32 uiFlags,
                         const char* pszServiceText) {
  if ((uiFlags & ~uiMask) != 0) return e_Want_No;
  if (pszName == nullptr || *pszName == '\0') {
    return pszServiceText == nullptr ? e_Want_Yes : e_Want_Fallback;
  }
  return pszServiceText == nullptr || std::strstr(pszServiceText, pszName) != nullptr ? e_Want_Yes
                                                                                      : e_Want_No;
}

T_Qor_Status ContactText(T_Qor_ServiceManager hManager, T_Qor_Contact hContact,
                         std::string* pText) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr, hDisplay = nullptr;
  std::string display;
  T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hContacts, hContact, &hUri);
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderGetContactCanonicalUri(hContacts, hContact, &hDisplay);
  }
  if (Qor_IsSuccess(status) && hDisplay != nullptr) {
    status = Qor_StringConvertStringToUtf8Text(hDisplay, &display);
  }
  if (Qor_IsSuccess(status)) status = NameAddrText(display, hUri, pText);
  Qor_StringDestroy(&hUri);
  Qor_StringDestroy(&hDisplay);
  return status;
}

T_Qor_Status ContactUriText(T_Qor_Contact hContact, std::string* pUri) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hContacts, hContact, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hUri, pUri);
  Qor_StringDestroy(&hUri);
  return status;
}

T_Qor_Status MakeOffer(T_Qor_ServiceManager hManager, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                       const T_Qor_MSIncomingService* pMedia, T_Qor_UInt32 uiCount, bool bCancel,
                       IncomingOffer* pOffer) {
  if (pMedia == nullptr && uiCount != 0) return e_Qor_Status_NullPointer;
  pOffer->hManager = hManager;
  pOffer->bCancel = bCancel;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderDuplicateContact(hContacts, hRemote, &pOffer->hRemoteContact);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_ContactProviderDuplicateContact(hContacts, hLocal, &pOffer->hLocalContact);
  }
  pOffer->media.assign(pMedia, pMedia + uiCount);
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); i++) {
    T_Ims_IncomingServiceEntry entry{};
    entry.uiServiceFlag = FlagOf(pMedia[i]);
    if (pMedia[i].eKind == e_Qor_MSServiceKindMessaging) TakeSubject(pMedia[i].hService, pOffer);
    if (entry.uiServiceFlag == e_Ims_ServiceFlag_GroupChat && !bCancel)
      TakeParticipants(pMedia[i].hService, pOffer, &entry);
    entry.aucFlags[1] = pMedia[i].bNewSession;
    status = FreshSession(pMedia, i, bCancel) ? HandleAddNew(pMedia[i].hService, &entry.hService)
                                               : HandleAdd(pMedia[i].hService, &entry.hService);
    pOffer->uiFlags |= entry.uiServiceFlag;
    pOffer->entries.push_back(entry);
  }
  if (pOffer->bOfferText && !pOffer->entries.empty())
    pOffer->entries[0].pszOfferText = pOffer->offerText.c_str();
  return status;
}

T_Qor_UInt16 OfferToRegistrations(IncomingOffer* pOffer) {
  const T_Qor_EventContainer hRegistry = g_hRegistry.load();
  if (hRegistry != nullptr) Qor_EventContainerNotify(hRegistry, OfferStep, pOffer);
  if (!pOffer->bTaken && pOffer->uiDeclined == pOffer->uiHandled &&
      pOffer->fallback.fpNotify != nullptr) {
    const T_Qor_Status answer = pOffer->fallback.fpNotify(
        pOffer->fallback.pUserData, pOffer->localText.c_str(), pOffer->remoteText.c_str(),
        pOffer->entries.data(), static_cast<T_Qor_UInt32>(pOffer->entries.size()), nullptr, 0);
    pOffer->bTaken = answer <= kTakenAtMost;
  }
  return pOffer->bTaken ? 0 : kNobodyTook;
}

bool WithdrawFromRegistrations(IncomingOffer* pOffer) {
  const T_Qor_EventContainer hRegistry = g_hRegistry.load();
  if (hRegistry != nullptr) Qor_EventContainerNotify(hRegistry, CancelStep, pOffer);
  return pOffer->uiDeclined < pOffer->uiHandled;
}

void ReleaseOffer(IncomingOffer* pOffer) {
  T_Qor_ContactProvider hContacts = nullptr;
  if (pOffer->hManager != nullptr &&
      Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(pOffer->hManager, &hContacts))) {
    Qor_ContactProviderReleaseContact(hContacts, &pOffer->hRemoteContact);
    Qor_ContactProviderReleaseContact(hContacts, &pOffer->hLocalContact);
  }
  // The services of a taken offer stay with the service that took them.
  if (pOffer->bTaken) return;
  for (const T_Ims_IncomingServiceEntry& entry : pOffer->entries) HandleRemove(entry.hService);
}

void InstallIncomingCallbacks() {
  if (g_hRegistry.load() == nullptr) return;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hMutex)))
    return;
  Qor_MutexGuard guard(hMutex);
  T_Qor_MSManager hMS = nullptr;
  if (Qor_IsSuccess(WithMSManager(hManager, &hMS))) {
    Qor_MSManagerSetIncomingServiceCallbacks(hMS, OnIncomingService, OnIncomingServiceCancel,
                                             nullptr);
  }
}

}  // namespace ims_api

T_Qor_Status Ims_MSRegisterIncomingService(T_Ims_IncomingServiceFn fpNotify,
                                           T_Ims_IncomingServiceFn fpCancel, void* pUserData,
                                           T_Qor_UInt32 uiServiceMask, const char* pszServiceName,
                                           T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(fnRegister, e_Qor_Status_NullPointer);
  if (fpNotify == nullptr) {
    const T_Qor_EventContainer hRegistry = g_hRegistry.load();
    if (hRegistry == nullptr) return Fail(fnRegister, e_Qor_Status_InvalidHandle);
    // An id never handed out leaves the registry as it is.
    Qor_EventContainerRemoveListener(hRegistry, *pusId);
    return e_Qor_Status_Success;
  }
  Registration reg{fpNotify, fpCancel, uiServiceMask, {}};
  if (pszServiceName != nullptr) {
    if (std::strlen(pszServiceName) >= kNameRoom)
      return Fail(fnRegister, e_Qor_Status_InvalidParameter);
    std::strcpy(reg.szServiceName, pszServiceName);
  }
  T_Qor_Status status = CreateRegistry();
  if (Qor_IsSuccess(status)) {
    status = Qor_EventContainerAddListener(g_hRegistry.load(), &reg, sizeof reg, pUserData, pusId);
  }
  if (Qor_IsFailure(status)) return Fail(fnRegister, status);
  InstallIncomingCallbacks();
  return status;
}
