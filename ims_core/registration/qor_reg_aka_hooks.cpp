// The security agreement as the SIP adapter's authentication sees it: an
// AKA challenge (and a next nonce) runs the SIM and installs the
// associations; requests read the header texts in force.
#include <string.h>

#include <string>

#include "qor_reg_provider_private.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 114;
constexpr T_Qor_UInt32 kTextSize = 1024;

void* AdapterOf(T_Qor_RegProvider hRegProvider) {
  T_Qor_ComponentHandle hSipAdapter = nullptr;
  Qor_ServiceManagerGetSipAdapter(hRegProvider->hServiceManager, &hSipAdapter);
  return hSipAdapter;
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
  auto hRegProvider = static_cast<T_Qor_RegProvider>(pOwner);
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
  if (Qor_IsSuccess(status))
    status = answer.uiResLength > 0 ? Qor_SipAuthSetSecret(hAuth, answer.aucRes, answer.uiResLength)
                                    : Qor_SipAuthSetAuts(hAuth, answer.acAuts);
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
  auto hRegProvider = static_cast<T_Qor_RegProvider>(pOwner);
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

}  // namespace

void Qor_RegProviderFillAkaHooks(T_Qor_RegProvider hRegProvider, T_Qor_SipAuthAkaHooks* pHooks) {
  pHooks->pOwner = hRegProvider;
  pHooks->fnProcessChallenge = OnChallenge;
  pHooks->fnProcessNextNonce = OnNextNonce;
  pHooks->fnGetSecurityAgreement = OnAgreement;
}
