// One record per public identity registered for messaging: the feature
// tags it registered, its associated URIs by scheme, the feature tags its
// sessions send, its sessions, and its deregistration, which ends them.
#include <algorithm>

#include "qor_im_controller_private.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

// Numbers that QOR_CATCH and QOR_FAIL report along with the module. One number covers a group of
// functions: the lookups and the getters share fnFind (21), and fnJob is 24.
enum Function : T_Qor_UInt16 {
  fnCreate = 20,
  fnFind,
  fnSessions,
  fnDeregistration,
  fnJob,
};

constexpr T_Qor_UInt32 kServiceFlag = 16;  // the RegProvider's messaging service flag
// The terminate hook receives one of these two causes: 9 from Qor_ImIdentityEndSessions, 1 when
// the record itself is destroyed.
constexpr T_Qor_Int32 kCauseDeregistered = 9;
constexpr T_Qor_Int32 kCauseClosed = 1;

// One set of hooks serves all identities. Its slots are null until the IM sessions install theirs,
// so each use tests the slot first.
T_Qor_ImIdentitySessionHooks g_sessionHooks = {};

// The registered tags, searched as substrings of the contact's feature
// parameters, so "+g.oma.sip-im" is found in its two longer forms too.
struct TagRule {
  const char* tag;
  // A pointer to member, so that the single loop in QorImcReadTags can set a different flag for
  // each rule.
  T_Qor_Bool T_Qor_ImIdentityRecord::*flag;
};
constexpr TagRule kTags[] = {
    {"+g.oma.sip-im", &T_Qor_ImIdentityRecord::m_bSipIm},
    {"+g.oma.sip-im.large-message", &T_Qor_ImIdentityRecord::m_bLargeMessage},
    {"+g.oma.sip-im.system-message", &T_Qor_ImIdentityRecord::m_bSystemMessage},
    {"3gpp-application.ims.iari.gsma-is", &T_Qor_ImIdentityRecord::m_bImageShare},
};

// The tags sent depend on the image sharing parameter alone, not on the tags the contact
// registered. Fill calls this once, so the choice is made when the record is created.
T_Qor_Status FeatureTags(T_Qor_ImIdentity p) {
  const char* tags = QorImcParamIsYes(e_Qor_Configuration_ImGSMAImageSharingEnabled)
                         ? "+g.3gpp.cs-voice; +g.ims.icsi.mmtel; +g.ims.iari.gsma.is"
                         : "+g.oma.sip-im";
  return Qor_StringCreateFromAscii(tags, &p->m_hFeatureTags);
}

// The first URI becomes the list itself and later ones follow a ";": "sip:a@h" and then "sip:b@h"
// give "sip:a@h;sip:b@h". A failure here makes Fill fail, so a list cut short is never handed out.
T_Qor_Status AppendUri(T_Qor_HString* phList, T_Qor_HString hUri) {
  if (*phList == nullptr) return Qor_StringCreateCopy(hUri, phList);
  T_Qor_Status status = Qor_StringAppendChar(*phList, ';');
  return Qor_IsSuccess(status) ? Qor_StringAppendString(*phList, hUri) : status;
}

// Sorted by scheme, not by counting colons: "sip:a@h:5060" is a sip: URI.
T_Qor_Status SortAssociatedUris(T_Qor_RegProvider hReg, T_Qor_ImIdentity p) {
  T_Qor_HString* phUris = nullptr;
  T_Qor_UInt32 count = 0;
  if (Qor_IsFailure(Qor_RegProviderGetAssociatedUris(hReg, p->m_hPuid, &phUris, &count)))
    return e_Qor_Status_Success;  // the list is optional
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    // After a failed append the loop still runs to the end without appending, because each string
    // in the array has to be released here, and then the array itself.
    if (Qor_IsSuccess(status))
      status = AppendUri(
          Qor_ImUriScheme(phUris[i]) == 1 ? &p->m_hSipAssociatedUris : &p->m_hOtherAssociatedUris,
          phUris[i]);
    Qor_StringDestroy(&phUris[i]);
  }
  Qor_Free(&phUris);
  return status;
}

// Fills the record step by step and stops at the first failure without undoing anything;
// Qor_ImIdentityCreate then destroys the partly filled record. m_hPuid has to be set before
// SortAssociatedUris, which asks for the URIs by it.
T_Qor_Status Fill(T_Qor_MessagingController h, T_Qor_ImIdentity p, T_Qor_HString hPuid) {
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = QorImcRegProvider(&hReg);
  if (Qor_IsSuccess(status)) status = QorImcContacts(&hContacts);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hPuid, &p->m_hPuid);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, nullptr, hPuid, 1, nullptr, &p->m_hContact);
  T_Qor_HString hParams = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderGetRegisteredFeatureTags(hReg, hPuid, &hParams);
  if (Qor_IsSuccess(status)) QorImcReadTags(h, p, QorImcText(hParams));
  // Outside the status checks, so the text is released on failure as well. QorImcReadTags worked
  // on a std::string of its own.
  Qor_StringDestroy(&hParams);
  if (Qor_IsSuccess(status)) status = FeatureTags(p);
  if (Qor_IsSuccess(status)) status = SortAssociatedUris(hReg, p);
  return status;
}

// Ends the sessions newest first. The list may shrink during each terminate call, which would
// invalidate iterators into it; hence the loop over a copy.
void EndAll(T_Qor_ImIdentity p, T_Qor_Int32 iCause) {
  // The session's end takes it out of the list, so walk from the back on a copy.
  const std::vector<void*> sessions = p->m_vSessions;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (g_sessionHooks.m_fpTerminate != nullptr) g_sessionHooks.m_fpTerminate(*it, iCause);
    auto& v = p->m_vSessions;
    // Finds nothing if the hook already took the session out through Qor_ImIdentityRemoveSession.
    // With no hook installed, this is what empties the list.
    v.erase(std::remove(v.begin(), v.end(), *it), v.end());
  }
}

// Runs when the RegProvider reports the messaging service of this public identity as deregistered.
// It ends the subscription and the sessions but keeps the record, so the identity can be set up
// again.
void OnDeregistration(T_Qor_UserData user, T_Qor_HString, T_Qor_UInt32, T_Qor_Status) {
  QorImcGuard guard;
  auto p = static_cast<T_Qor_ImIdentity>(user);
  // The identity may have been destroyed while this callback waited for the mutex, so the pointer
  // is looked up in the controller before anything is read through it.
  if (!QorImcKnowsIdentity(guard.Controller(), p)) return;  // released meanwhile
  // Clears the subscription id as well. While the id is non-zero,
  // Qor_ImIdentitySubscribeDeregistration returns early and would not subscribe again.
  Qor_ImIdentityUnsubscribeDeregistration(p);
  p->m_bSetupRequested = 0;
  Qor_ImIdentityEndSessions(p);
}

// Shared first step of the getters that need the contact provider; a null identity is reported
// before the provider is looked up.
T_Qor_Status WithContacts(T_Qor_ImIdentity p, T_Qor_ContactProvider* phContacts) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_InvalidHandle);
  return QorImcContacts(phContacts);
}

}  // namespace

void QorImcReadTags(T_Qor_MessagingController h, T_Qor_ImIdentity p, const std::string& params) {
  for (const TagRule& rule : kTags)
    if (params.find(rule.tag) != std::string::npos) p->*rule.flag = 1;
  // Tests the record's flag, not the text. A contact with only "+g.oma.sip-im.large-message" also
  // sets m_bSipIm by substring, and so turns on chat, file transfer and service 10; one with only
  // the gsma-is tag turns on image share alone.
  if (p->m_bSipIm == 1) h->m_bChatFeature = h->m_bFileTransferFeature = h->m_bService10Feature = 1;
  if (p->m_bImageShare == 1) h->m_bImageShareFeature = 1;
}

void Qor_ImIdentitySetSessionHooks(const T_Qor_ImIdentitySessionHooks* pHooks) {
  // The slots are copied, so the caller's structure need not outlive the call.
  g_sessionHooks = pHooks != nullptr ? *pHooks : T_Qor_ImIdentitySessionHooks{};
}

// On success the caller owns the record and releases it with Qor_ImIdentityDestroy; on failure
// *ppIdentity is null. Neither the deregistration subscription nor the job is set up here.
T_Qor_Status Qor_ImIdentityCreate(T_Qor_MessagingController h, T_Qor_HString hPuid,
                                  T_Qor_ImIdentity* ppIdentity) {
  if (ppIdentity == nullptr) return QOR_CATCH(kImcModule, fnCreate, e_Qor_Status_NullPointer);
  *ppIdentity = nullptr;
  if (h == nullptr || hPuid == nullptr)
    return QOR_CATCH(kImcModule, fnCreate, e_Qor_Status_InvalidHandle);
  // The braces zero every field. Qor_ImIdentityDestroy relies on that when Fill stops half-way: id
  // 0 means no subscription, and null means nothing to release.
  T_Qor_ImIdentity p = new (std::nothrow) T_Qor_ImIdentityRecord{};
  if (p == nullptr) return QOR_FAIL(kImcModule, fnCreate, e_Qor_Status_InsufficientMemory);
  const T_Qor_Status status = Fill(h, p, hPuid);
  if (Qor_IsFailure(status)) {
    Qor_ImIdentityDestroy(&p);
    return QOR_FAIL(kImcModule, fnCreate, status);
  }
  *ppIdentity = p;
  return e_Qor_Status_Success;
}

void Qor_ImIdentityDestroy(T_Qor_ImIdentity* ppIdentity) {
  if (ppIdentity == nullptr || *ppIdentity == nullptr) return;
  T_Qor_ImIdentity p = *ppIdentity;
  *ppIdentity = nullptr;
  // The sources of callbacks go first: the subscriptions, then the job with its timer. The
  // sessions end next, while the contact and the strings still exist for a terminate hook that
  // asks for them.
  Qor_ImIdentityUnsubscribeDeregistration(p);
  QorImcUnsubscribeSummary(p);
  Qor_ImIdentityJobDestroy(&p->m_pJob);
  EndAll(p, kCauseClosed);
  T_Qor_ContactProvider hContacts = nullptr;
  if (p->m_hContact != nullptr && Qor_IsSuccess(QorImcContacts(&hContacts)))
    Qor_ContactProviderReleaseContact(hContacts, &p->m_hContact);
  for (T_Qor_HString* ph :
       {&p->m_hPuid, &p->m_hSipAssociatedUris, &p->m_hOtherAssociatedUris, &p->m_hFeatureTags})
    Qor_StringDestroy(ph);
  delete p;
}

bool Qor_ImIdentityHasMessagingTag(T_Qor_ImIdentity p) {
  return p->m_bSipIm == 1 || p->m_bSystemMessage == 1 || p->m_bLargeMessage == 1 ||
         p->m_bImageShare == 1;
}

// A tel: identity matches a contact written with or without "tel:".
T_Qor_Status Qor_ImIdentityFindByContact(const std::vector<T_Qor_ImIdentity>& identities,
                                         T_Qor_Contact hContact, T_Qor_ImIdentity* ppIdentity) {
  // A null *ppIdentity with success means that there are no identities at all, so callers have to
  // test the pointer as well as the status.
  if (ppIdentity == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  *ppIdentity = nullptr;
  if (hContact == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_InvalidHandle);
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = QorImcContacts(&hContacts);
  if (Qor_IsFailure(status)) return status;
  for (T_Qor_ImIdentity p : identities) {
    T_Qor_Bool bSame = 0;
    status = Qor_ContactProviderIsSameContact(hContacts, p->m_hContact, hContact, &bSame);
    if (Qor_IsFailure(status)) return status;
    // Scheme 3 is a tel: URI. The contact "12345" becomes "tel:12345" and equals that identity,
    // while "sip:a@h" becomes "tel:sip:a@h" and matches nothing. The whole text is compared, so
    // "tel:1-2345" is a different number here.
    if (bSame == 0 && Qor_ImUriScheme(p->m_hPuid) == 3) {
      T_Qor_HString hUri = nullptr;
      Qor_ContactProviderGetContactUri(hContacts, hContact, &hUri);
      std::string uri = QorImcText(hUri);
      Qor_StringDestroy(&hUri);
      if (uri.find("tel:") == std::string::npos) uri = "tel:" + uri;
      bSame = uri == QorImcText(p->m_hPuid);
    }
    if (bSame == 1) {
      *ppIdentity = p;
      return e_Qor_Status_Success;
    }
  }
  // No match falls back to the first identity, so the order of the list decides which one serves
  // an unknown contact.
  if (!identities.empty()) *ppIdentity = identities.front();
  return e_Qor_Status_Success;
}

// An exact lookup: unlike Qor_ImIdentityFindByContact it has no fallback and answers NotFound.
T_Qor_Status Qor_ImIdentityFindByUri(const std::vector<T_Qor_ImIdentity>& identities,
                                     T_Qor_HString hUri, T_Qor_ImIdentity* ppIdentity) {
  if (ppIdentity == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  *ppIdentity = nullptr;
  for (T_Qor_ImIdentity p : identities) {
    // Starts as "different", and a comparison that fails is passed over like a mismatch, so one
    // bad entry does not end the search.
    T_Qor_Int8 cmp = 1;
    if (Qor_IsSuccess(Qor_StringCompare(p->m_hPuid, hUri, &cmp)) && cmp == 0) {
      *ppIdentity = p;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NotFound;
}

T_Qor_Status Qor_ImIdentityAddSession(T_Qor_ImIdentity p, void* hSession) {
  if (p == nullptr || hSession == nullptr)
    return QOR_CATCH(kImcModule, fnSessions, e_Qor_Status_InvalidHandle);
  // The list is not searched first, so a session must be added only once: a second entry would
  // make EndAll terminate it twice.
  p->m_vSessions.push_back(hSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImIdentityRemoveSession(T_Qor_ImIdentity p, void* hSession) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnSessions, e_Qor_Status_InvalidHandle);
  auto& v = p->m_vSessions;
  const auto it = std::find(v.begin(), v.end(), hSession);
  // An absent session is an ordinary answer, returned without an error report.
  if (it == v.end()) return e_Qor_Status_NotFound;
  v.erase(it);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImIdentityEndSessions(T_Qor_ImIdentity p) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnSessions, e_Qor_Status_InvalidHandle);
  EndAll(p, kCauseDeregistered);
  // Back to 0, the value before the set-up job completed, so the identity no longer counts as set
  // up.
  p->m_iState = 0;
  return e_Qor_Status_Success;
}

void Qor_ImIdentityCloseLingeringSessions() {
  if (g_sessionHooks.m_fpCloseLingering != nullptr) g_sessionHooks.m_fpCloseLingering();
}

// Passes 1 (suspend) for each listed session and leaves it to the hook to pick the active ones.
// Resuming goes through Qor_ImIdentityResumeSessions.
void Qor_ImIdentitySuspendSessions(T_Qor_ImIdentity p) {
  if (g_sessionHooks.m_fpSuspend == nullptr) return;
  const std::vector<void*> sessions(p->m_vSessions);
  for (void* hSession : sessions) g_sessionHooks.m_fpSuspend(hSession, 1);
}

// One call resumes one side only. The caller has to go through all identities with bConnecting
// false before it starts again with true, or a connecting end may find no listener.
void Qor_ImIdentityResumeSessions(T_Qor_ImIdentity p, bool bConnecting) {
  const T_Qor_ImIdentitySessionHooks& hooks = g_sessionHooks;
  if (hooks.m_fpSuspend == nullptr || hooks.m_fpConnects == nullptr) return;
  // A copy: a session that cannot reopen ends, and leaves the list.
  const std::vector<void*> sessions(p->m_vSessions);
  for (void* hSession : sessions)
    if ((hooks.m_fpConnects(hSession) != 0) == bConnecting) hooks.m_fpSuspend(hSession, 0);
}

// The caller receives a reference of its own to release; the record keeps the one that
// Qor_ImIdentityDestroy gives back.
T_Qor_Status Qor_ImIdentityDuplicateContact(T_Qor_ImIdentity p, T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  T_Qor_ContactProvider hContacts = nullptr;
  const T_Qor_Status status = WithContacts(p, &hContacts);
  return Qor_IsFailure(status)
             ? status
             : Qor_ContactProviderDuplicateContact(hContacts, p->m_hContact, phContact);
}

// The URI comes from the contact, not from m_hPuid, and the caller destroys the string.
T_Qor_Status Qor_ImIdentityGetUri(T_Qor_ImIdentity p, T_Qor_HString* phUri) {
  if (phUri == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  T_Qor_ContactProvider hContacts = nullptr;
  const T_Qor_Status status = WithContacts(p, &hContacts);
  return Qor_IsFailure(status) ? status
                               : Qor_ContactProviderGetContactUri(hContacts, p->m_hContact, phUri);
}

T_Qor_Status Qor_ImIdentityGetFeatureTags(T_Qor_ImIdentity p, T_Qor_HString* phTags) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_InvalidHandle);
  if (phTags == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  return Qor_StringCreateCopy(p->m_hFeatureTags, phTags);
}

// A scheme without URIs gives null with success, not an empty string. If the second copy fails,
// *phSip may already hold a string that the caller has to destroy.
T_Qor_Status Qor_ImIdentityGetAssociatedUris(T_Qor_ImIdentity p, T_Qor_HString* phSip,
                                             T_Qor_HString* phOther) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_InvalidHandle);
  if (phSip == nullptr || phOther == nullptr)
    return QOR_CATCH(kImcModule, fnFind, e_Qor_Status_NullPointer);
  *phSip = *phOther = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (p->m_hSipAssociatedUris != nullptr)
    status = Qor_StringCreateCopy(p->m_hSipAssociatedUris, phSip);
  if (Qor_IsSuccess(status) && p->m_hOtherAssociatedUris != nullptr)
    status = Qor_StringCreateCopy(p->m_hOtherAssociatedUris, phOther);
  return status;
}

T_Qor_Status Qor_ImIdentitySubscribeDeregistration(T_Qor_ImIdentity p) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnDeregistration, e_Qor_Status_InvalidHandle);
  // Id 0 stands for "not subscribed", which makes repeated calls harmless.
  if (p->m_usDeregSubscriptionId != 0) return e_Qor_Status_Success;
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_Status status = QorImcRegProvider(&hReg);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
        hReg, p->m_hPuid, kServiceFlag, OnDeregistration, p, &p->m_usDeregSubscriptionId);
  return status;
}

T_Qor_Status Qor_ImIdentityUnsubscribeDeregistration(T_Qor_ImIdentity p) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnDeregistration, e_Qor_Status_InvalidHandle);
  if (p->m_usDeregSubscriptionId == 0) return e_Qor_Status_Success;
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_Status status = QorImcRegProvider(&hReg);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent(hReg,
                                                                        p->m_usDeregSubscriptionId);
  // The id is kept when unsubscribing fails, so a later call tries again.
  if (Qor_IsSuccess(status)) p->m_usDeregSubscriptionId = 0;
  return status;
}

// Creates the job and its timer but does not start the timer. The record owns the job; *ppJob is
// only a second pointer to it and dangles once the job is replaced or the identity destroyed.
T_Qor_Status Qor_ImIdentityJobCreate(T_Qor_ImIdentity p, T_Qor_ImIdentityJobFn fn,
                                     T_Qor_ImIdentityJob** ppJob) {
  if (p == nullptr) return QOR_CATCH(kImcModule, fnJob, e_Qor_Status_InvalidHandle);
  if (ppJob == nullptr) return QOR_CATCH(kImcModule, fnJob, e_Qor_Status_NullPointer);
  auto* pJob = new (std::nothrow) T_Qor_ImIdentityJob{p, nullptr, fn};
  if (pJob == nullptr) return QOR_FAIL(kImcModule, fnJob, e_Qor_Status_InsufficientMemory);
  const T_Qor_Status status = Qor_TimerCreate(&pJob->m_hTimer);
  if (Qor_IsFailure(status)) {
    delete pJob;
    return QOR_FAIL(kImcModule, fnJob, status);
  }
  // Comes after the new timer exists, so a failure above leaves the earlier job in place.
  Qor_ImIdentityJobDestroy(&p->m_pJob);  // one job per identity: the newer replaces it
  p->m_pJob = *ppJob = pJob;
  return e_Qor_Status_Success;
}

// Only the pointer passed in is cleared, so pass the record's own m_pJob; a copy would leave the
// record pointing at freed memory.
void Qor_ImIdentityJobDestroy(T_Qor_ImIdentityJob** ppJob) {
  if (ppJob == nullptr || *ppJob == nullptr) return;
  // The timer handle lives inside the job, so the timer has to go before the memory does.
  Qor_TimerDestroy(&(*ppJob)->m_hTimer);
  delete *ppJob;
  *ppJob = nullptr;
}
