// The fake SIP call of the session manager's tests.
#include "fake_sip_call.h"

#include "ifx_sip_message.h"
#include "qor_memory.h"
#include "qor_sip_message.h"
#include "qor_string.h"

namespace {

// Implements the SIP call functions on plain in-memory records, so tests need no network. The
// session fills a call's outgoing message, and a send copies its text into the sent list and
// destroys it, so the next message starts empty. Tests act as the far end through fake_call, which
// calls the observer table the session registered on the record. Records sit in one static list
// without a lock; destroying a call only marks its record, and Reset frees them, so call pointers
// stay valid until then.
T_Qor_HSipAdapter TestAdapter() {
  static int adapter;
  return reinterpret_cast<T_Qor_HSipAdapter>(&adapter);
}

// Log indexes this by iKind, so the order must follow the kind numbers and a recorded kind must
// lie in 0 to 7.
const char* const kKinds[] = {"INVITE", "PRACK", "UPDATE", "OPTIONS",
                              "MESSAGE", "ACK", "CANCEL", "BYE"};

std::string TextOf(T_Qor_HString h) {
  if (h == nullptr) return "";
  char* p = nullptr;
  std::string text;
  if (Qor_IsSuccess(Qor_SipStringToUtf8(h, &p)) && p != nullptr) text = p;
  Qor_Free(&p);
  return text;
}

// The outgoing message's headers ("Name: value" lines, core headers first,
// then those kept by name) and bodies, as the session left them.
std::string HeadersOf(T_Qor_HSipMessage h) {
  std::string text;
  // Lines come out in order of header id, not in the order the session set them; several values of
  // one header follow each other by index.
  for (T_Qor_Int32 id = e_Qor_SipHeader_Expires; id <= e_Qor_SipHeader_RetryAfter; ++id) {
    const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(Qor_SipHeaderLookupById(id));
    T_Qor_UInt8 count = 0;
    Qor_SipMessageHasHeader(h, id, &count);
    for (T_Qor_UInt8 i = 0; i < count && pInfo != nullptr; ++i) {
      T_Qor_HString hValue = nullptr;
      Qor_SipMessageGetHeaderValue(h, i, id, &hValue);
      text += std::string(pInfo->pName) + ": " + TextOf(hValue) + "\r\n";
      Qor_StringDestroy(&hValue);
    }
  }
  T_Qor_UInt32 extensions = 0;
  Qor_SipMessageGetExtensionHeaderCount(h, &extensions);
  for (T_Qor_UInt32 i = 0; i < extensions; ++i) {
    T_Qor_SipHeaderPair* pPair = nullptr;
    // The pair is read in place and not released here, unlike the header values above.
    if (Qor_IsSuccess(Qor_SipMessageGetExtensionHeaderAt(h, i, &pPair)) && pPair != nullptr)
      text += TextOf(pPair->hName) + ": " + TextOf(pPair->hValue) + "\r\n";
  }
  return text;
}

// Several bodies are joined with nothing between them, so a test sees them as one text.
std::string BodiesOf(T_Qor_HSipMessage h) {
  std::string text;
  T_Qor_UInt8 count = 0;
  Qor_SipMessageGetBodyCount(h, &count);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_UInt16 length = 0;
    Qor_SipMessageGetBodyLength(h, i, &length);
    std::string data(length, '\0');
    // length goes in as the room available and comes back as the bytes copied, which the next line
    // cuts the text to.
    Qor_SipMessageCopyBodyData(h, i, length, data.data(), &length);
    text += data.substr(0, length);
  }
  return text;
}

// The text must be taken before the message is destroyed. A send for which no outgoing message was
// ever fetched is recorded with empty headers and body.
void Record(T_Qor_SipCall* p, bool bRequest, T_Qor_Int32 iKind, T_Qor_UInt16 usCode, bool bRel) {
  FakeSent sent{bRequest, iKind, usCode, bRel, "", ""};
  if (p->hOutgoing != nullptr) {
    sent.headers = HeadersOf(p->hOutgoing);
    sent.body = BodiesOf(p->hOutgoing);
    Qor_SipMessageDestroy(&p->hOutgoing);
  }
  p->sent.push_back(sent);
}

// Either flag refuses the send. A refused send records nothing and leaves the outgoing message in
// place.
T_Qor_Status Refused(T_Qor_SipCall* p) {
  return p->bDestroyed || p->bRefuseSends ? e_Qor_Status_IllegalState : e_Qor_Status_Success;
}

}  // namespace

// ---- The call's operations, as the session manager uses them --------------------------
T_Qor_Status Qor_SipCallCreate(T_Qor_HSipAdapter, T_Qor_HSipCall* phCall) {
  auto* p = new T_Qor_SipCall();
  // The list owns the record from here on; the session holds only a handle to it.
  fake_call::Calls().push_back(p);
  *phCall = p;
  return e_Qor_Status_Success;
}

// The record survives so that a test can still read what was sent. Clearing the table means that
// later events no longer reach the session, and the nulled handle makes a second destroy through
// it do nothing.
void Qor_SipCallDestroy(T_Qor_HSipCall* phCall) {
  if (phCall == nullptr || *phCall == nullptr) return;
  (*phCall)->bDestroyed = true;
  (*phCall)->pTable = nullptr;
  Qor_SipMessageDestroy(&(*phCall)->hOutgoing);
  *phCall = nullptr;
}

// There is room for one observer, so a second one replaces the first. The table is kept by pointer
// and must outlive its registration.
T_Qor_Status Qor_SipCallAddObserver(T_Qor_HSipCall hCall, T_Qor_UserData hUserData,
                                    const T_Qor_SipCallObserver* pTable, T_Qor_UInt16* pusId) {
  hCall->pTable = pTable;
  hCall->pUser = hUserData;
  // Each call gives out the same id; RemoveObserver refuses any other.
  hCall->usObserverId = *pusId = 7;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallRemoveObserver(T_Qor_HSipCall hCall, T_Qor_UInt16 usId) {
  if (usId != hCall->usObserverId) return e_Qor_Status_IllegalArgument;
  hCall->pTable = nullptr;
  return e_Qor_Status_Success;
}

// Created on first request; further requests return the same message until a send. It stays the
// call's property, so the session must not destroy it.
T_Qor_Status Qor_SipCallGetOutgoingMessage(T_Qor_HSipCall hCall, T_Qor_HSipMessage* phMessage) {
  if (hCall->hOutgoing == nullptr) Qor_SipMessageCreate(TestAdapter(), &hCall->hOutgoing);
  *phMessage = hCall->hOutgoing;
  return e_Qor_Status_Success;
}

// Checks the handles only; the message is not attached to the call.
T_Qor_Status Qor_SipCallBindMessage(T_Qor_HSipCall hCall, T_Qor_Int32, T_Qor_UInt16,
                                    T_Qor_HSipMessage hMessage) {
  return hMessage == nullptr || hCall == nullptr ? e_Qor_Status_InvalidHandle : e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallGetState(T_Qor_HSipCall hCall, T_Qor_Int32* piState) {
  *piState = hCall->iState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallSetLocalPort(T_Qor_HSipCall, T_Qor_UInt16) { return e_Qor_Status_Success; }

T_Qor_Status Qor_SipCallSetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8 ucLine) {
  hCall->ucLine = ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallGetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8* pucLine) {
  *pucLine = hCall->ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallSetContact(T_Qor_HSipCall, T_Qor_HString) { return e_Qor_Status_Success; }

T_Qor_Status Qor_SipCallGetIdentityUri(T_Qor_HSipCall hCall, T_Qor_HSipUri* phUri) {
  T_Qor_HString hText = nullptr;
  Qor_StringCreateFromAscii(hCall->identity.c_str(), &hText);
  const T_Qor_Status status = Qor_SipUriParse(phUri, hText);
  Qor_StringDestroy(&hText);
  return status;
}

// The values are only stored for the test to read. No timer runs, and a test triggers the refresh
// itself with RefreshDue.
T_Qor_Status Qor_SipCallSetSessionTimer(T_Qor_HSipCall hCall, T_Qor_UInt32 uiInterval,
                                        T_Qor_UInt32 uiMinInterval) {
  hCall->uiSessionExpires = uiInterval;
  hCall->uiMinSE = uiMinInterval;
  return e_Qor_Status_Success;
}

// The handles stay the call's property, and the next request destroys them, so a caller must
// neither release them nor keep them across it. Building them anew lets a test change the tags
// between requests.
T_Qor_Status Qor_SipCallGetDialogIds(T_Qor_HSipCall hCall, T_Qor_HString* phLocalTag,
                                     T_Qor_HString* phRemoteTag, T_Qor_HString* phCallId) {
  Qor_StringDestroy(&hCall->hLocalTag);
  Qor_StringDestroy(&hCall->hRemoteTag);
  Qor_StringDestroy(&hCall->hCallId);
  Qor_StringCreateFromAscii(hCall->localTag.c_str(), &hCall->hLocalTag);
  Qor_StringCreateFromAscii(hCall->remoteTag.c_str(), &hCall->hRemoteTag);
  Qor_StringCreateFromAscii(hCall->callId.c_str(), &hCall->hCallId);
  *phLocalTag = hCall->hLocalTag;
  *phRemoteTag = hCall->hRemoteTag;
  *phCallId = hCall->hCallId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallSendRequest(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  const T_Qor_Status status = Refused(hCall);
  if (Qor_IsSuccess(status)) Record(hCall, true, iKind, 0, false);
  return status;
}

T_Qor_Status Qor_SipCallSendResponse(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                     T_Qor_UInt16 usStatusCode, T_Qor_UInt8 bReliable) {
  // Checked before the refusal, so a bad code is an illegal argument even on a destroyed call. 100
  // and 699 pass, 99 and 700 do not.
  if (usStatusCode < 100 || usStatusCode > 699) return e_Qor_Status_IllegalArgument;
  const T_Qor_Status status = Refused(hCall);
  if (Qor_IsSuccess(status)) Record(hCall, false, iKind, usStatusCode, bReliable != 0);
  return status;
}

// ---- The test's side ---------------------------------------------------------------------
namespace fake_call {

std::vector<T_Qor_SipCall*>& Calls() {
  static std::vector<T_Qor_SipCall*> calls;
  return calls;
}

T_Qor_SipCall* Last() { return Calls().empty() ? nullptr : Calls().back(); }

// The state is set directly, without an event, because no observer can have been added yet.
T_Qor_SipCall* Incoming() {
  T_Qor_HSipCall h = nullptr;
  Qor_SipCallCreate(nullptr, &h);
  h->iState = e_Qor_SipCallState_Offered;
  return h;
}

// The handles must be released before the delete, since the record has no destructor that does it.
void Reset() {
  for (T_Qor_SipCall* p : Calls()) {
    Qor_SipMessageDestroy(&p->hOutgoing);
    Qor_StringDestroy(&p->hLocalTag);
    Qor_StringDestroy(&p->hRemoteTag);
    Qor_StringDestroy(&p->hCallId);
    delete p;
  }
  Calls().clear();
}

// Headers are parted by a bare newline and get their CRLF here: "A: 1\nB: 2" becomes two wire
// lines, with or without a newline at the end. An empty line among them would end the header
// section early. Content-Length is added from the body, so the caller leaves it out. The result is
// null if decoding fails; otherwise it is the caller's to destroy.
T_Qor_HSipMessage Parse(const std::string& startLine, const std::string& headers,
                        const std::string& body) {
  std::string text = startLine + "\r\n";
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    text += headers.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  x_IFX_SIP_Message* pWire = nullptr;
  IFX_SIP_MsgAlloc(&pWire);
  T_Qor_HSipMessage h = nullptr;
  if (IFX_SIP_MsgDecode(pWire, text.data(), static_cast<uint32_t>(text.size())) == 0)
    Qor_SipMessageCreateFromStackCopy(TestAdapter(), pWire, 1, &h);
  // The message returned is a copy, so the decoded one is released whether or not decoding worked.
  IFX_SIP_MsgRelease(&pWire);
  return h;
}

T_Qor_Status State(T_Qor_SipCall* p, T_Qor_Int32 iState) {
  const T_Qor_Int32 iPrevious = p->iState;
  // Set before the callback, so a session that asks for the state inside it sees the new one. It
  // changes even when there is no observer, and then the answer is 12.
  p->iState = iState;
  return p->pTable ? p->pTable->m_fpStateChanged(p->pUser, p, iPrevious, iState) : 12;
}

T_Qor_Status Provisional(T_Qor_SipCall* p, T_Qor_HSipMessage hResponse, bool bReliable) {
  if (p->pTable == nullptr) return 12;
  // Reliable and plain provisional responses reach the session through different slots, so the
  // test chooses the path here, not through the message.
  return bReliable ? p->pTable->m_fpReliableProvisionalReceived(p->pUser, p, hResponse)
                   : p->pTable->m_fpProvisionalReceived(p->pUser, p, hResponse);
}

T_Qor_Status Final(T_Qor_SipCall* p, T_Qor_Int32 iKind, T_Qor_HSipMessage hResponse) {
  return p->pTable ? p->pTable->m_fpResponseReceived(p->pUser, p, iKind, hResponse) : 12;
}

T_Qor_Status Request(T_Qor_SipCall* p, T_Qor_Int32 iKind, T_Qor_HSipMessage hRequest) {
  return p->pTable ? p->pTable->m_fpRequestReceived(p->pUser, p, iKind, hRequest) : 12;
}

T_Qor_Status Failure(T_Qor_SipCall* p, T_Qor_Int32 iError, T_Qor_Int32 iKind) {
  return p->pTable ? p->pTable->m_fpFailure(p->pUser, p, iError, iKind, 1) : 12;
}

T_Qor_Status RefreshDue(T_Qor_SipCall* p) {
  return p->pTable ? p->pTable->m_fpRefreshDue(p->pUser, p) : 12;
}

std::vector<std::string> Log(const T_Qor_SipCall* p) {
  std::vector<std::string> log;
  // Only a response carries a code, so kind 7 gives "BYE" as a request and "200 BYE" as a response
  // with code 200.
  for (const FakeSent& s : p->sent)
    log.push_back(s.bRequest ? kKinds[s.iKind]
                             : std::to_string(s.usCode) + (s.bReliable ? "r " : " ") + kKinds[s.iKind]);
  return log;
}

// The pointer leads into the sent list, so a later send on this call can make it invalid.
const FakeSent* LastSent(const T_Qor_SipCall* p) { return p->sent.empty() ? nullptr : &p->sent.back(); }

}  // namespace fake_call
