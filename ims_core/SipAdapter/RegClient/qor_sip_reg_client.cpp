// The REGISTER client's record: creation on a kit register client, the
// identity and registrar it registers, its settings and readings, its lock
// (the ServiceManager mutex, with a depth of its own) and its release.
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_reg_client_private.h"
#include "qor_sip_uri.h"

namespace {

// The failure reports and the unlock trace in this code carry this one function id.
constexpr T_Qor_UInt16 kFn = e_Qor_SipRegClientFn_Life;

// Gives a status back so that a caller can report and return in one statement.
T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPRC_FAIL(kFn, status); }

// Declared ahead because the table below needs its address.
int RealBind(x_IFX_SIP_RegClientId uiClient, T_Qor_UInt8 ucInstance, T_Qor_UInt8 ucInterface);

// The entries are matched to the struct's fields by position, so the order must follow its
// declaration. Binding goes through RealBind, which sets the register callbacks first.
const T_Qor_SipRegKitOps kRealKit{IFX_SIP_RegClientCreate,          RealBind,
                                  IFX_SIP_RegClientSetNextHop,      IFX_SIP_SendRegisterRequest,
                                  IFX_SIP_RegClientGetLastResponse, IFX_SIP_RegClientRelease};
// The pointer is read anew at each call, so a swap also affects clients that already exist: a kit
// client created through one table is released through whichever is current then.
const T_Qor_SipRegKitOps* g_pKit = &kRealKit;
const T_Qor_SipRegClientEnv kRealEnv{Qor_SipAdapterIsLinkDown, Qor_TimerStart, Qor_TimerStop};
const T_Qor_SipRegClientEnv* g_pEnv = &kRealEnv;

// A null source just clears the field. The old string is destroyed before the copy is made, so
// hSource must not be the handle that phTarget holds.
void Replace(T_Qor_HString* phTarget, T_Qor_HString hSource) {
  Qor_StringDestroy(phTarget);
  if (hSource != nullptr) Qor_StringCreateCopy(hSource, phTarget);
}

T_Qor_Status CopyOut(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  if (phCopy == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phCopy = nullptr;
  // A value that was never set is a success with a null output, so callers must test the handle as
  // well as the status. A copy belongs to the caller.
  return hSource != nullptr ? Qor_StringCreateCopy(hSource, phCopy)
                            : T_Qor_Status{e_Qor_Status_Success};
}

// "<text>" unless the text brings its own brackets; a registrar without a
// scheme is a domain and becomes a SIP URI, as a Request-URI must be one.
std::string Bracketed(const std::string& text, bool bRegistrar) {
  // Examples: registrar "example.com" becomes "<sip:example.com>" and "sip:example.com" becomes
  // "<sip:example.com>" too. An identity gets brackets but no scheme.
  if (text.find('<') != std::string::npos) return text;
  bool bScheme = text.compare(0, 4, "sip:") == 0 || text.compare(0, 5, "sips:") == 0;
  return "<" + std::string(bRegistrar && !bScheme ? "sip:" : "") + text + ">";
}

// The client's own authentication context from the adapter's credentials.
// Early IMS sends no credentials, and AKA answers with the SIM's RES: only
// Digest needs the user's password, and early IMS not even a user name.
T_Qor_Status CreateAuth(T_Qor_HSipRegClient hClient) {
  T_Qor_HString hUser = nullptr, hPassword = nullptr;
  T_Qor_Status status = Qor_SipAdapterGetSetting(hClient->hAdapter, 3, &hUser);
  // Overrides a failed user name read, as this type can do without one.
  if (hClient->iAuthType == e_Qor_SipAuthType_EarlyIms) status = e_Qor_Status_Success;
  if (Qor_IsSuccess(status) &&
      Qor_IsFailure(Qor_SipAdapterGetPassword(hClient->hAdapter, &hPassword)) &&
      hClient->iAuthType == e_Qor_SipAuthType_Digest)
    status = e_Qor_Status_UnknownFailure;
  // Both texts are copied out and the handles destroyed before the first return, so no path keeps
  // them. A credential that could not be read is a null handle and becomes an empty string.
  std::string user = Qor_SipRegClientUtf8(hUser), password = Qor_SipRegClientUtf8(hPassword);
  Qor_StringDestroy(&hUser);
  Qor_StringDestroy(&hPassword);
  if (Qor_IsFailure(status)) return status;
  // Takes the brackets off again: "<sip:example.com>" has 17 characters, and the 15 from index 1
  // are "sip:example.com". StoreTexts must have run first, because substr(1) throws on an empty
  // string.
  std::string domain = hClient->registrar.substr(1, hClient->registrar.size() - 2);
  T_Qor_SipAuthSettings xSettings{};
  xSettings.uiType = static_cast<T_Qor_UInt32>(hClient->iAuthType);
  xSettings.bRegisterClient = hClient->bIetf ? 1 : 0;
  // The settings point into the local strings user, password and domain, which must therefore live
  // until the context has been created.
  xSettings.pcUserName = user.c_str();
  xSettings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>(password.data());
  xSettings.uiPasswordLength = static_cast<T_Qor_UInt32>(password.size());
  xSettings.pcHomeDomain = domain.c_str();
  // An IMS line's AKA runs on the SIM and sets up the security agreement
  // through the registration side.
  if (!hClient->bIetf) Qor_SipAdapterGetAuthHooks(&xSettings.hooks);
  // Preparing a client again would otherwise overwrite the handle of its earlier context. If the
  // creation then fails, the client is left without one.
  Qor_SipAuthDestroyContext(&hClient->hAuth);
  status = Qor_SipAuthCreateContext(&xSettings, &hClient->hAuth);
  // Zeroing has to wait until the create call has read the bytes through pucPassword.
  Qor_MemSet(&password[0], 0, password.size());
  return status;
}

// Looks up the stack instance and interface of the client's line and ties the kit client to them.
// Both Prepare and RenewKitClient end with this step, since a new kit client has no binding.
T_Qor_Status BindKitClient(T_Qor_HSipRegClient hClient) {
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  T_Qor_Status status = Qor_SipAdapterGetLineStackInstance(hClient->hAdapter, hClient->ucLine,
                                                           &ucInterface, &ucInstance);
  if (Qor_IsFailure(status)) return status;
  // Under a security agreement the REGISTER leaves from the protected client port.
  T_Qor_UInt8 ucProtected = 0;
  T_Qor_UInt16 usLocalPort = 0, usProxyPort = 0;
  // Having no protected hop is no error: the line's own interface stays in use. The ports are
  // filled by the call but not needed for the bind.
  if (Qor_SipAdapterGetProtectedHop(hClient->hAdapter, hClient->ucLine, &ucProtected, &usLocalPort,
                                    &usProxyPort) == e_Qor_Status_Success)
    ucInterface = ucProtected;
  return g_pKit->pfnBind(hClient->uiKitClient, ucInstance, ucInterface) == 0
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_UnknownFailure};
}

T_Qor_Status StoreTexts(T_Qor_HSipRegClient hClient, T_Qor_HString hFirstIdentity,
                        T_Qor_HString hPublicId, T_Qor_HString hRegistrar) {
  std::string registrar = Qor_SipRegClientUtf8(hRegistrar);
  std::string identity = Qor_SipRegClientUtf8(hPublicId);
  // Checked before anything is stored, so an empty text leaves the client's earlier values as they
  // were. The first identity may be empty.
  if (registrar.empty() || identity.empty()) return e_Qor_Status_UnknownFailure;
  hClient->firstIdentity = Qor_SipRegClientUtf8(hFirstIdentity);
  hClient->aor = Bracketed(identity, false);
  hClient->registrar = Bracketed(registrar, true);
  Replace(&hClient->hPublicId, hPublicId);
  // The contact address is fetched again on each Prepare, as it depends on the line, which may
  // have been changed since.
  Qor_StringDestroy(&hClient->hContactAddress);
  return Qor_SipAdapterGetContactAddress(hClient->hAdapter, hClient->ucLine,
                                         &hClient->hContactAddress);
}

}  // namespace

// Clients created under the same service manager share this mutex, so holding the lock of one also
// keeps other threads out of the rest. Create checks for null and gives NotInitialized.
T_Qor_Mutex Qor_SipRegClientManagerMutex() { return Qor_ServiceManagerCurrentMutex(); }

void Qor_SipRegClientUseKit(const T_Qor_SipRegKitOps* pOps) {
  // Null puts the real kit functions back.
  g_pKit = pOps != nullptr ? pOps : &kRealKit;
}

const T_Qor_SipRegKitOps& Qor_SipRegClientKit() { return *g_pKit; }

void Qor_SipRegClientUseEnv(const T_Qor_SipRegClientEnv* pEnv) {
  g_pEnv = pEnv != nullptr ? pEnv : &kRealEnv;
}

const T_Qor_SipRegClientEnv& Qor_SipRegClientEnvOf() { return *g_pEnv; }

std::string Qor_SipRegClientUtf8(T_Qor_HString hText) {
  std::string text;
  // Null gives an empty string, which lets CreateAuth pass on handles it may not have got.
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

void Qor_SipRegClientReleaseIdentities(std::vector<T_Qor_HString>* pIdentities) {
  if (pIdentities == nullptr) return;
  // The vector holds bare handles, so clearing it alone would leak the strings.
  for (T_Qor_HString& hIdentity : *pIdentities) Qor_StringDestroy(&hIdentity);
  pIdentities->clear();
}

// Destroy calls this while it already holds the same mutex through a guard, so the mutex must
// admit its own thread again. A failed lock ends the process, since the code that follows relies
// on having it.
void Qor_SipRegClientLock(T_Qor_HSipRegClient hClient) {
  T_Qor_Status status = Qor_MutexLock(hClient->hLock);
  if (Qor_IsFailure(status)) {
    Fail(status);
    Qor_Exit(1);
  }
  // Counted after the mutex is taken, so the depth changes only under the lock.
  ++hClient->uiLockDepth;
}

void Qor_SipRegClientUnlock(T_Qor_HSipRegClient hClient) {
  // The depth is lowered while the mutex is still held. At 0 it is left alone and the mismatch is
  // traced, but the mutex is released all the same.
  if (hClient->uiLockDepth == 0)
    Qor_TraceText(e_Qor_Level_Cleanup, e_Qor_Module_SipAdapter, __LINE__, kFn,
                  "Unlock without lock");
  else
    --hClient->uiLockDepth;
  T_Qor_Status status = Qor_MutexUnlock(hClient->hLock);
  if (Qor_IsFailure(status)) {
    Fail(status);
    Qor_Exit(1);
  }
}

// False both for a client that is not listed and for one that Destroy has marked with 0 while its
// REGISTER still runs.
bool Qor_SipRegClientAlive(T_Qor_HSipRegClient hClient) {
  T_Qor_UInt8 ucAlive = 0;
  return Qor_IsSuccess(Qor_SipRegistryGetValue(e_Qor_SipRegistry_RegClients, hClient, &ucAlive)) &&
         ucAlive != 0;
}

namespace {

// A client still listed when the adapter stops (its REGISTER was still
// running when its owner destroyed it, say) goes with the adapter.
void FreeLeftAtStop(void* pObject) {
  auto hClient = static_cast<T_Qor_HSipRegClient>(pObject);
  // Unlike Discard, this does not take the client out of the registry.
  Qor_SipRegClientFree(&hClient);
}

}  // namespace

T_Qor_Status Qor_SipRegClientCreate(T_Qor_HSipRegClient* phClient, T_Qor_HSipAdapter hSipAdapter) {
  if (phClient == nullptr || hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phClient = nullptr;
  Qor_SipRegistrySetRelease(e_Qor_SipRegistry_RegClients, FreeLeftAtStop);
  // The braces start all handles at null and the kit client at 0, which Qor_SipRegClientFree
  // relies on when it cleans up a client that was built only in part.
  auto* hClient = new T_Qor_SipRegClient{};
  hClient->hAdapter = hSipAdapter;
  // 255 stands for "no line yet": SetLineId refuses it as a value, and Prepare fails until a real
  // line has been set.
  hClient->ucLine = 255;
  hClient->hLock = Qor_SipRegClientManagerMutex();
  T_Qor_Status status = hClient->hLock != nullptr ? Qor_TimerCreate(&hClient->hTimer)
                                                  : T_Qor_Status{e_Qor_Status_NotInitialized};
  // Tried only when lock and timer are there, as the status test comes first.
  if (Qor_IsSuccess(status) && g_pKit->pfnCreate(hClient, &hClient->uiKitClient) != 0)
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsFailure(status)) {
    // The client is not in the registry yet, so it is freed directly; Discard would fail to remove
    // it and end the process.
    Qor_SipRegClientFree(&hClient);
    return Fail(status);
  }
  // Listed last, so that the registry holds only clients that are fully built.
  status = Qor_SipRegistryAdd(e_Qor_SipRegistry_RegClients, hClient);
  if (Qor_IsFailure(status)) {
    Fail(status);
    Qor_Exit(1);
  }
  *phClient = hClient;
  return e_Qor_Status_Success;
}

// Gathers what a REGISTER needs: line kind, authentication type, texts, authentication context and
// kit binding. The first failing step skips the later ones. The client must be in the
// NotRegistered state and have its line.
T_Qor_Status Qor_SipRegClientPrepare(T_Qor_HSipRegClient hClient, T_Qor_HString hFirstIdentity,
                                     T_Qor_HString hPublicId, T_Qor_HString hRegistrar) {
  if (hClient == nullptr || hFirstIdentity == nullptr || hPublicId == nullptr ||
      hRegistrar == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  if (hClient->iState != e_Qor_SipRegClient_NotRegistered) return Fail(e_Qor_Status_IllegalState);
  if (hClient->ucLine == 255) return Fail(e_Qor_Status_UnknownFailure);
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetLineIsIetf(hManager, hClient->ucLine, &hClient->bIetf);
  if (Qor_IsSuccess(status)) {
    // An IETF line keeps 0; on other lines the adapter's type replaces it. A value set earlier
    // through SetAuthType is lost here.
    hClient->iAuthType = 0;
    if (!hClient->bIetf) status = Qor_SipAdapterGetAuthType(hClient->hAdapter, &hClient->iAuthType);
  }
  if (Qor_IsSuccess(status)) status = StoreTexts(hClient, hFirstIdentity, hPublicId, hRegistrar);
  // Has to come after StoreTexts, because the home domain is cut from the stored registrar.
  if (Qor_IsSuccess(status)) status = CreateAuth(hClient);
  if (Qor_IsSuccess(status)) status = BindKitClient(hClient);
  if (Qor_IsFailure(status)) return Fail(status);
  // Set only when all steps have succeeded; until then Qor_SipRegClientIsIms answers false.
  hClient->bPrepared = true;
  return e_Qor_Status_Success;
}

// Swaps the kit client for a new one while texts, authentication context and settings stay. It
// takes no lock itself.
T_Qor_Status Qor_SipRegClientRenewKitClient(T_Qor_HSipRegClient hClient) {
  g_pKit->pfnRelease(hClient->uiKitClient);
  // If the creation fails, 0 keeps Qor_SipRegClientFree from releasing the old kit client a second
  // time.
  hClient->uiKitClient = 0;
  if (g_pKit->pfnCreate(hClient, &hClient->uiKitClient) != 0) return e_Qor_Status_UnknownFailure;
  return BindKitClient(hClient);
}

void Qor_SipRegClientFree(T_Qor_HSipRegClient* phClient) {
  if (phClient == nullptr || *phClient == nullptr) return;
  T_Qor_HSipRegClient hClient = *phClient;
  *phClient = nullptr;
  // The wait entry and the timer go before the record, so that neither can run out for a client
  // that no longer exists.
  if (hClient->bLinkWaitArmed) Qor_SipTimerListRemove(hClient->hAdapter, hClient->usLinkWaitId);
  Qor_TimerDestroy(&hClient->hTimer);
  if (hClient->uiKitClient != 0) g_pKit->pfnRelease(hClient->uiKitClient);
  Qor_SipAuthDestroyContext(&hClient->hAuth);
  // These strings are the client's own copies, and unset ones are null.
  for (T_Qor_HString* phText :
       {&hClient->hParamsInEffect, &hClient->hPendingParams, &hClient->hContactSuffix,
        &hClient->hPublicId, &hClient->hContactAddress})
    Qor_StringDestroy(phText);
  Qor_SipRegClientReleaseIdentities(&hClient->associated);
  delete hClient;
}

void Qor_SipRegClientDiscard(T_Qor_HSipRegClient hClient) {
  // The entry goes first, so that no lookup finds a freed client. A client that was not listed
  // means the bookkeeping is broken, and the process ends.
  if (Qor_IsFailure(Qor_SipRegistryRemove(e_Qor_SipRegistry_RegClients, hClient))) {
    Fail(e_Qor_Status_UnknownFailure);
    Qor_Exit(1);
  }
  Qor_SipRegClientFree(&hClient);
}

// A client with nothing running goes at once; one whose REGISTER still runs
// is freed when that REGISTER's outcome arrives (or its kit client ends).
T_Qor_Status Qor_SipRegClientDestroy(T_Qor_HSipRegClient* phClient) {
  if (phClient == nullptr || *phClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  T_Qor_HSipRegClient hClient = *phClient;
  *phClient = nullptr;
  // The caller may hold the handle of a client already freed, so the registry is asked before
  // hLock is read from the record. By now the caller's handle is null whatever the result.
  T_Qor_Status status = Qor_SipRegistryValidate(e_Qor_SipRegistry_RegClients, hClient);
  if (Qor_IsFailure(status)) return status;
  // A plain mutex guard and not the client's own, so that this function does not add to
  // uiLockDepth, which is tested below.
  Qor_MutexGuard guard(hClient->hLock);
  // A second Destroy of a client still waiting for its REGISTER ends here.
  if (!Qor_SipRegClientAlive(hClient)) return Fail(e_Qor_Status_UnknownFailure);
  if (hClient->iState != e_Qor_SipRegClient_Terminated &&
      hClient->iState != e_Qor_SipRegClient_EndedLocally) {
    // The depth returns to what it was before the pair. Called from outside it goes 0, 1, 0 and
    // the client can be freed below; called from a callback that holds the lock once it goes 1, 2,
    // 1 and the freeing is put off.
    Qor_SipRegClientLock(hClient);
    Qor_SipRegClientEndLocally(hClient);
    Qor_SipRegClientUnlock(hClient);
  }
  // Destroyed from inside one of its own callbacks, the client is freed by
  // the code that holds it further up this thread's stack.
  if (hClient->iTransaction == e_Qor_SipRegTxn_None && hClient->uiLockDepth == 0) {
    Qor_SipRegClientDiscard(hClient);
    return e_Qor_Status_Success;
  }
  // Marks the client as no longer alive but keeps it listed, so FreeLeftAtStop can still reach it
  // when the adapter stops.
  Qor_SipRegistrySetValue(e_Qor_SipRegistry_RegClients, hClient, 0);
  return e_Qor_Status_Success;
}

// ---- Settings and readings ----------------------------------------------------

T_Qor_Status Qor_SipRegClientSetLineId(T_Qor_HSipRegClient hClient, T_Qor_UInt8 ucLine) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (ucLine == 255) return Fail(e_Qor_Status_OutOfBounds);
  Qor_SipRegClientGuard lock(hClient);
  // Only stored here: the kit client moves to the new line when it is next bound.
  hClient->ucLine = ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetLineId(T_Qor_HSipRegClient hClient, T_Qor_UInt8* pucLine) {
  if (hClient == nullptr || pucLine == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  *pucLine = hClient->ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientSetExpires(T_Qor_HSipRegClient hClient, T_Qor_Int32 iSeconds) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (iSeconds < 0) return Fail(e_Qor_Status_IllegalArgument);
  Qor_SipRegClientGuard lock(hClient);
  // A new value counts as both the requested and the current expiry, so GetExpires returns it at
  // once. 0 is accepted.
  hClient->iRequestedExpiry = hClient->iCurrentExpiry = iSeconds;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetExpires(T_Qor_HSipRegClient hClient, T_Qor_Int32* piSeconds) {
  if (hClient == nullptr || piSeconds == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  *piSeconds = hClient->iCurrentExpiry;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientSetContactParams(T_Qor_HSipRegClient hClient, T_Qor_HString hParams) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_SipRegistryValidate(e_Qor_SipRegistry_RegClients, hClient);
  if (Qor_IsFailure(status)) return status;
  Qor_SipRegClientGuard lock(hClient);
  // Stored as pending, while GetContactParams returns the parameters in effect: a read straight
  // after this call does not show the new ones. Null drops the pending ones.
  Replace(&hClient->hPendingParams, hParams);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetContactParams(T_Qor_HSipRegClient hClient,
                                              T_Qor_HString* phParams) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  return CopyOut(hClient->hParamsInEffect, phParams);
}

T_Qor_Status Qor_SipRegClientSetContactSuffix(T_Qor_HSipRegClient hClient, T_Qor_HString hSuffix) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  Replace(&hClient->hContactSuffix, hSuffix);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetContactUri(T_Qor_HSipRegClient hClient, T_Qor_HString* phUri) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  // The address was fetched by Prepare; before that the result is a success with a null string.
  return CopyOut(hClient->hContactAddress, phUri);
}

T_Qor_Status Qor_SipRegClientSetAssociatedUris(T_Qor_HSipRegClient hClient,
                                               const T_Qor_HString* ahUris, T_Qor_UInt32 uiCount) {
  if (hClient == nullptr || ahUris == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  // Prepare decides bIetf, so a client not yet prepared accepts the list.
  if (hClient->bIetf) return Fail(e_Qor_Status_NotSupported);
  // The old list goes before the new one is copied, so ahUris must not hold handles taken from it.
  Qor_SipRegClientReleaseIdentities(&hClient->associated);
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    T_Qor_HString hCopy = nullptr;
    // Null entries and failed copies are left out and the call still succeeds: from three URIs
    // with a null in the middle, two are stored.
    if (ahUris[i] != nullptr && Qor_IsSuccess(Qor_StringCreateCopy(ahUris[i], &hCopy)))
      hClient->associated.push_back(hCopy);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientSetPublicId(T_Qor_HSipRegClient hClient, T_Qor_HString hPublicId) {
  if (hClient == nullptr || hPublicId == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  // Changes the identity that MatchIdentity compares with; the address of record stored by Prepare
  // stays as it is.
  Replace(&hClient->hPublicId, hPublicId);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetPublicId(T_Qor_HSipRegClient hClient, T_Qor_HString* phPublicId) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  return CopyOut(hClient->hPublicId, phPublicId);
}

T_Qor_Status Qor_SipRegClientSetAuthType(T_Qor_HSipRegClient hClient, T_Qor_Int32 iType) {
  if (hClient == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  // An authentication context that already exists is not rebuilt for the new type.
  hClient->iAuthType = iType;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetAuthType(T_Qor_HSipRegClient hClient, T_Qor_Int32* piType) {
  if (hClient == nullptr || piType == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  *piType = hClient->iAuthType;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetState(T_Qor_HSipRegClient hClient, T_Qor_Int32* piState) {
  if (hClient == nullptr || piState == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipRegClientGuard lock(hClient);
  *piState = hClient->iState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipRegClientGetServiceRoute(T_Qor_HSipRegClient hClient, T_Qor_HString* phRoute) {
  if (hClient == nullptr || phRoute == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phRoute = nullptr;
  // The route is kept by the adapter for each line, so the client's line number selects it.
  return Qor_SipAdapterGetServiceRoute(hClient->hAdapter, hClient->ucLine, phRoute);
}

T_Qor_Status Qor_SipRegClientGetRetryAfter(T_Qor_HSipRegClient hClient, T_Qor_HString* phValue) {
  if (hClient == nullptr || phValue == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *phValue = nullptr;
  Qor_SipRegClientGuard lock(hClient);
  x_IFX_SIP_Message* pLast = nullptr;
  // Without a response there is nothing to search, which gives the same NotFound as a response
  // that lacks the header.
  if (g_pKit->pfnGetLastResponse(hClient->uiKitClient, &pLast) != 0) return e_Qor_Status_NotFound;
  x_IFX_SIP_Header xHeader{};
  char acValue[256] = {};
  T_Qor_Status status = IFX_SIP_GetHeaderByName(pLast, "Retry-After", 1, &xHeader) == 0 &&
                                IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) == 0
                            ? Qor_StringCreateFromUtf8(acValue, phValue)
                            : T_Qor_Status{e_Qor_Status_NotFound};
  // Released whether or not the header was found, and only after its value has been copied into
  // acValue.
  IFX_SIP_MsgRelease(&pLast);
  return status;
}

T_Qor_Status Qor_SipRegClientGetAdapter(T_Qor_HSipRegClient hClient,
                                        T_Qor_HSipAdapter* phSipAdapter) {
  if (hClient == nullptr || phSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_SipRegistryValidate(e_Qor_SipRegistry_RegClients, hClient);
  if (Qor_IsFailure(status)) return status;
  *phSipAdapter = hClient->hAdapter;
  return e_Qor_Status_Success;
}

// The context is lent, not copied: the client keeps it, and the next Prepare destroys it. The next
// hop is filled in even when the result is NotFound.
T_Qor_Status Qor_SipRegClientGetAuth(T_Qor_HSipRegClient hClient, T_Qor_SipAuthContext* phAuth,
                                     std::string* pNextHop) {
  Qor_SipRegClientGuard lock(hClient);
  *phAuth = hClient->hAuth;
  *pNextHop = hClient->nextHop;
  return hClient->hAuth != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                                   : T_Qor_Status{e_Qor_Status_NotFound};
}

namespace {

// Whether hIdentity names the public identity or one of the associated ones.
T_Qor_Status Matches(T_Qor_HSipRegClient hClient, T_Qor_HString hIdentity, T_Qor_Bool* pbMatched) {
  *pbMatched = 0;
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = Qor_SipUriParse(&hUri, hIdentity);
  if (Qor_IsSuccess(status)) status = Qor_SipUriValidate(hUri);
  // The candidates are borrowed handles, the public identity first; they are not destroyed here.
  std::vector<T_Qor_HString> candidates{hClient->hPublicId};
  candidates.insert(candidates.end(), hClient->associated.begin(), hClient->associated.end());
  for (T_Qor_HString hCandidate : candidates) {
    T_Qor_HSipUri hOther = nullptr;
    // If the identity itself did not parse or validate, nothing is compared and that status is
    // returned. A candidate that does not parse is skipped without changing the status.
    if (Qor_IsSuccess(status) && hCandidate != nullptr &&
        Qor_IsSuccess(Qor_SipUriParse(&hOther, hCandidate)))
      Qor_SipUriCompare(hUri, hOther, pbMatched);
    Qor_SipUriDestroy(&hOther);
    // Stops at the first match, because a further compare would overwrite the result.
    if (*pbMatched) break;
  }
  Qor_SipUriDestroy(&hUri);
  // No match is still a success, so callers must look at *pbMatched.
  return status;
}

}  // namespace

T_Qor_Status Qor_SipRegClientMatchIdentity(T_Qor_HSipRegClient hClient, T_Qor_HString hIdentity,
                                           T_Qor_SipAuthContext* phAuth, T_Qor_Bool* pbMatched) {
  if (hClient == nullptr || hIdentity == nullptr || phAuth == nullptr || pbMatched == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  *phAuth = nullptr;
  Qor_SipRegClientGuard lock(hClient);
  T_Qor_Status status = Matches(hClient, hIdentity, pbMatched);
  // The client's context is handed out only on a match; otherwise the output stays null.
  if (*pbMatched) *phAuth = hClient->hAuth;
  return status;
}

namespace {

// The engine reports to the set the adapter's instance registered: the
// register set goes to the kit with the first client bound to the instance.
int RealBind(x_IFX_SIP_RegClientId uiClient, T_Qor_UInt8 ucInstance, T_Qor_UInt8 ucInterface) {
  // The callbacks must be in place before the bind. If setting them fails, the nonzero result
  // becomes UnknownFailure in BindKitClient.
  if (IFX_SIP_RegClientSetCallbacks(ucInstance, &Qor_SipAdapterRegClientCallbacks()) != 0)
    return -1;
  return IFX_SIP_RegClientBind(uiClient, ucInstance, ucInterface);
}

}  // namespace

bool Qor_SipRegClientIsIms(T_Qor_HSipRegClient hClient) {
  Qor_SipRegClientGuard lock(hClient);
  // bIetf is also false before Prepare has run, so it says nothing without bPrepared.
  return hClient->bPrepared && !hClient->bIetf;
}

void Qor_SipRegClientRefuseChallenge(T_Qor_HSipRegClient hClient, T_Qor_Status why) {
  Qor_SipRegClientGuard lock(hClient);
  // The flag and its reason change under one lock, so a reader that holds the lock sees them
  // together.
  hClient->bMayAnswerChallenge = false;
  hClient->refusal = why;
}
