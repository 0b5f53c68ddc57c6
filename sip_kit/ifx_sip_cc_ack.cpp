// The ACK of the 2xx to our INVITEs (RFC 3261 13.2.2.4). The core sends one
// for each answered INVITE; the kit keeps it and sends it again, the very
// bytes, for every repetition of that 2xx while the INVITE's transaction
// may still bring them. A repetition is known by its CSeq number and the
// dialog's remote tag, and never reaches the core: one that comes after the
// peer's own re-INVITE, or after ours went, would be taken there for the
// answer to that.
#include "ifx_sip_cc_private.h"

namespace {

// An answered INVITE whose transaction has ended brings no more repetitions.
bool InviteOver(const IfxSipCcAnswered& answered) {
  const IFX_SIP_Txn* pInvite = IFX_SIP_TxnFindById(IfxSipCcLayer(), answered.uiInviteTxn);
  return pInvite == nullptr || IFX_SIP_TxnGetState(pInvite) == IFX_SIP_TXN_TERMINATED;
}

void ForgetAck(IfxSipCcAnswered& answered) {
  IfxSipCcLetGo(answered.uiAckTxn);
  IFX_SIP_MsgRelease(&answered.pContent);
}

// The records of INVITEs whose transactions have ended go: a call keeps
// those of its own INVITEs answered within one transaction time-out, which
// the peer cannot make more.
void ForgetOver(IfxSipCcCall* pCall) {
  for (auto it = pCall->answered.begin(); it != pCall->answered.end();) {
    if (!InviteOver(it->second)) {
      ++it;
      continue;
    }
    ForgetAck(it->second);
    it = pCall->answered.erase(it);
  }
}

IfxSipCcAnswered* Answered(IfxSipCcCall* pCall, uint32_t uiCSeq) {
  auto it = pCall->answered.find(uiCSeq);
  return it != pCall->answered.end() ? &it->second : nullptr;
}

// A new ACK for the 2xx of uiCSeq with the core's content, kept for its
// repetitions. The encoding calls into the core without the kit mutex: the
// call is found again afterwards.
int SendNewAck(IfxSipCcCall* pCall, uint32_t uiCSeq, const x_IFX_SIP_Message* pContent) {
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  const uint32_t uiTxn =
      IfxSipCcSendOnTransaction(pCall, IfxSipCcInDialog(pCall, "ACK", uiCSeq, pContent), false);
  pCall = IfxSipCcFind(uiCall);
  IfxSipCcAnswered* pAnswered = pCall != nullptr ? Answered(pCall, uiCSeq) : nullptr;
  if (pAnswered == nullptr) {
    IfxSipCcLetGo(uiTxn);
  } else {
    IfxSipCcLetGo(pAnswered->uiAckTxn);
    pAnswered->uiAckTxn = uiTxn;
  }
  return uiTxn != 0 ? 0 : -1;
}

}  // namespace

int IfxSipCcSendAckAgain(uint32_t uiAckTxn) {
  IFX_SIP_Txn* pSent = IFX_SIP_TxnFindById(IfxSipCcLayer(), uiAckTxn);
  if (pSent == nullptr) return -1;
  if (IFX_SIP_TxnGetState(pSent) != IFX_SIP_TXN_TERMINATED) return 0;
  return !pSent->sWire.empty() && IfxSipTxnTransmit(pSent, pSent->sWire) == 0 ? 0 : -1;
}

bool IfxSipCcAbsorbRepeated2xx(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p2xx) {
  const uint32_t uiCSeq = IfxSipCcCSeqOf(p2xx);
  IfxSipCcAnswered* pAnswered = Answered(pCall, uiCSeq);
  // Another fork's 2xx to the same INVITE is no repetition: the core hears it.
  if (pAnswered == nullptr || pCall->pDialog == nullptr ||
      IFX_SIP_DialogFind(IfxSipCcDialogs(), p2xx) != pCall->pDialog)
    return false;
  if (pAnswered->uiAckTxn != 0 && IfxSipCcSendAckAgain(pAnswered->uiAckTxn) == 0) return true;
  // The core has not acknowledged it yet (its ACK follows), or its ACK
  // found no address: then a new one is built from what the core gave.
  if (pAnswered->bAcknowledged) SendNewAck(pCall, uiCSeq, pAnswered->pContent);
  return true;
}

void IfxSipCcNote2xx(IfxSipCcCall* pCall, const IFX_SIP_Txn* pTxn, const x_IFX_SIP_Message* p2xx) {
  const uint32_t uiCSeq = IfxSipCcCSeqOf(p2xx);
  pCall->uiAckCSeq = uiCSeq;
  ForgetOver(pCall);
  pCall->answered.emplace(uiCSeq, IfxSipCcAnswered{IFX_SIP_TxnGetId(pTxn), 0, false, nullptr});
}

bool IfxSipCcOnAckLost(IfxSipCcCall* pCall, uint32_t uiTxn) {
  for (auto& entry : pCall->answered) {
    if (entry.second.uiAckTxn != uiTxn) continue;
    IfxSipCcLetGo(uiTxn);
    entry.second.uiAckTxn = 0;
    return true;
  }
  return false;
}

void IfxSipCcForgetAcks(IfxSipCcCall* pCall) {
  for (auto& entry : pCall->answered) ForgetAck(entry.second);
  pCall->answered.clear();
}

// Every repetition of a 2xx gets the same ACK, not a new one: a peer that
// matches it by its branch would take a new one for another. The ACK's
// transaction ends once the ACK went and is kept, ended, for the
// repetitions. One still waiting for its next hop's name answers them too:
// it goes once the name is found.
int IFX_SIP_CC_SendAck(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                       x_IFX_SIP_DialogId uiDialog) {
  IfxSipCcOp op(uiCall);
  IfxSipCcCall* pCall = op.Get();
  IfxSipCcAnswered* pAnswered = pCall != nullptr && IfxSipCcDialogNamed(pCall, uiDialog)
                                    ? Answered(pCall, pCall->uiAckCSeq)
                                    : nullptr;
  if (pAnswered == nullptr) return -1;
  if (IFX_SIP_TxnFindById(IfxSipCcLayer(), pAnswered->uiAckTxn) != nullptr)
    return IfxSipCcSendAckAgain(pAnswered->uiAckTxn);
  pAnswered->bAcknowledged = true;
  IFX_SIP_MsgRelease(&pAnswered->pContent);
  if (pMsg != nullptr && IFX_SIP_MsgCopy(pMsg, &pAnswered->pContent) != 0) return -1;
  return SendNewAck(pCall, pCall->uiAckCSeq, pMsg);
}
