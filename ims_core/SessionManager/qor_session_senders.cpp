// SDP bodies of received messages, the local SDP on outgoing ones, and the
// small senders the state machine uses for each request and response.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

// One number serves all sends: requests and responses both report under kFnSend, so the trace
// alone does not tell which of them failed.
enum : T_Qor_UInt16 { kFnSdpBody = 40, kFnAttach = 41, kFnSend = 42 };

// Gives two answers, because a missing header and one with another value must be told apart: both
// return false, but *pbPresent is true only for the second.
bool BodyHeaderIs(T_Qor_HSipBody hBody, const char* pName, const char* pExpected, bool* pbPresent) {
  T_Qor_HString hName = nullptr, hValue = nullptr;
  Qor_StringCreateFromAscii(pName, &hName);
  Qor_SipBodyGetHeaderByName(hBody, hName, &hValue);
  *pbPresent = hValue != nullptr;
  const bool bEqual = QorSessionEqualNoCase(QorSessionText(hValue), pExpected);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  return bEqual;
}

// The call's outgoing message, decorated as a request or a response of the kind.
T_Qor_Status Prepare(T_Qor_HSession h, T_Qor_Bool bRequest, T_Qor_Int32 iKind,
                     T_Qor_HSipMessage* phMessage) {
  T_Qor_Status status = Qor_SipCallGetOutgoingMessage(h->hSipCall, phMessage);
  // The message is fetched from the call and not destroyed here. It is decorated only if it was
  // fetched.
  if (Qor_IsSuccess(status))
    status = Qor_SessionManagerDecorateMessage(h, *phMessage, 1, bRequest, iKind);
  return status;
}

// A BYE the peer leaves unanswered ends the session after a short wait
// instead of its whole transaction (32 s): until then the session stays,
// Disconnecting, so that an answer that asks for credentials can still be
// met and a Replaces naming the dialog is still declined; after it, the
// call and its media channel are let go, and the SIP layer finishes the
// BYE's transaction alone. An answer that comes first ends the session the
// usual way.
constexpr T_Qor_UInt32 kByeAnswerWaitMs = 2000;

void OnByeUnanswered(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  // The session may have gone before the timer fired, so the guard checks the handle first. The
  // state test drops a timer that comes after the session has left Disconnecting.
  QorSessionGuard guard(h);
  if (Qor_IsFailure(guard.Status()) || h->eState != e_Qor_SessionState_Disconnecting) return;
  // The reason is the one SendBye stored. Ending may free the record, which the guard's destructor
  // allows for by checking again.
  QorSessionEnd(&h, h->eEndReason);
}

// Decorates, attaches the SDP if asked, then sends. iKind names the request being answered. A
// failure at any step means that nothing is sent, and callers use that to keep their pending
// flags.
T_Qor_Status Respond(T_Qor_HSession h, T_Qor_Int32 iKind, T_Qor_UInt16 usCode, bool bWithSdp,
                     bool bReliable) {
  T_Qor_HSipMessage hMessage = nullptr;
  T_Qor_Status status = Prepare(h, 0, iKind, &hMessage);
  if (Qor_IsSuccess(status) && bWithSdp) status = Qor_SessionManagerAttachLocalSdp(h, hMessage);
  if (Qor_IsSuccess(status)) status = Qor_SipCallSendResponse(h->hSipCall, iKind, usCode, bReliable);
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnSend, status);
}

// Without decoration the message handle stays null, so SDP may be asked for only together with
// bDecorate. CANCEL and ACK use neither.
T_Qor_Status Request(T_Qor_HSession h, T_Qor_Int32 iKind, bool bWithSdp, bool bDecorate) {
  T_Qor_HSipMessage hMessage = nullptr;
  T_Qor_Status status = bDecorate ? Prepare(h, 1, iKind, &hMessage) : kQorSessionOk;
  if (Qor_IsSuccess(status) && bWithSdp) status = Qor_SessionManagerAttachLocalSdp(h, hMessage);
  if (Qor_IsSuccess(status)) status = Qor_SipCallSendRequest(h->hSipCall, iKind);
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnSend, status);
}

}  // namespace

// Returns the first usable SDP body as a copy with a terminator, which the caller frees with
// Qor_Free. On any other result *ppText stays null.
T_Qor_Status Qor_SessionManagerGetSdpBody(T_Qor_HSipMessage hMessage, char** ppText,
                                          T_Qor_UInt16* pusLength) {
  *ppText = nullptr;
  *pusLength = 0;
  T_Qor_UInt8 ucCount = 0;
  Qor_SipMessageGetBodyCount(hMessage, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_HString hType = nullptr;
    Qor_SipMessageGetBodyContentType(hMessage, i, &hType);
    const std::string type = QorSessionText(hType);
    Qor_StringDestroy(&hType);
    // Parameters are cut off before the comparison, so "application/sdp;x=1" matches. Without a
    // semicolon the whole text is compared.
    if (!QorSessionEqualNoCase(type.substr(0, type.find(';')), "application/sdp")) continue;
    T_Qor_HSipBody hBody = nullptr;
    if (Qor_IsFailure(Qor_SipMessageGetBodyAt(hMessage, i, &hBody))) continue;
    bool bPresent = false;
    // The call writes bPresent before the right side reads it. No Content-Language passes, "en"
    // passes, and "fr" ends the search with NotSupported, even if another body follows.
    if (!BodyHeaderIs(hBody, "Content-Language", "en", &bPresent) && bPresent) {
      Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnSdpBody, 7, "SDP not in English");
      return e_Qor_Status_NotSupported;
    }
    // Another encoding is only traced, and the body is still handed on.
    if (!BodyHeaderIs(hBody, "Content-Encoding", "identity", &bPresent) && bPresent)
      Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnSdpBody, 8, "SDP with an encoding");
    T_Qor_UInt16 usLength = 0;
    Qor_SipBodyGetLength(hBody, &usLength);
    // An empty SDP body is passed over, and a later one may still be used.
    if (usLength == 0) continue;
    char* pText = nullptr;
    // One byte more than the body, for the terminator: 300 bytes of SDP need 301, with the zero at
    // index 300 when all were copied.
    T_Qor_Status status = Qor_AllocT(static_cast<size_t>(usLength) + 1, &pText);
    if (Qor_IsSuccess(status)) status = Qor_SipBodyCopyData(hBody, usLength, pText, pusLength);
    if (Qor_IsFailure(status)) {
      Qor_Free(&pText);
      return QOR_SESSION_FAIL(kFnSdpBody, status);
    }
    pText[*pusLength] = '\0';
    *ppText = pText;
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotFound;
}

T_Qor_Status Qor_SessionManagerParseRemoteSdp(T_Qor_HSipMessage hMessage, T_Qor_SdpContext hSdp,
                                              T_Qor_UInt32* peReason) {
  *peReason = 0;
  char* pText = nullptr;
  T_Qor_UInt16 usLength = 0;
  // A message without SDP comes back as NotFound with reason 0, so callers must tell that status
  // from a real failure.
  T_Qor_Status status = Qor_SessionManagerGetSdpBody(hMessage, &pText, &usLength);
  if (Qor_IsFailure(status)) return status;  // 30 and 32 are no errors here
  T_Qor_Bool bMismatch = 0;
  status = Qor_SdpProvider_SetRemoteSdp(hSdp, usLength, pText, &bMismatch);
  // The text is needed only for the parsing and is freed before the result is looked at, so both
  // paths release it.
  Qor_Free(&pText);
  // The reason becomes 1 only when the provider reports a mismatch. Other failures, including a
  // failed negotiation, leave it at 0.
  if (Qor_IsFailure(status)) {
    *peReason = bMismatch ? 1 : 0;
    return status;
  }
  return Qor_SdpProvider_Negotiate(hSdp);
}

T_Qor_Status Qor_SessionManagerAttachLocalSdp(T_Qor_HSession h, T_Qor_HSipMessage hMessage) {
  char* pText = nullptr;
  T_Qor_UInt16 usLength = 0;
  T_Qor_Status status = Qor_SdpProvider_EncodeLocalSdp(h->hCallInfo->hSdp, h->bPreconditions,
                                                       &pText, &usLength);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnAttach, status);
  // Nothing to say in SDP is no failure: the message goes out without a body.
  if (usLength == 0) {
    Qor_Free(&pText);
    return e_Qor_Status_Success;
  }
  T_Qor_HString hType = nullptr;
  status = Qor_StringCreateFromAscii("application/sdp", &hType);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddBodyData(hMessage, usLength, pText, hType);
  Qor_StringDestroy(&hType);
  // Type and text are freed on success and failure alike, so the message must not depend on them
  // after the call.
  Qor_Free(&pText);
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnAttach, status);
}

T_Qor_Status Qor_SessionManagerSendSessionProgress(T_Qor_HSession h) {
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  // Taken once up front, because the same answer decides on the body, on reliable sending and on
  // clearing the flag afterwards.
  const bool bSdp = h->bAnswerPending != 0;
  const T_Qor_Status status =
      Respond(h, e_Qor_SipCallRequest_Invite, 183, bSdp, bSdp || h->i100relTag == kQorSessionTagInRequire);
  // After a failed send the answer stays pending, so a later response can still carry it.
  if (Qor_IsSuccess(status) && bSdp) h->bAnswerPending = 0;
  return status;
}

T_Qor_Status Qor_SessionManagerSendRinging(T_Qor_HSession h) {
  QorSessionSetState(h, e_Qor_SessionState_Accepting);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  // The answer goes into the 180 only when an offer is pending too and 100rel is not absent.
  // Otherwise the flag stays set and the 200 to the INVITE carries the answer.
  const bool bSdp = h->bAnswerPending && h->bOfferPending && h->i100relTag != kQorSessionTagAbsent;
  const T_Qor_Status status =
      Respond(h, e_Qor_SipCallRequest_Invite, 180, bSdp, bSdp || h->i100relTag == kQorSessionTagInRequire);
  if (Qor_IsSuccess(status) && bSdp) h->bAnswerPending = 0;
  return status;
}

T_Qor_Status Qor_SessionManagerSendInviteOk(T_Qor_HSession h) {
  const bool bSdp = h->bAnswerPending != 0;
  // Sent with the reliable flag off, since reliable sending concerns provisional responses and a
  // 200 is final.
  const T_Qor_Status status = Respond(h, e_Qor_SipCallRequest_Invite, 200, bSdp, false);
  if (Qor_IsSuccess(status) && bSdp) h->bAnswerPending = 0;
  return status;
}

T_Qor_Status Qor_SessionManagerSendByeOk(T_Qor_HSession h) {
  const T_Qor_Status status = Respond(h, e_Qor_SipCallRequest_Bye, 200, false, false);
  if (Qor_IsSuccess(status)) h->bUpdateAfterPrack = 0;
  return status;
}

// Leaves bAnswerPending as it is; a caller that sends an answer this way has to clear the flag
// itself.
T_Qor_Status QorSessionSendOk(T_Qor_HSession h, T_Qor_Int32 iKind, T_Qor_Bool bWithSdp) {
  return Respond(h, iKind, 200, bWithSdp != 0, false);
}

T_Qor_Status Qor_SessionManagerSendReinvite(T_Qor_HSession h, T_Qor_Bool bWithSdp) {
  const T_Qor_Status status = Request(h, e_Qor_SipCallRequest_Invite, bWithSdp != 0, true);
  // Follows what was really sent: a re-INVITE without SDP clears the flag, and a failed send
  // leaves it as it was.
  if (Qor_IsSuccess(status)) h->bOfferPending = bWithSdp;
  return status;
}

T_Qor_Status Qor_SessionManagerSendPrack(T_Qor_HSession h, T_Qor_Bool bWithSdp) {
  return Request(h, e_Qor_SipCallRequest_Prack, bWithSdp != 0, true);
}

T_Qor_Status Qor_SessionManagerSendUpdate(T_Qor_HSession h) {
  // Unlike the re-INVITE, both flags are set before the send and stay set if it fails.
  h->bOfferPending = 1;
  h->bSetupUpdatePending = h->bInitialTransaction;
  return Request(h, e_Qor_SipCallRequest_Update, true, true);
}

T_Qor_Status Qor_SessionManagerSendBye(T_Qor_HSession h) {
  const T_Qor_Status status = Request(h, e_Qor_SipCallRequest_Bye, false, true);
  // State, reason and dialog change only once the BYE is out, so a failed send leaves the session
  // as it was.
  if (Qor_IsFailure(status)) return status;
  QorSessionSetState(h, e_Qor_SessionState_Disconnecting);
  h->eEndReason = e_Qor_SessionEnd_Local;
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
  // Started last, because the callback acts only in Disconnecting and reads the end reason. A
  // timer that cannot start does not turn the sent BYE into a failure.
  QorSessionCleanupFailure(QorSessionStartTimer(h, OnByeUnanswered, kByeAnswerWaitMs));
  return status;
}

// Here the state and the reason change before the send, the reverse of the BYE, so the session is
// in Cancelling even when the request fails.
T_Qor_Status Qor_SessionManagerSendCancel(T_Qor_HSession h) {
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
  h->eEndReason = e_Qor_SessionEnd_LocalCancel;
  QorSessionSetState(h, e_Qor_SessionState_Cancelling);
  return Request(h, e_Qor_SipCallRequest_Cancel, false, false);
}

T_Qor_Status Qor_SessionManagerSendAck(T_Qor_HSession h) {
  return Request(h, e_Qor_SipCallRequest_Ack, false, false);
}
