// The two callbacks of an outgoing MESSAGE request: its outcome moves the
// message's state, its end frees the request and the context they share.
#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnResult = 180,
  fnEnded,
};

}  // namespace

// A response, whatever its code, is handed on with it; without one the
// request failed and its status says why (transport, time-out).
void Qor_ImMessageRequestResult(T_Qor_UserData pSendContext, T_Qor_Status status,
                                T_Qor_HSipMessage hResponse) {
  auto* pContext = static_cast<T_Qor_ImSendContext*>(pSendContext);
  if (pContext == nullptr || pContext->m_hController == nullptr || pContext->m_hMessage == nullptr)
    return;
  T_Qor_UInt16 code = 0;
  if (hResponse != nullptr && Qor_IsSuccess(Qor_SipMessageGetStatusCode(hResponse, &code))) {
    status = e_Qor_Status_Success;
  } else if (Qor_IsSuccess(status)) {
    status = e_Qor_Status_UnknownFailure;  // a success without a response to show for it
  }
  // A peer that reads no CPIM still takes the text itself (RFC 3428 §11.6).
  if (code == 415 && Qor_ImMessageRetryWithoutCpim(pContext->m_hMessage, pContext->m_hController,
                                                 hResponse))
    return;
  Qor_ImMessageApplyRequestResult(pContext->m_hMessage, pContext->m_hController, status, code);
}

void Qor_ImMessageRequestEnded(T_Qor_UserData pSendContext, T_Qor_Int32 iRequestState) {
  auto* pContext = static_cast<T_Qor_ImSendContext*>(pSendContext);
  if (pContext == nullptr) return;
  if (pContext->m_hRequest == nullptr || pContext->m_hController == nullptr) {
    Qor_SipRequestDestroy(&pContext->m_hRequest);
    Qor_Free(&pContext);
    return;
  }
  if (iRequestState != e_Qor_SipRequest_Terminated) return;
  T_Qor_HSipRequest hRequest = pContext->m_hRequest;
  if (QorImHooks().m_fpRemovePendingRequest != nullptr)
    QorImHooks().m_fpRemovePendingRequest(pContext->m_hController, hRequest);
  Qor_Free(&pContext);
  Qor_SipRequestDestroy(&hRequest);
}
