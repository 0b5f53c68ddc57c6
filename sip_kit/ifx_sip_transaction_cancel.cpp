// CANCEL: a client CANCEL shares the branch of the INVITE it cancels and goes
// where that INVITE went, so that every hop can match it; a received CANCEL
// names its INVITE server transaction by the same branch and sent-by.
#include "ifx_sip_transaction_priv.h"

// The INVITE may only be cancelled once a provisional response showed that it
// arrived; earlier, the CANCEL could overtake it.
int IFX_SIP_TxnSendCancel(IFX_SIP_Txn* pInvite, IFX_SIP_Txn* pCancel) {
  if (pInvite == nullptr || pCancel == nullptr || pInvite->eKind != IFX_SIP_TXN_ICT ||
      pInvite->eState != IFX_SIP_TXN_PROCEEDING || pCancel->pLayer != pInvite->pLayer ||
      pCancel->pRequest != nullptr)
    return -1;
  x_IFX_SIP_Message* pRequest =
      IfxSipBuildFromInvite(pInvite->pRequest->pOsip, pInvite->pRequest->pOsip->to, "CANCEL");
  if (pRequest == nullptr) return -1;
  const x_IFX_SIP_Peer& peer = pInvite->peer;
  IFX_SIP_TxnSetNextHop(pCancel, peer.acAddress, pInvite->usLocalPort, peer.usPort,
                        peer.ucTransport);
  pCancel->iInterface = pInvite->iInterface;
  IfxSipTxnSetBranch(pCancel, pInvite->sBranch);
  pCancel->bInheritedBranch = true;
  if (IFX_SIP_TxnSendRequest(pCancel, pRequest) == 0) return 0;
  IFX_SIP_MsgRelease(&pRequest);
  return -1;
}

void IFX_SIP_TxnAwaitFinal(IFX_SIP_Txn* pInvite) {
  if (pInvite != nullptr && pInvite->eKind == IFX_SIP_TXN_ICT &&
      pInvite->eState == IFX_SIP_TXN_PROCEEDING)
    IfxSipTxnArm(pInvite, IFX_SIP_TIMER_TIMEOUT, pInvite->pLayer->config.uiTimeoutMs);
}

IFX_SIP_Txn* IFX_SIP_TxnFindCancelled(const IFX_SIP_Txn* pCancel) {
  if (pCancel == nullptr || pCancel->eKind != IFX_SIP_TXN_NIST || pCancel->pRequest == nullptr ||
      pCancel->iMethod != IFX_SIP_CANCEL)
    return nullptr;
  return IfxSipTxnFind(pCancel->pLayer, pCancel->pRequest->pOsip, true, "INVITE");
}
