// What the RegProvider answers the core about registered identities and
// services, and its two kinds of registration subscribers.
#include <array>
#include <string>
#include <vector>

#include "qor_memory.h"
#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 104;
// Services are numbered 0 to 5: the first four index kServiceTags, 4 gets its tag from the
// configuration, and 5 has no tag.
constexpr T_Qor_UInt32 kServiceCount = 6;
// The text keeps its percent-encoded form because it is looked for in the stored feature tags as
// it stands, with no decoding on either side.
constexpr const char* kImageShareIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is";
constexpr const char* kSipIm = "+g.oma.sip-im";
// The position of a tag is both its service number in ServiceRegistered and its bit in
// Qor_RegProviderGetServiceFlags, so reordering the array changes the meaning of both.
constexpr std::array<const char*, 4> kServiceTags = {"+g.poc.talkburst", "+g.poc.groupad",
                                                     "+g.3gpp.cs-voice", "+g.3gpp.cs-video"};

// The common state check of the queries on a registration found for hPuid.
T_Qor_Status CheckState(const T_Qor_Registration* p, T_Qor_HString hPuid) {
  // A registration that is starting or ending answers IllegalState and a terminated one
  // RegistrationFailure. Any other state falls through to the identity checks below.
  switch (p->eState) {
    case e_Qor_RegState_Initialized:
    case e_Qor_RegState_Registering:
    case e_Qor_RegState_Deregistering: return e_Qor_Status_IllegalState;
    case e_Qor_RegState_Terminated: return e_Qor_Status_RegistrationFailure;
    default: break;
  }
  // An IETF registration passes here because the checks below concern IMS data. Callers that go on
  // to read pIms must therefore test bIetf themselves, while for other registrations success
  // guarantees that pInfo and pIms are set.
  if (p->bIetf != 0) return e_Qor_Status_Success;
  if (p->pInfo == nullptr || p->pInfo->pIms == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Bool bBarred = 0;
  // The lookup can return a registration for an identity that the network has barred, since the
  // registration keeps that one beside its own. If A was asked for and B registered instead, a
  // query for A ends here with NotFound while one for B succeeds.
  if (p->pInfo->pIms->hBarredPuid != nullptr)
    QorRegUriEqual(p->pInfo->pIms->hBarredPuid, hPuid, &bBarred);
  return bBarred != 0 ? e_Qor_Status_NotFound : e_Qor_Status_Success;
}

// The reg event's entry of an identity in a registration's reginfo.
const T_Qor_RegInfoRegistration* ReportedEntry(const T_Qor_Registration* p, T_Qor_HString hPuid) {
  // Null means that there is no report to go by, whether the IMS data, the reg event or the entry
  // itself is absent. The entry returned belongs to the reginfo and is not a copy, so callers use
  // it while they still hold the mutex.
  if (p == nullptr || p->pInfo->pIms == nullptr || p->pInfo->pIms->pRegEventInfo == nullptr)
    return nullptr;
  T_Qor_RegInfoRegistration* pEntry = nullptr;
  Qor_RegProviderFindRegInfoRegistration(p->pInfo->pIms->pRegEventInfo, hPuid, &pEntry);
  return pEntry;
}

// Validates the identity, finds its registration and checks its state.
T_Qor_Status FindChecked(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                         T_Qor_Registration** pp) {
  // A step runs only if the one before it succeeded, so CheckState never sees a registration that
  // was not found. Callers may use *pp only when the result is success.
  T_Qor_Status status = QorRegUriValid(hPuid);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, pp);
  if (Qor_IsSuccess(status)) status = CheckState(*pp, hPuid);
  return status;
}

// Runs a query under the mutex with the null checks every query shares.
template <typename Fn>
T_Qor_Status Locked(T_Qor_RegProvider hRegProvider, bool argumentsPresent, Fn fn) {
  // The presence of the arguments is worked out by the caller before the lock is taken, so the
  // function passed in can dereference them without further checks.
  if (hRegProvider == nullptr || !argumentsPresent) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // The guard lives until this function returns, so fn runs entirely under the mutex. Handles
  // borrowed from a registration inside fn must be copied before it ends.
  Qor_MutexGuard guard(hRegProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_REG_FAIL(guard.Status());
  const T_Qor_Status status = fn();
  // NotFound is an ordinary answer to a query, so it is returned as it is, while other failures go
  // through QOR_REG_FAIL.
  return Qor_IsFailure(status) && Qor_StatusCode(status) != e_Qor_Status_NotFound
             ? QOR_REG_FAIL(status)
             : status;
}

// Only the part before the first semicolon counts. In "YES;<tag>;" the semicolon is at 3, so the
// first three characters are compared with "YES" and match. Without a semicolon the whole value is
// compared, so an empty value or "YESX" reads as disabled.
T_Qor_Status ImageShareEnabled(bool* pbEnabled) {
  T_Qor_HString hValue = nullptr;
  const T_Qor_Status status = QorRegReadConfig(e_Qor_Configuration_ImageShareEnabled, &hValue);
  // The value is the setting and its feature tag: "YES;<tag>;".
  const std::string value = QorRegText(hValue);
  *pbEnabled = value.compare(0, value.find(';'), "YES") == 0;
  // The text was copied into value, so the handle can be released before returning, on failure as
  // well. The caller must look at the status before it uses the flag.
  Qor_StringDestroy(&hValue);
  return status;
}

// Expects the mutex to be held, since both callers reach it through Locked. *pbRegistered is
// written only once the registration and its contact have been found, so after a failure it still
// holds what the caller put there.
T_Qor_Status ServiceRegistered(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                               T_Qor_UInt32 uiService, T_Qor_Bool* pbRegistered) {
  if (uiService >= kServiceCount) return e_Qor_Status_InvalidParameter;
  // Services 0 to 3 take their tag from the table. For 4 and 5 the index is past its end and the
  // tag starts out empty, and the next step fills it in for 4.
  std::string tag = uiService < kServiceTags.size() ? kServiceTags[uiService] : "";
  bool imageShare = false;
  // With image share enabled, service 4 counts as registered if the contact carries either the
  // mmtel tag or the image share IARI. With it disabled, only the SIP IM tag will do, because
  // imageShare also switches off the second search below.
  if (uiService == 4) {
    const T_Qor_Status status = ImageShareEnabled(&imageShare);
    if (Qor_IsFailure(status)) return status;
    tag = imageShare ? "+g.ims.icsi.mmtel" : kSipIm;
  }
  T_Qor_Registration* p = nullptr;
  T_Qor_Status status = FindChecked(hRegProvider, hPuid, &p);
  T_Qor_RegContact* pContact = nullptr;
  // A registration without a first contact is reported as UnknownFailure rather than as an
  // unregistered service. This also keeps pContact from being dereferenced while null.
  if (Qor_IsSuccess(status) && Qor_IsFailure(Qor_RegProviderGetFirstContact(p, &pContact)))
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) return status;
  *pbRegistered = 0;
  // A contact without feature tags is a valid answer of "not registered", and it is given before
  // the empty tag is rejected. Service 5 therefore succeeds with 0 here, but gets InvalidHandle
  // when the contact has tags.
  if (pContact->hFeatureTags == nullptr) return e_Qor_Status_Success;
  if (tag.empty()) return e_Qor_Status_InvalidHandle;  // no tag stands for service 5
  // This is a plain substring search over the whole text, so a tag is found wherever it stands and
  // whatever value follows it.
  const std::string tags = QorRegText(pContact->hFeatureTags);
  const bool found = tags.find(tag) != std::string::npos ||
                     (imageShare && tags.find(kImageShareIari) != std::string::npos);
  *pbRegistered = found ? 1 : 0;
  return e_Qor_Status_Success;
}

// The handles collected are borrowed from the registrations and the primary's IMS data. They stay
// usable only under the mutex, which is why the public queries pass the list through CopyArray
// before they return.
T_Qor_Status RegisteredList(T_Qor_RegProvider hRegProvider, std::vector<T_Qor_HString>* pList) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  // With no registrations the answer is NotFound at once, and the implicit identities are not
  // looked at.
  if (count == 0) return e_Qor_Status_NotFound;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    const auto* p = static_cast<const T_Qor_Registration*>(item);
    if (p->eState == e_Qor_RegState_Registered) pList->push_back(p->hPuid);
  }
  // The implicit identities of the primary registration are appended after the registered ones.
  // The two sources are joined without comparison, so an identity present in both appears twice.
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings != nullptr && pSettings->pPrimary != nullptr &&
      pSettings->pPrimary->pInfo->pIms != nullptr) {
    const T_Qor_Vector hImplicit = pSettings->pPrimary->pInfo->pIms->hImplicitPuids;
    Qor_VectorGetSize(hImplicit, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hImplicit, i, &item);
      pList->push_back(static_cast<T_Qor_HString>(item));
    }
  }
  // Registrations may exist without one being in the Registered state. If there are no implicit
  // identities either, the result is the same NotFound as for an empty provider.
  return pList->empty() ? e_Qor_Status_NotFound : e_Qor_Status_Success;
}

// Turns borrowed handles into an array of copies that the caller owns. The outputs are set only
// after the last copy has succeeded, so a failure halfway never hands out a partial array.
T_Qor_Status CopyArray(const std::vector<T_Qor_HString>& list, T_Qor_HString** pphList,
                       T_Qor_UInt32* puiCount) {
  T_Qor_HString* phList = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_HString) * list.size(), &phList);
  for (size_t i = 0; Qor_IsSuccess(status) && i < list.size(); ++i)
    status = Qor_StringCreateCopy(list[i], &phList[i]);
  if (Qor_IsFailure(status)) {
    // The full size is passed even if copying stopped early, so this cleanup depends on the slots
    // not reached holding something the free function accepts.
    QorRegFreeTextArray(&phList, static_cast<T_Qor_UInt32>(list.size()));
    return status;
  }
  *pphList = phList;
  *puiCount = static_cast<T_Qor_UInt32>(list.size());
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_RegProviderGetDefaultPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPUID,
                                           T_Qor_HString* phDefaultPUID) {
  return Locked(hRegProvider, hPUID != nullptr && phDefaultPUID != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    T_Qor_Status status = FindChecked(hRegProvider, hPUID, &p);
    // CheckState lets IETF registrations through without looking at pIms, so they have to be
    // turned away before the next line reads it.
    if (Qor_IsSuccess(status) && p->bIetf != 0) status = e_Qor_Status_NotSupported;
    if (Qor_IsSuccess(status) && p->pInfo->pIms->hDefaultPuid == nullptr)
      status = e_Qor_Status_NotFound;
    if (Qor_IsFailure(status)) return status;
    // The caller gets its own copy, because the stored identity is destroyed when the registration
    // is restarted or a new 2xx arrives.
    return Qor_StringCreateCopy(p->pInfo->pIms->hDefaultPuid, phDefaultPUID);
  });
}

T_Qor_Status Qor_RegProviderGetAssociatedUris(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_HString** pphList, T_Qor_UInt32* puiCount) {
  return Locked(hRegProvider, hPuid != nullptr && pphList != nullptr && puiCount != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    T_Qor_Status status = QorRegUriValid(hPuid);
    // FindChecked is not used because this query reports states differently: Deregistering gives
    // RegistrationFailure here instead of IllegalState, and Terminated gives IllegalState instead
    // of RegistrationFailure.
    if (Qor_IsSuccess(status)) status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, &p);
    if (Qor_IsSuccess(status) && p->bIetf != 0) status = e_Qor_Status_NotSupported;
    if (Qor_IsFailure(status)) return status;
    // The lambda declares no return type, so its returns must all deduce to the same one. That is
    // why bare enumerators are wrapped in T_Qor_Status.
    if (p->eState == e_Qor_RegState_Deregistering)
      return T_Qor_Status{e_Qor_Status_RegistrationFailure};
    if (p->eState != e_Qor_RegState_Registered) return T_Qor_Status{e_Qor_Status_IllegalState};
    // The state is already known to be Registered, so what this call adds is the check that the
    // IMS data exists and that the identity is not barred.
    status = CheckState(p, hPuid);
    if (Qor_IsFailure(status)) return status;
    return QorRegCopyTextList(p->pInfo->pIms->hAssociatedUris, pphList, puiCount);
  });
}

T_Qor_Status Qor_RegProviderGetAssociatedPUIDs(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                               T_Qor_HString** pphList, T_Qor_UInt32* puiCount) {
  return Locked(hRegProvider, hPuid != nullptr && pphList != nullptr && puiCount != nullptr, [&] {
    if (hRegProvider->pSettings == nullptr) return T_Qor_Status{e_Qor_Status_NotFound};
    T_Qor_Registration* p = nullptr;
    T_Qor_Status status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 0, &p);
    if (Qor_IsSuccess(status) && p->bIetf != 0) status = e_Qor_Status_NotSupported;
    if (Qor_IsFailure(status)) return status;
    // Unlike the queries built on FindChecked, this one also answers while the registration is
    // still Registering. CheckState would refuse that state, so the state and barred checks are
    // written out here.
    if (p->eState == e_Qor_RegState_Initialized) return T_Qor_Status{e_Qor_Status_IllegalState};
    if (p->eState == e_Qor_RegState_Deregistering || p->eState == e_Qor_RegState_Terminated)
      return T_Qor_Status{e_Qor_Status_RegistrationFailure};
    T_Qor_Bool bBarred = 0;
    if (p->pInfo->pIms->hBarredPuid != nullptr)
      QorRegUriEqual(p->pInfo->pIms->hBarredPuid, hPuid, &bBarred);
    if (bBarred != 0) return T_Qor_Status{e_Qor_Status_NotFound};
    return QorRegCopyTextList(p->pInfo->pIms->hImplicitPuids, pphList, puiCount);
  });
}

T_Qor_Status Qor_RegProviderGetPUIDState(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_Int32* peState) {
  return Locked(hRegProvider, hPuid != nullptr && peState != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    // The state is itself the answer, so CheckState is left out: it would turn Registering or
    // Terminated into an error instead of reporting it.
    T_Qor_Status status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, &p);
    if (Qor_IsFailure(status)) return status;
    T_Qor_Bool bOwn = 0;
    // The registration may have been found through another identity than its own. Its own one
    // takes the state from eState, any other one from the reg event.
    QorRegUriEqual(p->hPuid, hPuid, &bOwn);
    // The barred identity has no state; one registered with this
    // registration has the state the reg event reported for it.
    if (bOwn == 0 && p->bIetf != 0) return T_Qor_Status{e_Qor_Status_UnknownFailure};
    if (bOwn == 0) {
      const T_Qor_RegInfoRegistration* pEntry = ReportedEntry(p, hPuid);
      if (pEntry == nullptr) return T_Qor_Status{e_Qor_Status_NotFound};
      *peState = pEntry->eState;
      return T_Qor_Status{e_Qor_Status_Success};
    }
    // The table is indexed by eState, so its order must follow that of the registration states.
    // The -1 only fills the place of Initialized, which the condition below excludes.
    static constexpr std::array<T_Qor_Int32, 5> kPuidStateOf = {
        -1, e_Qor_RegPuidState_Registering, e_Qor_RegPuidState_Active,
        e_Qor_RegPuidState_Deregistering, e_Qor_RegPuidState_Terminated};
    if (p->eState > e_Qor_RegState_Initialized && p->eState < e_Qor_RegState_None)
      *peState = kPuidStateOf[static_cast<size_t>(p->eState)];
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

T_Qor_Status Qor_RegProviderGetPUIDExpires(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                           T_Qor_UInt32* puiExpires) {
  return Locked(hRegProvider, hPuid != nullptr && puiExpires != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    const T_Qor_Status status = FindChecked(hRegProvider, hPuid, &p);
    if (Qor_IsFailure(status)) return status;
    *puiExpires = p->pInfo->uiExpires;
    // An IMS identity's expiry is the one the reg event reported for its contact.
    const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
    // The report is looked up in the primary registration, not in the one found for hPuid. For
    // IETF registrations, or without settings, there is no entry and the registration's own expiry
    // set above stands.
    const T_Qor_RegInfoRegistration* pEntry =
        p->bIetf != 0 || pSettings == nullptr ? nullptr : ReportedEntry(pSettings->pPrimary, hPuid);
    const T_Qor_RegInfoContact* pContact = Qor_RegProviderFirstRegInfoContact(pEntry);
    if (pEntry == nullptr) return status;
    // The network may have ended the identity or its contact while the local state still says
    // Registered, so the report overrides that state.
    if (pEntry->eState == e_Qor_RegPuidState_Terminated ||
        (pContact != nullptr && pContact->eState == e_Qor_RegInfoContact_Terminated))
      return T_Qor_Status{e_Qor_Status_RegistrationFailure};
    // A contact reported without an expiry leaves the registration's value in place. With 3600 in
    // the registration, a contact reporting 1800 gives 1800, and one reporting none gives 3600.
    if (pContact != nullptr && pContact->uiExpires != kQorRegInfoAbsent)
      *puiExpires = pContact->uiExpires;
    return status;
  });
}

T_Qor_Status Qor_RegProviderGetRegPUIDList(T_Qor_RegProvider hRegProvider,
                                           T_Qor_HString** pphRegisteredPUIDList,
                                           T_Qor_UInt32* puiRegisteredPUIDsCount) {
  // The outputs are cleared before Locked runs, so that they read as an empty list even when the
  // provider is null or the mutex cannot be taken.
  if (pphRegisteredPUIDList != nullptr) *pphRegisteredPUIDList = nullptr;
  if (puiRegisteredPUIDsCount != nullptr) *puiRegisteredPUIDsCount = 0;
  return Locked(hRegProvider,
                pphRegisteredPUIDList != nullptr && puiRegisteredPUIDsCount != nullptr, [&] {
                  // A missing vector is an error, whereas an existing but empty one gives NotFound
                  // from RegisteredList.
                  if (hRegProvider->hRegistrations == nullptr)
                    return T_Qor_Status{e_Qor_Status_UnknownFailure};
                  std::vector<T_Qor_HString> list;
                  const T_Qor_Status status = RegisteredList(hRegProvider, &list);
                  if (Qor_IsFailure(status)) return status;
                  return CopyArray(list, pphRegisteredPUIDList, puiRegisteredPUIDsCount);
                });
}

T_Qor_Status Qor_RegProviderGetRegPUIDListForService(T_Qor_RegProvider hRegProvider,
                                                     T_Qor_UInt32 uiService, T_Qor_UInt32* puiCount,
                                                     T_Qor_HString** pphPUIDs) {
  if (uiService >= kServiceCount) return QOR_REG_FAIL(e_Qor_Status_InvalidParameter);
  return Locked(hRegProvider, puiCount != nullptr && pphPUIDs != nullptr, [&] {
    *puiCount = 0;
    *pphPUIDs = nullptr;
    // Both lists hold borrowed handles. Nothing is copied until the filtering is done, so the
    // early returns have nothing to free.
    std::vector<T_Qor_HString> all, kept;
    T_Qor_Status status = RegisteredList(hRegProvider, &all);
    for (size_t i = 0; Qor_IsSuccess(status) && i < all.size(); ++i) {
      // The flag is reset for each identity because ServiceRegistered leaves it untouched on
      // failure. The first failure ends the loop and becomes the result of the whole query, while
      // an identity that merely lacks the service is skipped.
      T_Qor_Bool bRegistered = 0;
      status = ServiceRegistered(hRegProvider, all[i], uiService, &bRegistered);
      if (bRegistered != 0) kept.push_back(all[i]);
    }
    if (Qor_IsFailure(status)) return status;
    if (kept.empty()) return T_Qor_Status{e_Qor_Status_NotFound};
    return CopyArray(kept, pphPUIDs, puiCount);
  });
}

T_Qor_Status Qor_RegProviderIsServiceRegistered(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                                T_Qor_UInt32 uiService, T_Qor_Bool* pbRegistered) {
  return Locked(hRegProvider, hPuid != nullptr && pbRegistered != nullptr,
                [&] { return ServiceRegistered(hRegProvider, hPuid, uiService, pbRegistered); });
}

T_Qor_Status Qor_RegProviderGetRegisteredFeatureTags(T_Qor_RegProvider hRegProvider,
                                                     T_Qor_HString hPuid,
                                                     T_Qor_HString* phFeatureTags) {
  return Locked(hRegProvider, hPuid != nullptr && phFeatureTags != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    T_Qor_RegContact* pContact = nullptr;
    T_Qor_Status status = FindChecked(hRegProvider, hPuid, &p);
    // Success from FindChecked says nothing about contacts, so the first one is fetched separately
    // and its absence becomes UnknownFailure.
    if (Qor_IsSuccess(status) && Qor_IsFailure(Qor_RegProviderGetFirstContact(p, &pContact)))
      status = e_Qor_Status_UnknownFailure;
    if (Qor_IsFailure(status)) return status;
    return QorRegCopyText(pContact->hFeatureTags, phFeatureTags);
  });
}

T_Qor_Status Qor_RegProviderGetServiceFlags(T_Qor_RegProvider hRegProvider, T_Qor_HString hText,
                                            T_Qor_UInt32* puiFlags) {
  return Locked(hRegProvider, hText != nullptr && puiFlags != nullptr, [&] {
    const std::string text = QorRegText(hText);
    *puiFlags = 0;
    // Sets one bit per tag found in the text given, without consulting any registration. A text
    // with "+g.3gpp.cs-voice" (index 2) and "+g.oma.sip-im" gives 0x04 | 0x10 = 0x14.
    for (size_t i = 0; i < kServiceTags.size(); ++i)
      if (text.find(kServiceTags[i]) != std::string::npos) *puiFlags |= 1u << i;
    // Service 4 has the bit after the four table entries. Either tag sets it, and unlike in
    // ServiceRegistered the configuration is not read.
    if (text.find(kSipIm) != std::string::npos || text.find(kImageShareIari) != std::string::npos)
      *puiFlags |= 0x10;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

T_Qor_Status Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_HString hPUID, T_Qor_UInt32 /*uiServiceFlag*/,
    T_Qor_DeregistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId) {
  return Locked(hRegProvider, hPUID != nullptr && puiSubsId != nullptr, [&] {
    T_Qor_Registration* p = nullptr;
    T_Qor_Status status = QorRegUriValid(hPUID);
    if (Qor_IsSuccess(status)) status = Qor_RegProviderFindRegistration(hRegProvider, hPUID, 1, &p);
    // An identity without a registration is tied to the emergency registration if there is one.
    // Only NotFound is replaced this way, so an invalid identity still fails.
    if (Qor_StatusCode(status) == e_Qor_Status_NotFound && hRegProvider->pSettings != nullptr &&
        hRegProvider->pSettings->pEmergency != nullptr) {
      p = hRegProvider->pSettings->pEmergency;
      status = e_Qor_Status_Success;
    }
    if (Qor_IsSuccess(status)) status = CheckState(p, hPUID);
    // The subscriber record carries its own copy of the identity beside the caller's data. After a
    // successful add it lives on as the listener's user data and is freed when the subscription is
    // removed.
    T_Qor_RegDeregSubscriber* pData = nullptr;
    if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof *pData, &pData);
    if (Qor_IsSuccess(status)) {
      pData->pUserData = pUserData;
      status = Qor_StringCreateCopy(hPUID, &pData->hPuid);
    }
    const T_Qor_RegSubscriberCallbacks callbacks{fnCallback, nullptr};
    if (Qor_IsSuccess(status))
      status = Qor_RegProviderAddSubscriber(hRegProvider, &callbacks, pData, puiSubsId);
    // The record was not handed over, so it is released here. pData is null if the allocation was
    // never reached, which happens when the lookup or state check failed.
    if (Qor_IsFailure(status) && pData != nullptr) {
      Qor_StringDestroy(&pData->hPuid);
      Qor_Free(&pData);
    }
    return status;
  });
}

T_Qor_Status Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_UInt16 uiSubsId) {
  return Locked(hRegProvider, true, [&] {
    T_Qor_UInt32 count = 0;
    Qor_EventContainerGetCount(hRegProvider->hSubscribers, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_UInt16 id = 0;
      void* pRecord = nullptr;
      T_Qor_UserData pData = nullptr;
      Qor_EventContainerGetListenerAt(hRegProvider->hSubscribers, i, &id, &pRecord, &pData);
      // Both kinds of subscriber share one container and one removal function. A set
      // fnDeregistration marks the entries whose user data is a T_Qor_RegDeregSubscriber, and only
      // for those may the data be cast and freed.
      if (id != uiSubsId ||
          static_cast<T_Qor_RegSubscriberCallbacks*>(pRecord)->fnDeregistration == nullptr)
        continue;
      // The record is freed only after the listener has been removed, so the container never holds
      // a pointer to freed data. If removal fails, the record stays in use.
      const T_Qor_Status status = Qor_RegProviderRemoveSubscriber(hRegProvider, uiSubsId);
      if (Qor_IsFailure(status)) return status;
      auto* pSubscriber = static_cast<T_Qor_RegDeregSubscriber*>(pData);
      Qor_StringDestroy(&pSubscriber->hPuid);
      Qor_Free(&pSubscriber);
      return status;
    }
    // An id that matched no deregistration entry is still passed on, and the caller gets whatever
    // status the removal gives.
    return Qor_RegProviderRemoveSubscriber(hRegProvider, uiSubsId);
  });
}

T_Qor_Status Qor_RegProviderSubscribeIMSServiceRegistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_UInt32 /*uiServiceFlag*/,
    T_Qor_ServiceRegistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId) {
  // The callback goes into the second slot and the first stays null, which is how the unsubscribe
  // function above tells this kind apart. The caller's data is stored without a wrapper, so there
  // is nothing to free on removal.
  const T_Qor_RegSubscriberCallbacks callbacks{nullptr, fnCallback};
  return Qor_RegProviderAddSubscriber(hRegProvider, &callbacks, pUserData, puiSubsId);
}

T_Qor_Status Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(T_Qor_RegProvider hRegProvider,
                                                                   T_Qor_UInt16 uiSubsId) {
  return Qor_RegProviderRemoveSubscriber(hRegProvider, uiSubsId);
}

// The service manager reaches these functions through the table, so changing the signature of one
// of them means changing the matching pointer type too.
void Qor_RegProviderFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours) {
  pNeighbours->pfnGetDefaultPUID = Qor_RegProviderGetDefaultPUID;
  pNeighbours->pfnGetRegPUIDList = Qor_RegProviderGetRegPUIDList;
  pNeighbours->pfnSubscribePUIDDeregistration =
      Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent;
  pNeighbours->pfnUnsubscribePUIDDeregistration =
      Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent;
  pNeighbours->pfnSubscribeServiceRegistration =
      Qor_RegProviderSubscribeIMSServiceRegistrationEvent;
  pNeighbours->pfnUnsubscribeServiceRegistration =
      Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent;
}
