// A pager or PoC message sent as one SIP MESSAGE: headers, the recipient
// list and the parts or the PoC body as bodies, addresses, then the request
// handed to the SIP adapter with the callbacks that move the message on. A
// message that cannot be sent is Failed, never left New or Queued as if it
// still might go.
#include <cstdlib>
#include <string>

#include "qor_configuration.h"
#include "qor_im_message_private.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_msrp.h"
#include "qor_service_manager.h"
#include "qor_sip_uri.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnSendPager = 220,
  fnAddress,
  fnSendAlert,
  fnSendGroupAd,
};

// Which builder: a pager message, or one of the two PoC kinds.
enum class Family { Pager, Alert, GroupAd };

// RFC 3261's From for a sender who does not want to be known.
constexpr const char* kAnonymousFrom = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

T_Qor_Status Adapter(T_Qor_HSipAdapter* phAdapter) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ComponentHandle hAdapter = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetSipAdapter(hManager, &hAdapter);
  *phAdapter = static_cast<T_Qor_HSipAdapter>(hAdapter);
  if (Qor_IsSuccess(status) && hAdapter == nullptr) status = e_Qor_Status_InvalidHandle;
  return status;
}

// The body goes in a CPIM envelope that carries the IMDN fields (RFC 5438
// §7): a message asking for notifications, a notification answering one
// that came so. One part to one party only; others keep the older form.
bool CpimForm(T_Qor_ImMessage hMessage) {
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  T_Qor_UInt32 parts = 0;
  if (pData != nullptr && pData->m_hParts != nullptr) Qor_VectorGetSize(pData->m_hParts, &parts);
  return hMessage->m_bImdnCpim != 0 && parts == 1 && hMessage->m_uiRecipientCount == 1 &&
         (hMessage->m_bImdnReport != 0 || hMessage->m_bImdnRequested != 0);
}

// The message's own imdn.Message-ID when it keeps one, else a fresh one
// for this request only.
T_Qor_Status ImdnMessageId(T_Qor_ImMessage hMessage, T_Qor_HString* phId) {
  if (hMessage->m_hImdnMessageId != nullptr)
    return Qor_StringCreateCopy(hMessage->m_hImdnMessageId, phId);
  return Qor_MsrpMessageIdCreate(0, phId);
}

// The IMDN headers in SIP headers: the older form, which our earlier
// receivers read.
T_Qor_Status AddImdnHeaders(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  if (hMessage->m_bImdnRequested == 0 && hMessage->m_bImdnReport == 0) return e_Qor_Status_Success;
  if (CpimForm(hMessage)) return e_Qor_Status_Success;
  T_Qor_HString hId = nullptr;
  T_Qor_Status status = ImdnMessageId(hMessage, &hId);
  if (Qor_IsSuccess(status)) status = Qor_ImdnAddRequestHeaders(hSip, hId, hMessage->m_bImdnReport);
  Qor_StringDestroy(&hId);
  return status;
}

T_Qor_Status AddHeaders(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  if (hMessage->m_hMessageType != nullptr) {
    T_Qor_HString hName = nullptr;
    T_Qor_Status status = Qor_StringCreateFromAscii("P-Message-Type", &hName);
    if (Qor_IsSuccess(status))
      status = Qor_SipMessageAddHeader(hSip, hName, hMessage->m_hMessageType, 0);
    Qor_StringDestroy(&hName);
    if (Qor_IsFailure(status)) return status;
  }
  T_Qor_Status status = AddImdnHeaders(hSip, hMessage);
  // Without the IM feature tag a receiver takes a message, or a
  // notification, for a system message.
  if (Qor_IsSuccess(status))
    status = QorImSetHeaderAscii(hSip, e_Qor_SipHeader_AcceptContact,
                                 hMessage->m_bImdnReport != 0 ? "*;+g.oma.sip-im;require;explicit"
                                                              : "*;+g.oma.sip-im");
  if (Qor_IsSuccess(status))
    status = QorImSetHeaderAscii(hSip, e_Qor_SipHeader_UserAgent, "IM-client/OMA1.0");
  if (Qor_IsSuccess(status) && hMessage->m_bAnonymous != 0)
    status = QorImSetHeaderAscii(hSip, e_Qor_SipHeader_Privacy, "id");
  return status;
}

// A PoC request says when and from whom, and asks for a PoC client.
T_Qor_Status AddPocHeaders(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  T_Qor_HString hDate = nullptr, hAccept = nullptr, hMe = nullptr;
  std::string me;
  T_Qor_Status status = Qor_ImDateCreateRfc1123(&hDate);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetHeader(hSip, e_Qor_SipHeader_Date, hDate);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetAcceptContact(hMessage, &hAccept);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageSetHeader(hSip, e_Qor_SipHeader_AcceptContact, hAccept);
  if (Qor_IsSuccess(status))
    status = QorImSetHeaderAscii(hSip, e_Qor_SipHeader_UserAgent, "PoC-client/OMA1.0");
  if (Qor_IsSuccess(status)) status = QorImContactUri(hMessage->m_hLocalContact, &hMe);
  if (Qor_IsSuccess(status) && hMe == nullptr) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hMe, &me);
  if (Qor_IsSuccess(status))
    status =
        QorImSetHeaderAscii(hSip, e_Qor_SipHeader_PPreferredIdentity, ("<" + me + ">").c_str());
  for (T_Qor_HString* ph : {&hDate, &hAccept, &hMe}) Qor_StringDestroy(ph);
  return status;
}

// The most bytes a PoC body may have with its closing NUL (0: no bound).
T_Qor_Status MaxMessageSize(T_Qor_UInt64* puiMax) {
  T_Qor_HString hValue = nullptr;
  std::string text;
  T_Qor_Status status = QorImReadDefault(e_Qor_Configuration_ImMaxMessageSize, &hValue);
  if (Qor_IsSuccess(status) && hValue != nullptr)
    status = Qor_StringConvertStringToUtf8Text(hValue, &text);
  Qor_StringDestroy(&hValue);
  *puiMax = std::strtoull(text.c_str(), nullptr, 10);
  return status;
}

// The kind's body: an alert's note, or a group advertisement's text.
T_Qor_Status AddPocBody(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  T_Qor_HString hType = nullptr, hText = nullptr;
  std::string body;
  T_Qor_UInt64 uiMax = 0;
  T_Qor_Status status = Qor_ImMessageGetPocContentType(hMessage, &hType);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetBodyText(hMessage, &hText);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hText, &body);
  if (Qor_IsSuccess(status)) status = MaxMessageSize(&uiMax);
  if (Qor_IsSuccess(status) && uiMax != 0 && body.size() + 1 > uiMax)
    status = e_Qor_Status_SizeLimitation;
  if (Qor_IsSuccess(status) && body.size() > 0xFFFF) status = e_Qor_Status_SizeLimitation;
  if (Qor_IsSuccess(status))
    status = Qor_ImSipMessageAddBody(hSip, hType, nullptr, body.data(),
                                     static_cast<T_Qor_UInt16>(body.size()));
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hText);
  return status;
}

// An alert without a note goes without a body.
T_Qor_Status AddAlertBody(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  T_Qor_HString hNote = nullptr;
  T_Qor_UInt32 length = 0;
  T_Qor_Status status = Qor_ImMessageGetNote(hMessage, &hNote);
  if (Qor_IsSuccess(status) && hNote != nullptr) status = Qor_StringGetLength(hNote, &length);
  Qor_StringDestroy(&hNote);
  if (Qor_IsSuccess(status) && length > 0) status = AddPocBody(hSip, hMessage);
  return status;
}

T_Qor_Status AddRecipientList(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  if (hMessage->m_uiRecipientCount <= 1) return e_Qor_Status_Success;
  T_Qor_HSipBody hList = nullptr;
  T_Qor_Status status =
      QorImSetHeaderAscii(hSip, e_Qor_SipHeader_Require, "recipient-list-message");
  if (Qor_IsSuccess(status))
    status = Qor_ResourceListCreateCapacityBody(hMessage->m_hRecipients, &hList);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddBody(hSip, hList);
  Qor_SipBodyDestroy(&hList);
  return status;
}

// The URI CPIM names a party by: an anonymous sender's RFC 3261 URI.
T_Qor_Status CpimParty(T_Qor_ImMessage hMessage, bool bSender, T_Qor_HString* phUri) {
  if (bSender && hMessage->m_bAnonymous != 0)
    return Qor_StringCreateFromAscii("sip:anonymous@anonymous.invalid", phUri);
  T_Qor_Contact hPeer = nullptr;
  T_Qor_Status status = bSender ? QorImContactUri(hMessage->m_hLocalContact, phUri)
                                : Qor_ImMessageGetRemoteUri(hMessage, &hPeer);
  if (!bSender && Qor_IsSuccess(status)) status = QorImContactUri(hPeer, phUri);
  QorImRelease(&hPeer);
  if (Qor_IsSuccess(status) && *phUri == nullptr) status = e_Qor_Status_InvalidParameter;
  return status;
}

// The one part in its envelope: a message with its DateTime, a fresh
// imdn.Message-ID and what it asks for; a notification marked as one.
T_Qor_Status AddCpimBody(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage,
                         const T_Qor_ImPart& part) {
  T_Qor_ImCpimFields fields{};
  T_Qor_HString hFrom = nullptr, hTo = nullptr;
  T_Qor_MsrpContent content{};
  std::string text;
  T_Qor_Status status = CpimParty(hMessage, true, &hFrom);
  if (Qor_IsSuccess(status)) status = CpimParty(hMessage, false, &hTo);
  if (Qor_IsSuccess(status)) status = Qor_ImCpimDateTimeNow(&fields.hDateTime);
  if (Qor_IsSuccess(status)) status = ImdnMessageId(hMessage, &fields.hImdnMessageId);
  const T_Qor_UInt32 uiAsk =
      (hMessage->m_bImdnPositiveDelivery != 0 ? e_Qor_ImdnAsk_PositiveDelivery : 0u) |
      (hMessage->m_bImdnNegativeDelivery != 0 ? e_Qor_ImdnAsk_NegativeDelivery : 0u) |
      (hMessage->m_bImdnDisplay != 0 ? e_Qor_ImdnAsk_Display : 0u) |
      (hMessage->m_bImdnProcessing != 0 ? e_Qor_ImdnAsk_Processing : 0u);
  // A notification asks for none itself (RFC 5438 §7).
  const std::string ask = hMessage->m_bImdnReport != 0 ? std::string() : Qor_ImdnAskText(uiAsk);
  if (Qor_IsSuccess(status) && !ask.empty())
    status = Qor_StringCreateFromAscii(ask.c_str(), &fields.hDisposition);
  if (Qor_IsSuccess(status) && hMessage->m_bImdnReport != 0)
    status = Qor_StringCreateFromAscii("notification", &fields.hContentDisposition);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(part.m_hContentType, &content.hContentType);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(part.m_hContent, &text);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpContentSetData(&content, text.data(), static_cast<T_Qor_UInt32>(text.size()));
  if (Qor_IsSuccess(status)) status = Qor_ImCpimWrapFields(hFrom, hTo, &fields, &content);
  if (Qor_IsSuccess(status) && content.uiLength > 0xFFFF) status = e_Qor_Status_SizeLimitation;
  if (Qor_IsSuccess(status))
    status = Qor_ImSipMessageAddBody(hSip, content.hContentType, nullptr, content.pData,
                                     static_cast<T_Qor_UInt16>(content.uiLength));
  for (T_Qor_HString* ph : {&hFrom, &hTo, &fields.hDateTime, &fields.hImdnMessageId,
                            &fields.hDisposition, &fields.hContentDisposition,
                            &content.hContentType})
    Qor_StringDestroy(ph);
  Qor_Free(&content.pData);
  return status;
}

// The recipient list first when there are several recipients, then one body per part.
T_Qor_Status AddBodies(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage) {
  if (CpimForm(hMessage)) {
    T_Qor_VectorItem item = nullptr;
    const T_Qor_Status status = Qor_VectorGetItemAt(QorImPagerDataOf(hMessage)->m_hParts, 0, &item);
    return Qor_IsSuccess(status) ? AddCpimBody(hSip, hMessage, *static_cast<const T_Qor_ImPart*>(item))
                                 : status;
  }
  T_Qor_Status status = AddRecipientList(hSip, hMessage);
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  T_Qor_UInt32 count = 0;
  if (pData != nullptr && pData->m_hParts != nullptr) Qor_VectorGetSize(pData->m_hParts, &count);
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); ++i) {
    T_Qor_VectorItem item = nullptr;
    status = Qor_VectorGetItemAt(pData->m_hParts, i, &item);
    const auto* pPart = static_cast<const T_Qor_ImPart*>(item);
    std::string content;
    if (Qor_IsSuccess(status))
      status = Qor_StringConvertStringToUtf8Text(pPart->m_hContent, &content);
    if (Qor_IsSuccess(status) && content.size() > 0xFFFF) status = e_Qor_Status_InvalidParameter;
    if (Qor_IsSuccess(status))
      status = Qor_ImSipMessageAddBody(hSip, pPart->m_hContentType, nullptr, content.data(),
                                       static_cast<T_Qor_UInt16>(content.size()));
  }
  return status;
}

// The text of an address: parsed, so that what goes out is well formed.
T_Qor_Status AddressText(T_Qor_HString hUri, T_Qor_HString* phText) {
  T_Qor_HSipUri hParsed = nullptr;
  T_Qor_Status status = Qor_SipUriParse(&hParsed, hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(hParsed, phText, 1);
  Qor_SipUriDestroy(&hParsed);
  return status;
}

T_Qor_Status ContactAddress(T_Qor_Contact hContact, T_Qor_HString* phText) {
  T_Qor_HString hUri = nullptr;
  T_Qor_Status status = QorImContactUri(hContact, &hUri);
  if (Qor_IsSuccess(status) && hUri == nullptr) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsSuccess(status)) status = AddressText(hUri, phText);
  Qor_StringDestroy(&hUri);
  return status;
}

// To: the one recipient (an alert's always), or the list service that
// fans the message out (a group advertisement's exploder).
T_Qor_Status ToAddress(T_Qor_ImMessage hMessage, Family family, T_Qor_HString* phTo) {
  if (hMessage->m_uiRecipientCount == 1 || family == Family::Alert) {
    T_Qor_Contact hPeer = nullptr;
    T_Qor_Status status = Qor_ImMessageGetRemoteUri(hMessage, &hPeer);
    if (Qor_IsSuccess(status)) status = ContactAddress(hPeer, phTo);
    QorImRelease(&hPeer);
    return status;
  }
  T_Qor_HString hService = nullptr;
  T_Qor_Status status = QorImReadDefault(family == Family::Pager
                                             ? e_Qor_Configuration_MessagingUriListServiceUri
                                             : e_Qor_Configuration_ExploderUri,
                                         &hService);
  if (Qor_IsSuccess(status) && hService == nullptr) status = e_Qor_Status_NotInitialized;
  if (Qor_IsSuccess(status)) status = AddressText(hService, phTo);
  Qor_StringDestroy(&hService);
  return status;
}

struct Addresses {
  T_Qor_HString hFrom = nullptr;
  T_Qor_HString hTo = nullptr;
  T_Qor_HString hIdentity = nullptr;  // who an anonymous message is really from
  ~Addresses() {
    Qor_StringDestroy(&hFrom);
    Qor_StringDestroy(&hTo);
    Qor_StringDestroy(&hIdentity);
  }
};

T_Qor_Status MakeAddresses(T_Qor_ImMessage hMessage, Family family, Addresses* pAddresses) {
  T_Qor_Status status = ToAddress(hMessage, family, &pAddresses->hTo);
  if (Qor_IsSuccess(status))
    status = ContactAddress(hMessage->m_hLocalContact, &pAddresses->hIdentity);
  if (Qor_IsFailure(status)) return status;
  if (hMessage->m_bAnonymous != 0)
    return Qor_StringCreateFromAscii(kAnonymousFrom, &pAddresses->hFrom);
  return Qor_StringCreateCopy(pAddresses->hIdentity, &pAddresses->hFrom);
}

// The request with its addresses and context, registered and sent; on
// success the request owns the SIP message and the context.
T_Qor_Status SendRequest(T_Qor_ImMessage hMessage, T_Qor_ImController hController, Family family,
                         T_Qor_HSipAdapter hAdapter, T_Qor_HSipMessage hSip,
                         T_Qor_HSipRequest* phRequest) {
  Addresses addresses;
  T_Qor_Status status = MakeAddresses(hMessage, family, &addresses);
  if (Qor_IsSuccess(status)) status = Qor_SipRequestCreate(phRequest, hAdapter);
  if (Qor_IsSuccess(status))
    status = Qor_SipRequestSetAddresses(*phRequest, addresses.hFrom, addresses.hTo,
                                        e_Qor_SipMethod_Message, addresses.hTo);
  if (Qor_IsSuccess(status) && hMessage->m_bAnonymous != 0)
    status = Qor_SipRequestSetIdentity(*phRequest, addresses.hIdentity, 1);
  T_Qor_ImSendContext* pContext = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof(*pContext), &pContext);
  if (Qor_IsFailure(status)) return status;
  *pContext = T_Qor_ImSendContext{*phRequest, hController, hMessage};
  if (QorImHooks().m_fpAddPendingRequest != nullptr)
    QorImHooks().m_fpAddPendingRequest(hController, *phRequest, pContext);
  T_Qor_SipRequestStateFn fnEnded = Qor_ImMessageRequestEnded;
  status = Qor_SipRequestSend(*phRequest, Qor_ImMessageRequestResult, pContext, hSip, &fnEnded);
  if (Qor_IsSuccess(status)) return status;
  if (QorImHooks().m_fpRemovePendingRequest != nullptr)
    QorImHooks().m_fpRemovePendingRequest(hController, *phRequest);
  Qor_Free(&pContext);
  return status;
}

T_Qor_Status AddHeadersAndBodies(T_Qor_HSipMessage hSip, T_Qor_ImMessage hMessage, Family family) {
  T_Qor_Status status = family == Family::Pager ? AddHeaders(hSip, hMessage)
                                                : AddPocHeaders(hSip, hMessage);
  if (Qor_IsFailure(status)) return status;
  switch (family) {
    case Family::Pager: return AddBodies(hSip, hMessage);
    case Family::Alert: return AddAlertBody(hSip, hMessage);
    case Family::GroupAd: break;
  }
  status = AddPocBody(hSip, hMessage);
  if (Qor_IsSuccess(status)) status = AddRecipientList(hSip, hMessage);
  return status;
}

T_Qor_Status BuildAndSend(T_Qor_ImMessage hMessage, T_Qor_ImController hController, Family family) {
  if (family == Family::Pager && hMessage->m_eKind != e_Qor_ImMessageKind_Pager)
    return e_Qor_Status_IllegalArgument;
  // A PoC client is known by its identity: there is no anonymous PoC message.
  if (family != Family::Pager && hMessage->m_bAnonymous != 0) return e_Qor_Status_IllegalArgument;
  T_Qor_Bool bHas = 0;
  T_Qor_Status status = Qor_ImMessageHasRecipient(hMessage, &bHas);
  if (Qor_IsSuccess(status) && bHas == 0) status = e_Qor_Status_IllegalState;
  T_Qor_HSipAdapter hAdapter = nullptr;
  if (Qor_IsSuccess(status)) status = Adapter(&hAdapter);
  T_Qor_HSipMessage hSip = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_SipMessageCreate(hAdapter, &hSip);
  if (Qor_IsSuccess(status) && hMessage->m_hSendTime == nullptr)
    status = Qor_DatetimeCreate(&hMessage->m_hSendTime);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetLocalTime(hMessage->m_hSendTime);
  if (Qor_IsSuccess(status)) status = AddHeadersAndBodies(hSip, hMessage, family);
  T_Qor_HSipRequest hRequest = nullptr;
  if (Qor_IsSuccess(status))
    status = SendRequest(hMessage, hController, family, hAdapter, hSip, &hRequest);
  if (Qor_IsFailure(status)) {
    if (hRequest != nullptr) Qor_SipRequestDestroy(&hRequest);
    Qor_SipMessageDestroy(&hSip);
  }
  return status;
}

}  // namespace

T_Qor_Status Qor_ImSipMessageAddBody(T_Qor_HSipMessage hSipMessage, T_Qor_HString hContentType,
                                     T_Qor_HString hContentDisposition, const void* pData,
                                     T_Qor_UInt16 usLength) {
  if (hSipMessage == nullptr) return QOR_CATCH(kImModule, fnSendPager, e_Qor_Status_InvalidHandle);
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = Qor_SipBodyCreate(&hBody);
  if (Qor_IsSuccess(status))
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentType, hContentType);
  if (Qor_IsSuccess(status) && hContentDisposition != nullptr)
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentDisposition, hContentDisposition);
  if (Qor_IsSuccess(status)) status = Qor_SipBodySetData(hBody, pData, usLength);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddBody(hSipMessage, hBody);
  Qor_SipBodyDestroy(&hBody);
  return status;
}

namespace {

T_Qor_Status Send(T_Qor_ImMessage hMessage, T_Qor_ImController hController, Family family,
                  T_Qor_UInt16 function) {
  if (hMessage == nullptr || hController == nullptr) return e_Qor_Status_InvalidHandle;
  QorImMessageLock lock(hMessage, function);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_Status status = BuildAndSend(hMessage, hController, family);
  // The response cannot come first: its callback waits for the same lock.
  if (Qor_IsSuccess(status))
    return Qor_ImMessageSetState(hMessage, hController, e_Qor_ImMessageState_Sending);
  Qor_ImMessageSetState(hMessage, hController, e_Qor_ImMessageState_Failed);
  if (QorImHooks().m_fpNotifyMessageStatus != nullptr)
    QorImHooks().m_fpNotifyMessageStatus(hController, hMessage);
  return QOR_FAIL(kImModule, function, status);
}

}  // namespace

T_Qor_Status Qor_ImMessageSendPager(T_Qor_ImMessage hMessage, T_Qor_ImController hController) {
  return Send(hMessage, hController, Family::Pager, fnSendPager);
}

namespace {

// A response's Accept values as one list; null when it has none.
T_Qor_HString AcceptOf(T_Qor_HSipMessage hResponse) {
  T_Qor_UInt8 ucCount = 0;
  std::string accept;
  if (hResponse != nullptr) Qor_SipMessageHasHeader(hResponse, e_Qor_SipHeader_Accept, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; i++) {
    T_Qor_HString hValue = nullptr;
    std::string value;
    if (Qor_IsSuccess(Qor_SipMessageGetHeaderValue(hResponse, i, e_Qor_SipHeader_Accept, &hValue)))
      Qor_StringConvertStringToUtf8Text(hValue, &value);
    Qor_StringDestroy(&hValue);
    if (!value.empty()) accept += (accept.empty() ? "" : ", ") + value;
  }
  T_Qor_HString hAccept = nullptr;
  if (!accept.empty()) Qor_StringCreateFromUtf8(accept.c_str(), &hAccept);
  return hAccept;
}

}  // namespace

bool Qor_ImMessageRetryWithoutCpim(T_Qor_ImMessage hMessage, T_Qor_ImController hController,
                                   T_Qor_HSipMessage hRefusal) {
  QorImMessageLock lock(hMessage, fnSendPager);
  if (Qor_IsFailure(lock.Status()) || hController == nullptr || hMessage->m_bWentPlain != 0 ||
      hMessage->m_bImdnReport != 0 || !CpimForm(hMessage))
    return false;
  Qor_StringDestroy(&hMessage->m_hRefusalAccept);
  hMessage->m_hRefusalAccept = AcceptOf(hRefusal);
  hMessage->m_bWentPlain = 1;
  hMessage->m_bImdnRequested = 0;
  hMessage->m_bImdnCpim = 0;
  hMessage->m_usFinalCode = 415;
  // The same lock is taken again on the way: it counts its holds. A send
  // that fails leaves the message Failed and says so itself.
  Send(hMessage, hController, Family::Pager, fnSendPager);
  return true;
}

T_Qor_Status Qor_ImMessageSendAlert(T_Qor_ImMessage hMessage, T_Qor_ImController hController) {
  return Send(hMessage, hController, Family::Alert, fnSendAlert);
}

T_Qor_Status Qor_ImMessageSendGroupAdvertisement(T_Qor_ImMessage hMessage,
                                                 T_Qor_ImController hController) {
  return Send(hMessage, hController, Family::GroupAd, fnSendGroupAd);
}
