// Received page-mode messages: each MESSAGE the SIP adapter offers is
// taken, made into a message, answered (404 for a party that is no URI or
// a request for someone else, 416 for a request URI of a scheme we do not
// serve, 415 with what we take for a body we cannot show, 606 for what we
// cannot read, 200 otherwise) and listed; listeners get it by its kind,
// and a sender who asked to hear of the delivery gets one notification,
// whatever the number of listeners. One who asked to hear of its display
// gets one notification when the application says so, however often it
// says it.
#include <string>
#include <vector>

#include "qor_im_pager_private.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_uri.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnOffer = 40,
  fnAnswer,
  fnNotification,
  fnLarge,
};

struct Incoming {
  T_Qor_HSipRequest hRequest;
  T_Qor_MessagingController hController;
  T_Qor_ImMessage hMessage;
  T_Qor_Status parseStatus;
  T_Qor_UInt16 refusal;  // the answer to a request that is not for us, else 0
};

struct Listening {
  T_Qor_HSipAdapter hAdapter = nullptr;
  T_Qor_UInt16 usId = 0;
};

Listening& TheListening() {
  static Listening listening;
  return listening;
}

using MessageSlot = void (*)(T_Qor_UserData, T_Qor_ImMessage);

MessageSlot ReceivedSlotOf(const T_Qor_MessagingListener& l, T_Qor_Int32 kind) {
  switch (kind) {
    case e_Qor_ImMessageKind_Pager:
    case e_Qor_ImMessageKind_System:
    case e_Qor_ImMessageKind_ImdnReport: return l.m_fpPagerReceived;
    case e_Qor_ImMessageKind_Alert: return l.m_fpAlertReceived;
    case e_Qor_ImMessageKind_GroupAd: return l.m_fpGroupAdReceived;
    case e_Qor_ImMessageKind_EndUserConfirmation: return l.m_fpConfirmationReceived;
    default: return nullptr;
  }
}

void DeliverIncoming(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const T_Qor_ImpMessageEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent == nullptr || pListener == nullptr) return;
  QorImpWithListedMessage(*pEvent, [&] {
    T_Qor_Int32 kind = -1;
    Qor_ImMessageGetType(pEvent->hMessage, &kind);
    const MessageSlot slot = ReceivedSlotOf(*pListener, kind);
    if (slot != nullptr) slot(user, pEvent->hMessage);
  });
}

T_Qor_Status NotifyIncoming(T_Qor_MessagingController h, T_Qor_ImMessage hMessage) {
  return QorImpPostEvent(h, hMessage, DeliverIncoming);
}

// A final answer of the code given with one header set (the code's reason phrase).
T_Qor_Status RespondWith(T_Qor_HSipRequest hRequest, T_Qor_UInt16 usCode, T_Qor_Int32 eHeader,
                         const char* pValue) {
  T_Qor_HSipMessage hResponse = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_SipMessageCreate(Qor_SipAdapterRunning(), &hResponse);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetStatusCode(hResponse, usCode);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii(pValue, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetHeader(hResponse, eHeader, hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipRequestRespond(hRequest, hResponse);
  Qor_StringDestroy(&hValue);
  Qor_SipMessageDestroy(&hResponse);
  return status;
}

// PoC messages are answered as a PoC client; others with a plain 200.
T_Qor_Status Accept(T_Qor_HSipRequest hRequest, T_Qor_ImMessage hMessage) {
  T_Qor_Int32 kind = -1;
  Qor_ImMessageGetType(hMessage, &kind);
  if (kind != e_Qor_ImMessageKind_Alert && kind != e_Qor_ImMessageKind_GroupAd)
    return Qor_SipRequestRespond(hRequest, nullptr);
  return RespondWith(hRequest, 200, e_Qor_SipHeader_Server, "PoC-client/OMA1.0");
}

// A body we cannot show (a type, or a charset we cannot read) is refused
// with what we take instead (RFC 3428 §7), so that its sender can fall
// back to plain text.
T_Qor_Status RefuseMediaType(T_Qor_HSipRequest hRequest) {
  return RespondWith(hRequest, 415, e_Qor_SipHeader_Accept, kQorImShownTypes);
}

// The refusal a request earns (0: none): one not for us, or one we cannot read.
T_Qor_UInt16 RefusalCode(const Incoming& incoming) {
  if (incoming.refusal != 0) return incoming.refusal;
  if (Qor_IsSuccess(incoming.parseStatus)) return 0;
  switch (Qor_StatusCode(incoming.parseStatus)) {
    case e_Qor_Status_InvalidUri: return 404;
    case e_Qor_Status_InvalidMediaType: return 415;
    default: return 606;
  }
}

// A URI's user: a sip or sips URI's user part, a tel URI's number without
// its parameters; empty for any other scheme or what does not parse.
std::string UserOf(T_Qor_HSipUri hUri) {
  T_Qor_Int32 scheme = e_Qor_SipUri_Other;
  T_Qor_HString hUser = nullptr;
  Qor_SipUriGetScheme(hUri, &scheme);
  if (scheme == e_Qor_SipUri_Tel) Qor_SipUriGetTelNumber(hUri, &hUser);
  else if (scheme == e_Qor_SipUri_Sip || scheme == e_Qor_SipUri_Sips) Qor_SipUriGetUser(hUri, &hUser);
  std::string user;
  if (hUser != nullptr) Qor_StringConvertStringToUtf8Text(hUser, &user);
  Qor_StringDestroy(&hUser);
  return user.substr(0, user.find(';'));
}

// The users of the line's registered identities; empty when none is
// registered (nothing to compare against).
std::vector<std::string> RegisteredUsers() {
  std::vector<std::string> users;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetRegPUIDList(hManager, &phList, &count)))
    count = 0;
  for (T_Qor_UInt32 i = 0; i < count && phList != nullptr; i++) {
    T_Qor_HSipUri hUri = nullptr;
    if (Qor_IsSuccess(Qor_SipUriParse(&hUri, phList[i]))) users.push_back(UserOf(hUri));
    Qor_SipUriDestroy(&hUri);
    Qor_StringDestroy(&phList[i]);
  }
  Qor_Free(&phList);
  return users;
}

// Whether the request is for us (RFC 3261 8.2.2.1): 0 when it is, 416
// for a request URI of a scheme other than sip, sips and tel, 404 when
// it names a user who is none of the line's registered identities'. Only
// the user counts: the proxy sends what is for us to our contact's
// address, which names no user at all.
T_Qor_UInt16 RefusalOf(T_Qor_HSipMessage hSipMessage) {
  T_Qor_HSipUri hUri = nullptr;
  if (Qor_IsFailure(Qor_SipMessageGetRequestUri(hSipMessage, &hUri))) return 404;
  T_Qor_Int32 scheme = e_Qor_SipUri_Other;
  Qor_SipUriGetScheme(hUri, &scheme);
  const std::string user = UserOf(hUri);
  Qor_SipUriDestroy(&hUri);
  if (scheme == e_Qor_SipUri_Other) return 416;
  if (user.empty() && scheme != e_Qor_SipUri_Tel) return 0;
  const std::vector<std::string> users = RegisteredUsers();
  if (users.empty()) return 0;
  for (const std::string& ours : users)
    if (!ours.empty() && ours == user) return 0;
  return 404;
}

// The sender a received message came from, as the line vouches for it.
std::string SenderOf(T_Qor_ImMessage hMessage) {
  T_Qor_Contact hFrom = nullptr;
  Qor_ImMessageGetFromUri(hMessage, &hFrom);
  const std::string sender = QorImpUriOf(hFrom);
  QorImpRelease(&hFrom);
  return sender;
}

// A sender's repeat of a message it gave the same imdn.Message-ID is
// answered as the first was and goes no further: never listed, it goes
// with the request.
bool AnsweredAsRepeat(const Incoming& incoming, const std::string& sender, const std::string& id) {
  if (id.empty() || !QorImpRepeated(sender, id)) return false;
  if (Qor_IsFailure(Accept(incoming.hRequest, incoming.hMessage)))
    Qor_SipRequestAbort(incoming.hRequest);
  return true;
}

void Answer(Incoming* pIncoming) {
  const T_Qor_UInt16 refusal = RefusalCode(*pIncoming);
  if (refusal != 0) {
    const T_Qor_Status status =
        refusal == 415 ? RefuseMediaType(pIncoming->hRequest)
                       : Qor_SipRequestRespondWithCode(pIncoming->hRequest, refusal, nullptr);
    if (Qor_IsFailure(status)) Qor_SipRequestAbort(pIncoming->hRequest);
    return;
  }
  const std::string sender = SenderOf(pIncoming->hMessage);
  const std::string id = Qor_ImMessageKnownImdnId(pIncoming->hMessage);
  if (AnsweredAsRepeat(*pIncoming, sender, id)) return;
  T_Qor_ImMessage hMessage = pIncoming->hMessage;
  pIncoming->hMessage = nullptr;  // the list's from now on
  const T_Qor_MessagingController h = pIncoming->hController;
  T_Qor_Status status = Qor_MessagingControllerAddMessage(h, hMessage);
  if (Qor_IsFailure(status)) Qor_ImMessageDestroy(&hMessage);
  if (Qor_IsSuccess(status)) status = Accept(pIncoming->hRequest, hMessage);
  if (Qor_IsSuccess(status) && Qor_ImMessageAsksDisplayNotification(hMessage))
    QorImpOweDisplay(hMessage);
  if (Qor_IsSuccess(status)) status = NotifyIncoming(h, hMessage);
  if (Qor_IsFailure(status)) {
    QOR_FAIL(kImpModule, fnAnswer, status);
    Qor_SipRequestAbort(pIncoming->hRequest);
    Qor_MessagingControllerDeleteMessage(h, &hMessage);  // nobody will have it
    return;
  }
  if (!id.empty()) QorImpRemember(sender, id);
  T_Qor_Int32 kind = -1;
  Qor_ImMessageGetType(hMessage, &kind);
  if (kind == e_Qor_ImMessageKind_ImdnReport) QorImpSentNotified(hMessage);
  if (Qor_ImMessageAsksDeliveryNotification(hMessage))
    Qor_MessagingControllerSendDeliveryNotification(h, hMessage, e_Qor_ImdnDisposition_Delivery,
                                                    e_Qor_ImdnStatus_Delivered);
}

void FreeIncoming(void* pContext) {
  auto* pIncoming = static_cast<Incoming*>(pContext);
  Qor_ImMessageDestroy(&pIncoming->hMessage);  // never answered: never listed
  Qor_Free(&pIncoming);
}

void OnRequestState(T_Qor_UserData pUser, T_Qor_Int32 iState) {
  auto* pIncoming = static_cast<Incoming*>(pUser);
  if (pIncoming == nullptr) return;
  if (iState == e_Qor_SipRequest_Received) {
    Qor_MessagingControllerLock(pIncoming->hController);
    Answer(pIncoming);
    Qor_MessagingControllerUnlock(pIncoming->hController);
  } else if (iState == e_Qor_SipRequest_Terminated) {
    T_Qor_HSipRequest hRequest = pIncoming->hRequest;
    QorImpRemoveRequest(hRequest);
    FreeIncoming(pIncoming);
    Qor_SipRequestDestroy(&hRequest);
  }
}

void OnOffer(T_Qor_UserData, T_Qor_HSipRequest hRequest, T_Qor_HSipMessage hSipMessage,
             T_Qor_SipRequestStateFn* ppfnState, T_Qor_UserData* ppStateUser, T_Qor_Bool* pbTaken) {
  if (hRequest == nullptr || hSipMessage == nullptr || ppfnState == nullptr || pbTaken == nullptr)
    return;
  if (ppStateUser == nullptr) {
    QOR_CATCH(kImpModule, fnOffer, e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_MessagingController h = nullptr;
  Qor_MessagingControllerGet(&h);
  if (h == nullptr) return;
  Incoming* pIncoming = nullptr;
  if (Qor_IsFailure(Qor_AllocT(sizeof(*pIncoming), &pIncoming))) return;
  const T_Qor_UInt16 refusal = RefusalOf(hSipMessage);  // asks the registrations: not under our lock
  Qor_MessagingControllerLock(h);
  *pIncoming = Incoming{hRequest, h, nullptr, e_Qor_Status_Success, refusal};
  QorImpAddRequest(hRequest, FreeIncoming, pIncoming, nullptr);
  if (pIncoming->refusal == 0)
    pIncoming->parseStatus = Qor_ImMessageCreateFromRequest(hSipMessage, &pIncoming->hMessage);
  Qor_MessagingControllerUnlock(h);
  *ppfnState = OnRequestState;
  *ppStateUser = pIncoming;
  *pbTaken = 1;
}

}  // namespace

T_Qor_Status QorImpReceiveLarge(T_Qor_MessagingController h, T_Qor_Contact hRemote,
                                T_Qor_Contact hLocal, const T_Qor_MsrpContent* pContent) {
  if (pContent == nullptr) return QOR_CATCH(kImpModule, fnLarge, e_Qor_Status_NullPointer);
  Qor_MessagingControllerLock(h);
  T_Qor_ImMessage hMessage = nullptr;
  T_Qor_Status status = Qor_ImMessageCreateReceived(hRemote, hLocal, pContent->hContentType,
                                                    pContent->pData, pContent->uiLength, &hMessage);
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerAddMessage(h, hMessage);
  if (Qor_IsFailure(status)) Qor_ImMessageDestroy(&hMessage);
  if (Qor_IsSuccess(status)) status = NotifyIncoming(h, hMessage);
  Qor_MessagingControllerUnlock(h);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnLarge, status);
}

// Listens on the line's adapter once, and again after the adapter changed.
T_Qor_Status QorImpListen() {
  Listening& listening = TheListening();
  const T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  if (hAdapter == nullptr || hAdapter == listening.hAdapter) return e_Qor_Status_Success;
  static const T_Qor_SipListener kListener{OnOffer, nullptr, nullptr};
  QOR_IMP_TRY(Qor_SipAdapterAddListener(hAdapter, &kListener, nullptr, e_Qor_SipListenMessage,
                                        &listening.usId),
              fnOffer);
  listening.hAdapter = hAdapter;
  return e_Qor_Status_Success;
}

bool QorImpStopListening() {
  Listening& listening = TheListening();
  const T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  const bool bAlive =
      hAdapter != nullptr && (listening.hAdapter == nullptr || listening.hAdapter == hAdapter);
  if (listening.hAdapter != nullptr && bAlive)
    Qor_SipAdapterRemoveListener(listening.hAdapter, listening.usId);
  listening = Listening{};
  return bAlive;
}

T_Qor_Status Qor_MessagingControllerSendDeliveryNotification(T_Qor_MessagingController h,
                                                             T_Qor_ImMessage hMessage,
                                                             T_Qor_Int32 eDisposition,
                                                             T_Qor_Int32 eStatus) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnNotification, e_Qor_Status_InvalidHandle);
  Qor_MessagingControllerLock(h);
  T_Qor_HString hXml = nullptr, hType = nullptr;
  T_Qor_Contact hMe = nullptr, hSender = nullptr;
  T_Qor_Vector hParts = nullptr, hRecipients = nullptr;
  T_Qor_ImPart* pPart = nullptr;
  T_Qor_ImRecipient* pRecipient = nullptr;
  T_Qor_Status status = Qor_ImdnWriteXml(hMessage, eDisposition, eStatus, &hXml);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageSetImdnReport(hMessage, 1);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnParties(hMessage, &hMe, &hSender);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("message/imdn+xml", &hType);
  if (Qor_IsSuccess(status)) status = Qor_ImPartCreate(hType, hXml, &pPart);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hParts);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hParts, pPart);
  if (Qor_IsSuccess(status)) pPart = nullptr;
  if (Qor_IsSuccess(status))
    status = Qor_ImRecipientCreate(e_Qor_ImRecipientKind_To, &hSender, &pRecipient);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hRecipients);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hRecipients, pRecipient);
  if (Qor_IsSuccess(status))
    status = QorImpSendNotificationIn(h, hMe, hParts, hRecipients, Qor_ImMessageUsesCpim(hMessage));
  Qor_ImRecipientDestroy(&pRecipient);
  Qor_VectorDestroy(&hRecipients);
  T_Qor_UInt32 count = 0;
  if (hParts != nullptr) Qor_VectorGetSize(hParts, &count);
  for (T_Qor_UInt32 i = count; i > 0; --i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hParts, i - 1, &item);
    auto* p = static_cast<T_Qor_ImPart*>(item);
    Qor_ImPartDestroy(&p);
  }
  Qor_ImPartDestroy(&pPart);
  Qor_VectorDestroy(&hParts);
  QorImpRelease(&hMe);
  QorImpRelease(&hSender);
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hXml);
  Qor_MessagingControllerUnlock(h);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnNotification, status);
}

T_Qor_Status Qor_MessagingControllerGetTicket(T_Qor_MessagingController h, T_Qor_ImMessage hMessage,
                                              T_Qor_UInt64* puiTicket) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnNotification, e_Qor_Status_InvalidHandle);
  if (puiTicket == nullptr) return QOR_CATCH(kImpModule, fnNotification, e_Qor_Status_NullPointer);
  *puiTicket = QorImpTicketOf(hMessage);
  return *puiTicket != 0 ? T_Qor_Status{e_Qor_Status_Success}
                         : QOR_FAIL(kImpModule, fnNotification, e_Qor_Status_NotFound);
}

// Once per message: the first word of the application takes what is owed.
T_Qor_Status Qor_MessagingControllerSendDisplayNotification(T_Qor_MessagingController h,
                                                            T_Qor_UInt64 uiTicket) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnNotification, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(QorImpMutex());
  const T_Qor_ImMessage hMessage = QorImpTakeDisplayOwed(uiTicket);
  if (hMessage == nullptr) return QOR_FAIL(kImpModule, fnNotification, e_Qor_Status_NotFound);
  const T_Qor_Status status = Qor_MessagingControllerSendDeliveryNotification(
      h, hMessage, e_Qor_ImdnDisposition_Read, e_Qor_ImdnStatus_Displayed);
  QorImpRetireIfDone(hMessage);
  return status;
}
