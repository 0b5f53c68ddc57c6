// REGISTER preparation: the settings record with its authentication
// checks, a new registration with its register client, Contact and first
// REGISTER, and the update of a registration already made.
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"
#include "qor_sim_provider.h"

namespace {

// Builds what a REGISTER needs and sends it. Qor_RegProviderStartRegistration is the main path: it
// reads the expiry and merged tags, then either updates a registration found for the identity or
// builds, lists and sends a new one. Most steps are chained on one status, so the first failure
// skips the rest and a single cleanup follows. Requested changes stay in the pending fields of the
// registration until the answer arrives, and bUpdating lets one update run at a time with one
// request waiting behind it. Qor_RegProviderCreateSettings has to succeed before a registration is
// started, because pSettings is read there.
constexpr T_Qor_UInt16 kRegFunction = 106;

// Only the exact text "YES" gives 1; "yes", other text or an absent value gives 0. The flag is
// written even when the read fails, so callers have to look at the status.
T_Qor_Status ReadFlag(T_Qor_UInt32 eParam, T_Qor_UInt8* pbFlag) {
  T_Qor_HString hValue = nullptr;
  const T_Qor_Status status = QorRegReadConfig(eParam, &hValue);
  *pbFlag = QorRegText(hValue) == "YES" ? 1 : 0;
  Qor_StringDestroy(&hValue);
  return status;
}

T_Qor_Status SimType(T_Qor_RegProvider hRegProvider, T_Qor_UInt32* puiType) {
  T_Qor_SimProvider hSim = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetSim(hRegProvider->hServiceManager, &hSim);
  // A successful call can still yield no SIM provider, so a null handle is turned into an error
  // before it is used.
  if (Qor_IsSuccess(status) && hSim == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_SimProviderGetSimType(hSim, puiType);
  return status;
}

T_Qor_Status CheckAuthentication(T_Qor_RegProvider hRegProvider, T_Qor_RegSettings* pSettings) {
  T_Qor_Int32 eAuthType = e_Qor_RegAuthType_Unset;
  T_Qor_Status status = Qor_RegProviderGetAuthType(&eAuthType);
  if (Qor_IsFailure(status)) return status;
  if (eAuthType == e_Qor_RegAuthType_ImsAka) {
    T_Qor_UInt32 simType = e_Qor_SimType_None;
    status = SimType(hRegProvider, &simType);
    if (Qor_IsFailure(status)) return status;
    // AKA needs a USIM or ISIM application, which a plain SIM lacks, so that type is refused here,
    // before any REGISTER is sent. Without a SIM, Qor_RegProviderGetAuthType has already fallen
    // back to Digest and this branch is not reached.
    return simType == e_Qor_SimType_Sim ? T_Qor_Status{e_Qor_Status_UnknownFailure}
                                        : T_Qor_Status{e_Qor_Status_Success};
  }
  // Security agreement protects the keys of IMS AKA; Digest and early IMS
  // have none, so they register without it instead of not at all.
  if (pSettings->bSecAgree != 0) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_RegProvider, __LINE__, kRegFunction,
                  "security agreement applies to IMS AKA only: registering without it");
    // Cleared in the settings record itself, because Qor_RegProviderCreateSettings tests this flag
    // afterwards to decide whether to create the security agreement data.
    pSettings->bSecAgree = 0;
  }
  return e_Qor_Status_Success;
}

// The contact belongs to this function until the vector has accepted it, so a failure at any step
// frees it here. After success it is reached through pInfo->hContacts.
T_Qor_Status NewBinding(T_Qor_Registration* pRegistration, T_Qor_HString hMergedTags) {
  T_Qor_RegContact* pContact = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateContact(&pContact);
  if (Qor_IsSuccess(status)) {
    pContact->uiExpires = pRegistration->pInfo->uiExpires;
    status = QorRegCopyText(hMergedTags, &pContact->hFeatureTags);
  }
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pRegistration->pInfo->hContacts, pContact);
  if (Qor_IsFailure(status)) Qor_RegProviderFreeContact(&pContact);
  return status;
}

}  // namespace

T_Qor_Status Qor_RegProviderGetAuthType(T_Qor_Int32* peAuthType) {
  // The position of each name has to match its e_Qor_RegAuthType value, since the loop index is
  // stored as the type. "ims_aka" matches at index 2: with a SIM, 2 is stored, and without one
  // Digest is.
  static constexpr const char* kNames[] = {"EARLY", "DIGEST", "IMS_AKA"};
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = QorRegReadConfig(e_Qor_Configuration_AuthenticationType, &hValue);
  if (Qor_IsFailure(status)) return status;
  // Stands unless a name matches, so an unknown setting ends as UnknownAuthMechanism and
  // *peAuthType keeps the caller's value.
  status = e_Qor_Status_UnknownAuthMechanism;
  for (T_Qor_Int32 i = 0; i < 3; ++i) {
    // Starts as a mismatch, so a comparison that fails without writing a result is not taken for a
    // match.
    T_Qor_Int8 result = 1;
    Qor_StringCompareAsciiNoCase(hValue, kNames[i], &result);
    if (result == 0) {
      // Early IMS and IMS AKA run on the SIM: without one the line answers
      // the registrar's Digest challenge with its password, whatever the setting.
      *peAuthType =
          i == e_Qor_RegAuthType_Digest || Qor_ServiceManagerHasSim() ? i : e_Qor_RegAuthType_Digest;
      status = e_Qor_Status_Success;
      break;
    }
  }
  Qor_StringDestroy(&hValue);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

T_Qor_Status Qor_RegProviderCreateSettings(T_Qor_RegProvider hRegProvider) {
  if (hRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RegSettings* pSettings = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *pSettings, &pSettings);
  if (Qor_IsSuccess(status)) {
    // Stays 1 until registration information is dealt with; OnFirst2xx sets it to 0 when the reg
    // event subscription fails.
    pSettings->bAwaitingRegInfo = 1;
    status = ReadFlag(e_Qor_Configuration_ServerRel5Compliant, &pSettings->bRel5Server);
  }
  if (Qor_IsSuccess(status))
    status = ReadFlag(e_Qor_Configuration_RegEventEnabled, &pSettings->bRegEventEnabled);
  if (Qor_IsSuccess(status))
    status = ReadFlag(e_Qor_Configuration_SecAgreeSupportFlag, &pSettings->bSecAgree);
  // Has to come before the security agreement step below, as it may switch bSecAgree off.
  if (Qor_IsSuccess(status)) status = CheckAuthentication(hRegProvider, pSettings);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderCreateSecContext(&hRegProvider->pSecurityContext);
  // The agreement is stored inside the security context, so the context has to exist first.
  if (Qor_IsSuccess(status) && pSettings->bSecAgree != 0)
    status = Qor_RegProviderCreateSecAgree(&hRegProvider->pSecurityContext->pSecAgree);
  // The settings are attached to the provider only after every step has succeeded. A failure takes
  // back the security context and the record, so no half-filled settings become visible.
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeSecContext(&hRegProvider->pSecurityContext);
    Qor_Free(&pSettings);
    return QOR_REG_FAIL(status);
  }
  hRegProvider->pSettings = pSettings;
  return e_Qor_Status_Success;
}

// Creates the register client and loads it with line, identity, domain, expiry and contact data.
// On failure the client stays on the registration, and cleaning up is left to the caller.
T_Qor_Status Qor_RegProviderPrepareClient(T_Qor_RegProvider hRegProvider,
                                          T_Qor_Registration* pRegistration,
                                          T_Qor_HString hIdentity) {
  T_Qor_ComponentHandle hSipAdapter = nullptr;
  T_Qor_HString hDomain = nullptr, hSuffix = nullptr;
  T_Qor_RegContact* pContact = nullptr;
  Qor_RegProviderGetFirstContact(pRegistration, &pContact);
  T_Qor_Status status =
      Qor_ServiceManagerGetSipAdapter(hRegProvider->hServiceManager, &hSipAdapter);
  if (Qor_IsSuccess(status) && hSipAdapter == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientCreate(&pRegistration->hRegClient,
                                    static_cast<T_Qor_HSipAdapter>(hSipAdapter));
  // The client takes the line as 8 bits, so uiLineIndex has to be below 256.
  const auto line = static_cast<T_Qor_UInt8>(pRegistration->uiLineIndex);
  if (Qor_IsSuccess(status)) status = Qor_SipRegClientSetLineId(pRegistration->hRegClient, line);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineDomain(hRegProvider->hServiceManager, line, &hDomain);
  if (Qor_IsSuccess(status) && hDomain == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientPrepare(pRegistration->hRegClient, hIdentity, hIdentity, hDomain);
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientSetExpires(pRegistration->hRegClient,
                                        static_cast<T_Qor_Int32>(pRegistration->pInfo->uiExpires));
  // A registration without a contact is allowed here and only skips the contact parameters.
  if (Qor_IsSuccess(status) && pContact != nullptr) {
    status = Qor_SipRegClientSetContactParams(pRegistration->hRegClient, pContact->hFeatureTags);
    if (Qor_IsSuccess(status))
      status = Qor_RegProviderWriteContactParams(pContact->pContactParams, &hSuffix);
    if (Qor_IsSuccess(status))
      status = Qor_SipRegClientSetContactSuffix(pRegistration->hRegClient, hSuffix);
  }
  // Both strings are local copies and are released on success and failure alike.
  Qor_StringDestroy(&hDomain);
  Qor_StringDestroy(&hSuffix);
  return status;
}

T_Qor_Status Qor_RegProviderPrepareNew(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                                       T_Qor_HString hPuid, T_Qor_HString hMergedTags) {
  T_Qor_Status status = Qor_StringCreateCopy(hPuid, &p->hPuid);
  if (Qor_IsSuccess(status)) status = NewBinding(p, hMergedTags);
  T_Qor_RegContact* pContact = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_RegProviderGetFirstContact(p, &pContact);
  // The contact parameters have to be loaded before the client is prepared, because
  // Qor_RegProviderPrepareClient writes the Contact suffix from them.
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderReadContactParams("default", &pContact->pContactParams);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderPrepareClient(hRegProvider, p, hPuid);
  // The URI comes back from the client, so it can be read only once the client has been prepared.
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientGetContactUri(p->hRegClient, &pContact->hContactUri);
  if (Qor_IsSuccess(status))
    Qor_SipRegClientSetAuthType(p->hRegClient, p->eAuthType == e_Qor_RegAuthType_Early    ? 3
                                               : p->eAuthType == e_Qor_RegAuthType_ImsAka ? 4
                                                                                          : 0);
  return status;
}

T_Qor_Status Qor_RegProviderReadRequest(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                        T_Qor_HString hFeatureTags, T_Qor_HString* phMerged,
                                        T_Qor_UInt32* puiExpires) {
  *phMerged = nullptr;
  T_Qor_Int32 expires = 0;
  T_Qor_Status status = e_Qor_Status_Success;
  // Without feature tags *phMerged stays null, which later means a binding with no tags and is not
  // an error.
  if (hFeatureTags != nullptr) status = Qor_RegProviderMergeFeatureTags(hFeatureTags, phMerged);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetPuidRegData(hRegProvider->hServiceManager, hPuid, &expires);
  // Tested while the value is still signed: -1 would become 4294967295 after the cast below.
  // *puiExpires is written on failure too and counts only when the status is a success.
  if (Qor_IsSuccess(status) && expires <= 0) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsFailure(status)) Qor_StringDestroy(phMerged);
  *puiExpires = static_cast<T_Qor_UInt32>(expires);
  return status;
}

// Makes a registration that is complete but neither listed nor sent; the caller does both. On
// failure the registration is freed and *ppRegistration is not written.
T_Qor_Status Qor_RegProviderBuildRegistration(const T_Qor_RegBuild& build,
                                              T_Qor_Registration** ppRegistration,
                                              T_Qor_RegOperation** ppOperation) {
  T_Qor_Registration* p = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateRegistration(&p, build.bIetf);
  if (Qor_IsSuccess(status)) {
    p->uiLineIndex = build.uiLineIndex;
    p->pInfo->uiExpires = build.uiExpires;
    p->pInfo->ePuidState = e_Qor_RegPuidState_Active;
    p->eAuthType = e_Qor_RegAuthType_Digest;  // a plain SIP line
    if (build.bIetf == 0) status = Qor_RegProviderGetAuthType(&p->eAuthType);
  }
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderPrepareNew(build.hRegProvider, p, build.hPuid, build.hMergedTags);
  if (Qor_IsSuccess(status)) {
    p->eState = e_Qor_RegState_Initialized;
    status = Qor_RegProviderCreateOperation(e_Qor_RegOperation_Register, nullptr, build.pUserData,
                                            reinterpret_cast<void*>(build.fnCallback),
                                            build.hRegProvider, p, ppOperation);
  }
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeRegistration(&p);
    return status;
  }
  // Links the registration to the context its client reports to. Qor_RegProviderSendUpdate later
  // frees this context and puts its own in place.
  p->pClientOperation = *ppOperation;
  *ppRegistration = p;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderStartRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_HString hFeatureTags, T_Qor_UInt32 bIetf,
                                              T_Qor_UInt32 uiLineIndex,
                                              T_Qor_RegResultCallback fnCallback,
                                              T_Qor_UserData pUserData) {
  if (hRegProvider == nullptr || hPuid == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_HString hMerged = nullptr;
  T_Qor_UInt32 expires = 0;
  T_Qor_Status status =
      Qor_RegProviderReadRequest(hRegProvider, hPuid, hFeatureTags, &hMerged, &expires);
  T_Qor_Registration* pFound = nullptr;
  if (Qor_IsSuccess(status)) {
    status = Qor_RegProviderFindRegistration(hRegProvider, hPuid, 1, &pFound);
    // Not finding the identity is the normal case for a new registration; other search errors
    // still stop the request.
    if (Qor_StatusCode(status) == e_Qor_Status_NotFound) status = e_Qor_Status_Success;
  }
  if (Qor_IsSuccess(status) && pFound != nullptr) {
    status = Qor_RegProviderUpdateRegistration(hRegProvider, pFound, hPuid, expires, hMerged,
                                               fnCallback, pUserData);
    // The update path and its waiter keep their own copies of the tags, so the merged string can
    // be released whatever the result.
    Qor_StringDestroy(&hMerged);
    return status;
  }
  T_Qor_Registration* p = nullptr;
  T_Qor_RegOperation* pOperation = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderBuildRegistration(
        {hRegProvider, hPuid, hMerged, bIetf, uiLineIndex, expires, fnCallback, pUserData}, &p,
        &pOperation);
  Qor_StringDestroy(&hMerged);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  // The first IMS registration becomes the primary one; plain SIP lines, with bIetf set, do not.
  const bool primary = bIetf == 0 && pSettings->pPrimary == nullptr;
  if (primary) pSettings->pPrimary = p;
  // Listed before the REGISTER is sent, because LiveRegistration drops reports on a registration
  // the provider does not list.
  Qor_VectorAddItem(hRegProvider->hRegistrations, p);
  if (Qor_IsSuccess(Qor_SipRegClientSendRegister(p->hRegClient, Qor_RegProviderOnRegisterResult,
                                                 pOperation, &kQorRegClientListener))) {
    // Qor_RegProviderOnRegisterResult accepts a result only in this state.
    p->eState = e_Qor_RegState_Registering;
    return e_Qor_Status_Success;
  }
  // The request was accepted: its refusal reaches the caller a second later,
  // on the timer worker thread like every other result.
  T_Qor_RegOperation* pLate = nullptr;
  status =
      Qor_RegProviderCreateOperation(e_Qor_RegOperation_Register, nullptr, pUserData,
                                     reinterpret_cast<void*>(fnCallback), hRegProvider, p, &pLate);
  // The late report needs its own copy of the identity, since p is ended below, well before the
  // 1000 ms are over.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hPuid, &pLate->hPuid);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderStartOperationTimer(pLate, Qor_RegProviderOnOperationTimer, 1000);
  // If the late report cannot be arranged, the error is returned directly instead. The caller thus
  // gets either this failure now or a Success here followed by the refusal through its callback.
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeOperation(&pLate);
    Qor_RegProviderEndRegistration(hRegProvider, &p);
    return QOR_REG_FAIL(status);
  }
  Qor_RegProviderEndRegistration(hRegProvider, &p);
  Qor_RegProviderEndPrimary(hRegProvider);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderUpdateRegistration(T_Qor_RegProvider hRegProvider,
                                               T_Qor_Registration* pRegistration,
                                               T_Qor_HString hPuid, T_Qor_UInt32 uiExpires,
                                               T_Qor_HString hFeatureTags,
                                               T_Qor_RegResultCallback fnCallback,
                                               T_Qor_UserData pUserData) {
  if (hRegProvider == nullptr || pRegistration == nullptr || hPuid == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // In SIP an expiry of 0 removes a binding, so it is not accepted as an update. That also leaves
  // 0 free to mean "no new expiry" in uiNewExpires.
  if (uiExpires == 0) return QOR_REG_FAIL(e_Qor_Status_InvalidParameter);
  T_Qor_Registration* p = pRegistration;
  // With an update on its way the request is parked without being compared, because the values in
  // force may change when the answer arrives.
  if (p->bUpdating != 0)
    return Qor_RegProviderAddWaiter(p, {hPuid, uiExpires, hFeatureTags, fnCallback, pUserData});
  T_Qor_RegContact* pContact = nullptr;
  Qor_RegProviderGetFirstContact(p, &pContact);
  if (pContact == nullptr || p->hRegClient == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_Bool bTagsChanged = 0;
  // No tags requested counts as a change only if the contact has some, and tags requested for a
  // contact without any always count. The full comparison runs only when both sides have tags.
  if (hFeatureTags == nullptr)
    bTagsChanged = pContact->hFeatureTags != nullptr;
  else if (pContact->hFeatureTags == nullptr)
    bTagsChanged = 1;
  else
    Qor_RegProviderFeatureTagsChanged(p, hFeatureTags, &bTagsChanged);
  const bool expiryChanged = uiExpires != p->pInfo->uiExpires;
  // A request for what is already in force sends nothing. With equal tags, 3600 against 3600 ends
  // here as AlreadySet, while 1800 against 3600 goes on with only the expiry changed.
  if (bTagsChanged == 0 && !expiryChanged) return QOR_REG_FAIL(e_Qor_Status_AlreadySet);
  T_Qor_Status status = e_Qor_Status_Success;
  if (bTagsChanged != 0) {
    // The new tags are held beside the contact's own, which stay as they are until the result
    // handler moves these over. An earlier pending value is released first.
    Qor_StringDestroy(&p->hNewFeatureTags);
    status = QorRegCopyText(hFeatureTags, &p->hNewFeatureTags);
    if (Qor_IsSuccess(status))
      status = Qor_SipRegClientSetContactParams(p->hRegClient, hFeatureTags);
    p->bFeatureTagsChanged = 1;
  }
  if (Qor_IsSuccess(status) && expiryChanged) {
    p->uiNewExpires = uiExpires;
    status = Qor_SipRegClientSetExpires(p->hRegClient, static_cast<T_Qor_Int32>(uiExpires));
  }
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  return Qor_RegProviderSendUpdate(
      hRegProvider, p, {e_Qor_RegOperation_Register, fnCallback, pUserData},
      Qor_RegProviderOnRefreshResult, &kQorRegClientListener);
}

T_Qor_Status Qor_RegProviderAddWaiter(T_Qor_Registration* p, const T_Qor_RegRequest& request) {
  // There is room for one waiter. With one update running and one request waiting, a third request
  // is refused.
  if (p->uiWaiterCount != 0) return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  T_Qor_RegRequest* pWaiter = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *pWaiter, &pWaiter);
  // The texts are copied because the caller releases its handles after the call, as
  // Qor_RegProviderStartRegistration does with the merged tags.
  if (Qor_IsSuccess(status)) status = QorRegCopyText(request.hPuid, &pWaiter->hPuid);
  if (Qor_IsSuccess(status)) status = QorRegCopyText(request.hFeatureTags, &pWaiter->hFeatureTags);
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeRequest(&pWaiter);
    return QOR_REG_FAIL(status);
  }
  pWaiter->uiExpires = request.uiExpires;
  pWaiter->fnCallback = request.fnCallback;
  pWaiter->pUserData = request.pUserData;
  // Attached only when fully filled in, so a failed copy leaves the registration without a waiter.
  p->pWaiter = pWaiter;
  p->uiWaiterCount = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderSendUpdate(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p,
                                       const T_Qor_RegUpdateCaller& caller,
                                       T_Qor_SipRegClientResultFn fnResult,
                                       const T_Qor_SipRegClientListener* pListener) {
  T_Qor_RegOperation* pOperation = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateOperation(
      caller.eKind, nullptr, caller.pUserData, reinterpret_cast<void*>(caller.fnCallback),
      hRegProvider, p, &pOperation);
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientReRegister(p->hRegClient, fnResult, pOperation, pListener);
  // The registration's previous context has not been touched yet, so after a failed send it stays
  // in place and bUpdating is unchanged.
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeOperation(&pOperation);
    return QOR_REG_FAIL(status);
  }
  // The client now reports to the update's context.
  Qor_RegProviderFreeOperation(&p->pClientOperation);
  p->pClientOperation = pOperation;
  // Makes later requests wait, and sends the coming answer to the update branch of
  // Qor_RegProviderOnRefreshResult instead of the plain refresh branch.
  p->bUpdating = 1;
  return e_Qor_Status_Success;
}
