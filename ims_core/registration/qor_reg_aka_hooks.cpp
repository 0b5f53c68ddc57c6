// The security agreement as the SIP adapter's authentication sees it: an
// AKA challenge (and a next nonce) runs the SIM, installs the associations
// and moves the line onto the protected ports; requests read the header
// texts in force. Also the adapter's side of the agreement: its protected
// ports, addresses and credentials.
#include <string.h>

#include <string>

#include "qor_reg_provider_private.h"
#include "qor_line.h"
#include "qor_sip_adapter.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 114;
constexpr T_Qor_UInt32 kTextSize = 1024;

void* AdapterOf(T_Qor_RegProvider hRegProvider) {
  T_Qor_ComponentHandle hSipAdapter = nullptr;
  Qor_ServiceManagerGetSipAdapter(hRegProvider->hServiceManager, &hSipAdapter);
  return hSipAdapter;
}

// Hooks filled without a provider serve the one the ServiceManager holds
// when they are called: the adapter's neighbours are installed before any
// provider exists.
T_Qor_RegProvider ProviderOf(void* pOwner) {
  if (pOwner != nullptr) return static_cast<T_Qor_RegProvider>(pOwner);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_RegProvider hRegProvider = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)) && hManager != nullptr)
    Qor_ServiceManagerGetRegProvider(hManager, &hRegProvider);
  return hRegProvider;
}

// An agreement that could not be put in force is no agreement: the REGISTER
// that starts over must not verify parameters it has no associations for.
void ForgetServer(T_Qor_RegProvider hRegProvider) {
  Qor_MutexGuard guard(hRegProvider->hMutex);
  if (hRegProvider->pSecurityContext != nullptr)
    Qor_RegProviderClearSecurityServer(hRegProvider->pSecurityContext->pSecAgree);
}

// Once the associations are installed the line's requests go over them:
// from our protected client port to the proxy's protected server port.
T_Qor_Status UseProtectedPorts(T_Qor_RegProvider hRegProvider) {
  T_Qor_UInt16 ausProxyPorts[2] = {};
  {
    Qor_MutexGuard guard(hRegProvider->hMutex);
    const T_Qor_RegSecContext* pContext = hRegProvider->pSecurityContext;
    if (pContext == nullptr || pContext->pSecAgree == nullptr || !pContext->pSecAgree->bServer)
      return e_Qor_Status_Success;
    ausProxyPorts[0] = pContext->pSecAgree->server.usPortC;
    ausProxyPorts[1] = pContext->pSecAgree->server.usPortS;
  }
  return Qor_SipAdapterUpdateSecurity(static_cast<T_Qor_HSipAdapter>(AdapterOf(hRegProvider)),
                                      ausProxyPorts);
}

// Every Security-Server instance, joined as one list (the kit splits at commas).
bool ReadSecurityServer(const x_IFX_SIP_Message* pResponse, std::string* pValue) {
  pValue->clear();
  x_IFX_SIP_Header hdr;
  char acValue[kTextSize];
  for (uint32_t i = 1; IFX_SIP_GetHeaderByName(pResponse, "Security-Server", i, &hdr) == 0; ++i) {
    if (IFX_SIP_HdrGetValue(&hdr, acValue, sizeof acValue) != 0) return false;
    *pValue += (pValue->empty() ? "" : ", ") + std::string(acValue);
  }
  return !pValue->empty();
}

T_Qor_Status RunChallenge(void* pOwner, T_Qor_SipAuthContext hAuth,
                          const x_IFX_SIP_Message* pResponse, bool bRefresh) {
  T_Qor_RegProvider hRegProvider = ProviderOf(pOwner);
  if (hRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  char acNonce[kTextSize];
  T_Qor_Status status = Qor_SipAuthGetNonce(hAuth, acNonce, sizeof acNonce);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  std::string server;
  const bool bServer = ReadSecurityServer(pResponse, &server);
  const T_Qor_RegAkaChallenge challenge{acNonce, bServer ? server.c_str() : nullptr};
  T_Qor_RegAkaAnswer answer{};
  status = bRefresh ? Qor_RegProviderRefreshSecurityAgreement(hRegProvider, AdapterOf(hRegProvider),
                                                              &challenge, &answer)
                    : Qor_RegProviderSetupSecurityAgreement(hRegProvider, AdapterOf(hRegProvider),
                                                            &challenge, &answer);
  if (Qor_IsFailure(status)) ForgetServer(hRegProvider);
  if (Qor_IsSuccess(status))
    status = answer.uiResLength > 0 ? Qor_SipAuthSetSecret(hAuth, answer.aucRes, answer.uiResLength)
                                    : Qor_SipAuthSetAuts(hAuth, answer.acAuts);
  if (Qor_IsSuccess(status) && answer.uiResLength > 0) status = UseProtectedPorts(hRegProvider);
  explicit_bzero(&answer, sizeof answer);
  return status;
}

T_Qor_Status OnChallenge(void* pOwner, T_Qor_SipAuthContext hAuth,
                         const x_IFX_SIP_Message* pResponse) {
  return RunChallenge(pOwner, hAuth, pResponse, false);
}

T_Qor_Status OnNextNonce(void* pOwner, T_Qor_SipAuthContext hAuth,
                         const x_IFX_SIP_Message* pResponse) {
  return RunChallenge(pOwner, hAuth, pResponse, true);
}

const T_Qor_SipSecurityAgreement* OnAgreement(void* pOwner) {
  T_Qor_RegProvider hRegProvider = ProviderOf(pOwner);
  if (hRegProvider == nullptr) return nullptr;
  Qor_MutexGuard guard(hRegProvider->hMutex);
  T_Qor_SecAgree hSecAgree = nullptr;
  Qor_RegProviderGetSecurityAgreement(hRegProvider, &hSecAgree);
  if (hSecAgree == nullptr) return nullptr;
  T_Qor_HString hClient = hSecAgree->hSecurityClient;
  if (hClient == nullptr && Qor_IsFailure(Qor_RegProviderBuildSecurityClient(
                                hRegProvider, AdapterOf(hRegProvider), &hClient)))
    return nullptr;
  hSecAgree->sClient = QorRegText(hSecAgree->hSecurityClient);
  hSecAgree->sVerify = QorRegText(hSecAgree->hSecurityVerify);
  const bool bVerify = hSecAgree->hSecurityVerify != nullptr;
  hSecAgree->view.pcClient = hSecAgree->sClient.c_str();
  hSecAgree->view.pcVerify = bVerify ? hSecAgree->sVerify.c_str() : nullptr;
  hSecAgree->view.pcServer = bVerify ? hSecAgree->sVerify.c_str() : nullptr;
  return &hSecAgree->view;
}

T_Qor_Status AdapterCredentialsInUse(void* hSipAdapter, T_Qor_Bool* pbInUse) {
  T_Qor_SipAuthContext hAuth = nullptr;
  T_Qor_UInt32 bSent = 0;
  T_Qor_Status status =
      Qor_SipAdapterGetAuthContext(static_cast<T_Qor_HSipAdapter>(hSipAdapter), &hAuth);
  if (Qor_IsSuccess(status) && hAuth != nullptr) status = Qor_SipAuthGetInitialSent(hAuth, &bSent);
  *pbInUse = bSent != 0 ? 1 : 0;
  return status;
}

T_Qor_Status AdapterProtectedPorts(void* hSipAdapter, T_Qor_UInt16* pusPortC,
                                   T_Qor_UInt16* pusPortS) {
  T_Qor_UInt16 ausPorts[2] = {};
  const T_Qor_Status status =
      Qor_SipAdapterGetSecurityPorts(static_cast<T_Qor_HSipAdapter>(hSipAdapter), ausPorts);
  *pusPortC = ausPorts[0];
  *pusPortS = ausPorts[1];
  return status;
}

// The line's proxy as its name resolved (the associations need its
// address), and the line's local address.
T_Qor_Status AdapterAddresses(void* hSipAdapter, T_Qor_HString* phPeer, T_Qor_HString* phLocal) {
  auto hAdapter = static_cast<T_Qor_HSipAdapter>(hSipAdapter);
  T_Qor_SipAdapterCallSettings settings{};
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_SipAdapterGetCallSettings(hAdapter, &settings);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterGetLinePeer(hAdapter, settings.ucLineIndex, phPeer);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineLocalAddress(hManager, settings.ucLineIndex, phLocal);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phPeer);
    Qor_StringDestroy(phLocal);
  }
  return status;
}

}  // namespace

void Qor_RegProviderFillSecurityPeer(T_Qor_RegSecurityPeer* pPeer) {
  pPeer->pfnCredentialsInUse = AdapterCredentialsInUse;
  pPeer->pfnGetProtectedPorts = AdapterProtectedPorts;
  pPeer->pfnGetSecurityAddresses = AdapterAddresses;
}

void Qor_RegProviderFillAkaHooks(T_Qor_RegProvider hRegProvider, T_Qor_SipAuthAkaHooks* pHooks) {
  pHooks->pOwner = hRegProvider;
  pHooks->fnProcessChallenge = OnChallenge;
  pHooks->fnProcessNextNonce = OnNextNonce;
  pHooks->fnGetSecurityAgreement = OnAgreement;
}
