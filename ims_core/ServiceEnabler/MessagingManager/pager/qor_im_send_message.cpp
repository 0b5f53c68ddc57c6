// Sending in page mode: the checks of sender and recipients, the choice
// between a MESSAGE and a large message, the message made in the list, and
// its send now or its queueing until the controller is Online.
#include <string>

#include "qor_configuration.h"
#include "qor_im_pager_private.h"
#include "qor_memory.h"
#include "qor_reg_provider.h"
#include "qor_service_manager.h"
#include "qor_sip_uri.h"

namespace {

// Puts a user's text or a notification on its way and keeps what cannot go yet. The public send
// calls pack their arguments into a Sending and meet in Send, which checks the parties under the
// controller's lock and picks the mode. Page mode makes a listed message with
// Qor_MessagingControllerCreateMessage, fills it and passes it to
// Qor_MessagingControllerSubmitMessage, which sends it or leaves it Queued and stored. OnOnline
// later walks the lists for Queued messages and sends those. Qor_ImPagerInstall hooks this into
// the messages and the controller, so it has to run before either can call back here.
enum Function : T_Qor_UInt16 {
  fnSend = 1,
  fnCreate,
  fnSubmit,
  fnResend,
};

constexpr T_Qor_UInt32 kMessagingService = 4;

// Gets another component from the service manager through the getter given. A getter that succeeds
// but yields null is turned into InvalidHandle, so callers need to look at the status alone before
// using *p.
template <typename Component>
T_Qor_Status Neighbour(T_Qor_Status (*get)(T_Qor_ServiceManager, Component*), Component* p) {
  T_Qor_ServiceManager hManager = nullptr;
  *p = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = get(hManager, p);
  if (Qor_IsSuccess(status) && *p == nullptr) status = e_Qor_Status_InvalidHandle;
  return status;
}


// Only SIP URIs take page-mode messages (22 for tel: and others).
T_Qor_Status CheckSip(T_Qor_ContactProvider hContacts, T_Qor_Contact hContact) {
  T_Qor_UInt32 kind = e_Qor_ContactUriKind_Empty;
  T_Qor_Status status = Qor_ContactProviderGetContactUriKind(hContacts, hContact, &kind);
  if (Qor_IsSuccess(status) && kind != e_Qor_ContactUriKind_Sip)
    status = e_Qor_Status_IllegalArgument;
  return status;
}

// The sender must be one of the identities registered for messaging, when
// any is (32 otherwise); a failed list fails notifications only.
T_Qor_Status CheckSender(T_Qor_ContactProvider hContacts, T_Qor_Contact hLocal, bool bStrict) {
  T_Qor_Status status = CheckSip(hContacts, hLocal);
  if (Qor_IsFailure(status)) return status;
  T_Qor_RegProvider hReg = nullptr;
  T_Qor_UInt32 count = 0;
  T_Qor_HString* phPuids = nullptr;
  // A core without registration has no identity to hold the sender to.
  if (Qor_IsFailure(Neighbour(Qor_ServiceManagerGetRegProvider, &hReg)))
    return e_Qor_Status_Success;
  status = Qor_RegProviderGetRegPUIDListForService(hReg, kMessagingService, &count, &phPuids);
  // Here strictness parts the two uses: without a list of identities a user's message goes ahead,
  // while a notification fails with the list's own status.
  if (Qor_IsFailure(status)) return bStrict ? status : T_Qor_Status{e_Qor_Status_Success};
  T_Qor_HString hUri = nullptr;
  T_Qor_HSipUri hLocalUri = nullptr;
  status = Qor_ContactProviderGetContactUri(hContacts, hLocal, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipUriParse(&hLocalUri, hUri);
  // An empty list counts as a match, so any SIP sender passes. The sender's URI must still have
  // been read and parsed, as status is tested as well at the end.
  T_Qor_Bool bFound = count == 0 ? 1 : 0;
  // The loop runs to the end even after a match, because each identity string has to be destroyed
  // before the array is freed. With three identities and a match on the second, the third is
  // neither parsed nor compared, only destroyed.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_HSipUri hPuid = nullptr;
    if (Qor_IsSuccess(status) && bFound == 0 && Qor_IsSuccess(Qor_SipUriParse(&hPuid, phPuids[i])))
      Qor_SipUriCompare(hLocalUri, hPuid, &bFound);
    Qor_SipUriDestroy(&hPuid);
    Qor_StringDestroy(&phPuids[i]);
  }
  Qor_Free(&phPuids);
  Qor_SipUriDestroy(&hLocalUri);
  Qor_StringDestroy(&hUri);
  // Only a comparison that ran and found nothing gives NotSupported; a sender URI that could not
  // be read or parsed keeps its own status.
  if (Qor_IsSuccess(status) && bFound == 0) status = e_Qor_Status_NotSupported;
  return status;
}

// One recipient that fails the check refuses the whole send. This runs before a message is made,
// so nothing has gone to the recipients ahead of it in the list.
T_Qor_Status CheckRecipients(T_Qor_ContactProvider hContacts, T_Qor_Vector hRecipients,
                             T_Qor_UInt32 count) {
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_Status status = Qor_VectorGetItemAt(hRecipients, i, &item);
    if (Qor_IsSuccess(status))
      status = CheckSip(hContacts, static_cast<const T_Qor_ImRecipient*>(item)->m_hContact);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

// The match is exact: any other text, "yes" included, leaves large messages off.
bool LargeMessagesAllowed() {
  return Qor_MessagingUtilReadTextParam(e_Qor_Configuration_ImLargePmmSupportOverMsrp) == "YES";
}

// Too large for a MESSAGE: 45 unless large messages are allowed, which go
// over a session of their own.
T_Qor_Status ChooseMode(T_Qor_Vector hParts, bool* pbLarge) {
  *pbLarge = false;
  // A send without parts is allowed and has no size to check. It goes in page mode, where
  // SendInPageMode then sets no parts.
  if (hParts == nullptr) return e_Qor_Status_Success;
  T_Qor_Bool bTooLarge = 0;
  T_Qor_UInt32 total = 0;
  T_Qor_Status status = Qor_ImPartsExceedPagerLimit(hParts, &bTooLarge, &total);
  if (Qor_IsFailure(status) || bTooLarge == 0) return status;
  if (!LargeMessagesAllowed()) return e_Qor_Status_SizeLimitation;
  *pbLarge = true;
  return e_Qor_Status_Success;
}

// What one send carries besides its parties.
struct Sending {
  T_Qor_MessagingSendOptions options;
  bool bReport;  // a notification about a received message
  bool bCpim;    // a notification to go in a CPIM envelope
  // Optional. Send clears it, and SendLarge sets it to 1 only once a large message was handed over
  // with an fpLargeDone to call; a page-mode send leaves it 0.
  T_Qor_Bool* pbLater;
};

// One part to one party: a list, or a message of several parts that would
// go out as its first alone, is not carried (25); nor is anything while
// the IM sessions lend no sender.
T_Qor_Status SendLarge(T_Qor_Contact hLocal, T_Qor_Vector hParts, T_Qor_Vector hRecipients,
                       T_Qor_UInt32 count, const Sending& sending) {
  T_Qor_UInt32 parts = 0;
  // hParts is not null here, since ChooseMode picks the large mode only for parts it has measured.
  Qor_VectorGetSize(hParts, &parts);
  const T_Qor_MessagingLargeSendFn fpSend = Qor_MessagingControllerLargeSender();
  if (count != 1 || parts != 1 || fpSend == nullptr) return e_Qor_Status_NotImplemented;
  T_Qor_VectorItem recipient = nullptr, part = nullptr;
  T_Qor_Status status = Qor_VectorGetItemAt(hRecipients, 0, &recipient);
  if (Qor_IsSuccess(status)) status = Qor_VectorGetItemAt(hParts, 0, &part);
  if (Qor_IsSuccess(status))
    status = fpSend(static_cast<const T_Qor_ImRecipient*>(recipient)->m_hContact, hLocal,
                    sending.options.bAnonymous, static_cast<const T_Qor_ImPart*>(part),
                    sending.options.fpLargeDone, sending.options.pUser);
  // Without an fpLargeDone nobody would be told of a later end, so the flag stays 0 even though
  // the hand-over succeeded.
  if (Qor_IsSuccess(status) && sending.pbLater != nullptr && sending.options.fpLargeDone != nullptr)
    *sending.pbLater = 1;
  return status;
}

// Fills a fresh message step by step, each step running only while the ones before it succeeded.
// The message is in the controller's list from its creation on, so a failure in a later step has
// to let it go again; a null hMessage means the creation itself failed and there is nothing to let
// go.
T_Qor_Status SendInPageMode(T_Qor_MessagingController h, T_Qor_Contact hLocal, T_Qor_Vector hParts,
                            T_Qor_Vector hRecipients, T_Qor_UInt32 count, const Sending& sending) {
  T_Qor_ImMessage hMessage = nullptr;
  T_Qor_Status status =
      Qor_MessagingControllerCreateMessage(h, e_Qor_ImMessageKind_Pager, hLocal, &hMessage);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageSetAnonymous(hMessage, sending.options.bAnonymous);
  // A single recipient becomes the message's remote contact, two or more its recipient list. Send
  // has refused a count of 0 already.
  if (Qor_IsSuccess(status) && count == 1) {
    T_Qor_VectorItem item = nullptr;
    status = Qor_VectorGetItemAt(hRecipients, 0, &item);
    if (Qor_IsSuccess(status))
      status = Qor_ImMessageSetRemoteContact(hMessage,
                                             &static_cast<T_Qor_ImRecipient*>(item)->m_hContact);
  } else if (Qor_IsSuccess(status)) {
    status = Qor_ImMessageSetRecipients(hMessage, hRecipients);
  }
  if (Qor_IsSuccess(status) && hParts != nullptr) status = Qor_ImMessageSetParts(hMessage, hParts);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageUpdateContentType(hMessage);
  if (Qor_IsSuccess(status) && sending.bReport) status = Qor_ImMessageSetImdnReport(hMessage, 1);
  if (Qor_IsSuccess(status) && sending.bReport) status = Qor_ImMessageSetCpim(hMessage, sending.bCpim);
  // A notification does not ask for notifications about itself, whatever uiAsk holds; otherwise
  // two clients could go on reporting on each other's reports.
  if (Qor_IsSuccess(status) && !sending.bReport && sending.options.uiAsk != 0)
    status = Qor_ImMessageRequestNotifications(hMessage, sending.options.uiAsk);
  if (Qor_IsSuccess(status) && sending.options.hImdnMessageId != nullptr)
    status = Qor_ImMessageSetImdnMessageId(hMessage, sending.options.hImdnMessageId);
  // Nobody but the controller holds the message: it goes once final, and
  // at once when the send failed, which its caller hears of.
  if (hMessage != nullptr && !sending.bReport) QorImpSentMade(hMessage);
  // Submitting comes last because the request may start within this call, so parties, content and
  // ids must be complete by now.
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerSubmitMessage(h, hMessage);
  // The message may be gone after this call, so only the status is used from here on.
  if (Qor_IsFailure(status) && hMessage != nullptr) QorImpSentLetGo(hMessage);
  return status;
}

// The first failing check decides the status and skips the rest: an empty recipient list during
// Emergency gives IllegalState, not IllegalArgument. Failures after the argument checks leave
// through the single return at the end, with the lock released.
T_Qor_Status Send(T_Qor_MessagingController h, T_Qor_Contact hLocal, T_Qor_Vector hParts,
                  T_Qor_Vector hRecipients, const Sending& sending) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnSend, e_Qor_Status_InvalidHandle);
  if (hRecipients == nullptr || hLocal == nullptr)
    return QOR_CATCH(kImpModule, fnSend, e_Qor_Status_NullPointer);
  if (sending.pbLater != nullptr) *sending.pbLater = 0;
  // The lock must allow the same thread to take it again: Qor_MessagingControllerSubmitMessage
  // locks once more below, and Qor_MessagingControllerSendDeliveryNotification already holds it
  // when it gets here.
  Qor_MessagingControllerLock(h);
  T_Qor_Int32 state = e_Qor_MessagingState_Disabled;
  Qor_MessagingControllerGetState(h, &state);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRecipients, &count);
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  // Emergency stops the user's messages only; notifications about received messages still pass.
  if (!sending.bReport && state == e_Qor_MessagingState_Emergency) status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(status) && count == 0) status = e_Qor_Status_IllegalArgument;
  if (Qor_IsSuccess(status)) status = Neighbour(Qor_ServiceManagerGetContactProvider, &hContacts);
  if (Qor_IsSuccess(status)) status = CheckSender(hContacts, hLocal, sending.bReport);
  if (Qor_IsSuccess(status)) status = CheckRecipients(hContacts, hRecipients, count);
  bool bLarge = false;
  if (Qor_IsSuccess(status)) status = ChooseMode(hParts, &bLarge);
  if (Qor_IsSuccess(status) && !bLarge)
    status = SendInPageMode(h, hLocal, hParts, hRecipients, count, sending);
  Qor_MessagingControllerUnlock(h);
  // The IM sessions' sender is called after our lock is released, so the controller's state may
  // have changed since the checks above. A caller that held the lock before Send still holds it
  // here.
  if (Qor_IsSuccess(status) && bLarge)
    status = SendLarge(hLocal, hParts, hRecipients, count, sending);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnSend, status);
}

// Page mode's side of the messages: their state changes, their requests.
void NotifyStatus(T_Qor_ImController h, T_Qor_ImMessage hMessage) {
  // The hook returns nothing, so a failure to post the event is not passed on to the message.
  QorImpNotifyMessageStatus(static_cast<T_Qor_MessagingController>(h), hMessage);
}
void Unstore(T_Qor_ImController h, T_Qor_ImMessage hMessage) {
  Qor_MessagingControllerUnstoreMessage(static_cast<T_Qor_MessagingController>(h), hMessage);
}
// Frees the context's memory alone; the message it names belongs to the controller's list.
void FreeSendContext(void* pContext) { Qor_Free(&pContext); }
// pContext must be a T_Qor_ImSendContext, as it is read here for the message the request carries.
// Once added, the request can be found and aborted by OnDisable.
void AddRequest(T_Qor_ImController, T_Qor_HSipRequest hRequest, void* pContext) {
  QorImpAddRequest(hRequest, FreeSendContext, pContext,
                   static_cast<T_Qor_ImSendContext*>(pContext)->m_hMessage);
}
void RemoveRequest(T_Qor_ImController, T_Qor_HSipRequest hRequest) {
  QorImpRemoveRequest(hRequest);
}

// Pager messages (and system ones, which go the same way), PoC alerts and
// group advertisements each have their own request.
T_Qor_Status SendByKind(T_Qor_ImMessage hMessage, T_Qor_MessagingController h, T_Qor_Int32 kind) {
  switch (kind) {
    case e_Qor_ImMessageKind_Pager:
    case e_Qor_ImMessageKind_System: return Qor_ImMessageSendPager(hMessage, h);
    case e_Qor_ImMessageKind_Alert: return Qor_ImMessageSendAlert(hMessage, h);
    // Any kind not named above goes out as a group advertisement, so a new kind needs a case of
    // its own.
    default: return Qor_ImMessageSendGroupAdvertisement(hMessage, h);
  }
}

T_Qor_Status OnOnline(T_Qor_MessagingController h) {
  // Listening comes before the resend, so that the answers and notifications our queued messages
  // bring about find us ready. When listening fails nothing is resent and the messages stay
  // Queued.
  T_Qor_Status status = QorImpListen();
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerResendQueued(h);
  return status;
}

void OnDisable(T_Qor_MessagingController h) {
  // Listening stops first, so no new request is offered while the old ones are aborted, and its
  // result tells whether the adapter is gone. The messages are cleared only afterwards, because
  // the requests' contexts still name them.
  QorImpAbortRequests(!QorImpStopListening());
  Qor_MessagingControllerClearMessages(h);
}

}  // namespace

// The caller's handle is null afterwards in each case, so a second call does nothing. phContact
// itself must not be null.
void QorImpRelease(T_Qor_Contact* phContact) {
  T_Qor_ContactProvider hContacts = nullptr;
  if (*phContact != nullptr &&
      Qor_IsSuccess(Neighbour(Qor_ServiceManagerGetContactProvider, &hContacts)))
    Qor_ContactProviderReleaseContact(hContacts, phContact);
  *phContact = nullptr;
}

// The empty string stands for a null contact and for a failed lookup alike; callers cannot tell
// the two apart.
std::string QorImpUriOf(T_Qor_Contact hContact) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr;
  std::string uri;
  if (hContact != nullptr &&
      Qor_IsSuccess(Neighbour(Qor_ServiceManagerGetContactProvider, &hContacts)) &&
      Qor_IsSuccess(Qor_ContactProviderGetContactUri(hContacts, hContact, &hUri)) && hUri != nullptr)
    Qor_StringConvertStringToUtf8Text(hUri, &uri);
  Qor_StringDestroy(&hUri);
  return uri;
}

void Qor_ImPagerInstall() {
  // Both tables are static because their addresses are handed over and used after this function
  // returns. The entries go by position, and NotifyStatus and Unstore have the same signature, so
  // swapping them would still compile.
  static const T_Qor_ImControllerHooks kMessageHooks{NotifyStatus, Unstore, RemoveRequest,
                                                     AddRequest};
  static const T_Qor_MessagingPageModeHooks kControllerHooks{
      Qor_MessagingControllerLoadMessages, OnOnline, OnDisable, QorImpReceiveLarge};
  Qor_ImMessageSetControllerHooks(&kMessageHooks);
  Qor_MessagingControllerSetPageModeHooks(&kControllerHooks);
}

T_Qor_Status Qor_MessagingControllerSendMessage(T_Qor_MessagingController h,
                                                T_Qor_Contact hLocalContact, T_Qor_Vector hParts,
                                                T_Qor_Vector hRecipients, T_Qor_Bool bAnonymous) {
  // Only anonymity is chosen here: no notifications are asked for, no message id is given, and a
  // large message goes without a callback.
  const Sending sending{{bAnonymous, 0, nullptr, nullptr, nullptr}, false, false, nullptr};
  return Send(h, hLocalContact, hParts, hRecipients, sending);
}

T_Qor_Status Qor_MessagingControllerSendMessageWith(T_Qor_MessagingController h,
                                                    T_Qor_Contact hLocalContact,
                                                    T_Qor_Vector hParts, T_Qor_Vector hRecipients,
                                                    const T_Qor_MessagingSendOptions* pOptions,
                                                    T_Qor_Bool* pbLater) {
  if (pOptions == nullptr) return QOR_CATCH(kImpModule, fnSend, e_Qor_Status_NullPointer);
  // The options are copied into the Sending, so the caller's struct need not outlive the call.
  return Send(h, hLocalContact, hParts, hRecipients, Sending{*pOptions, false, false, pbLater});
}

T_Qor_Status Qor_MessagingControllerSendNotification(T_Qor_MessagingController h,
                                                     T_Qor_Contact hLocalContact,
                                                     T_Qor_Vector hParts, T_Qor_Vector hRecipients,
                                                     T_Qor_Bool bAnonymous) {
  // Marked as a report, the send checks the sender strictly, passes during Emergency and is not
  // tracked as a message of the user's.
  const Sending sending{{bAnonymous, 0, nullptr, nullptr, nullptr}, true, false, nullptr};
  return Send(h, hLocalContact, hParts, hRecipients, sending);
}

T_Qor_Status QorImpSendNotificationIn(T_Qor_MessagingController h, T_Qor_Contact hLocalContact,
                                      T_Qor_Vector hParts, T_Qor_Vector hRecipients, bool bCpim) {
  const Sending sending{{0, 0, nullptr, nullptr, nullptr}, true, bCpim, nullptr};
  return Send(h, hLocalContact, hParts, hRecipients, sending);
}

T_Qor_Status Qor_MessagingControllerCreateMessage(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                  T_Qor_Contact hLocalContact,
                                                  T_Qor_ImMessage* phMessage) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnCreate, e_Qor_Status_InvalidHandle);
  if (hLocalContact == nullptr || phMessage == nullptr)
    return QOR_CATCH(kImpModule, fnCreate, e_Qor_Status_NullPointer);
  *phMessage = nullptr;
  T_Qor_Bool bAvailable = 0;
  QOR_IMP_TRY(Qor_MessagingControllerIsKindAvailable(h, eKind, &bAvailable), fnCreate);
  // Availability is asked before the kind is looked at, so a kind that is both unavailable and not
  // made here gives IllegalState, not NotSupported.
  if (bAvailable == 0) return QOR_FAIL(kImpModule, fnCreate, e_Qor_Status_IllegalState);
  if (eKind != e_Qor_ImMessageKind_Pager && eKind != e_Qor_ImMessageKind_Alert)
    return QOR_FAIL(kImpModule, fnCreate, e_Qor_Status_NotSupported);
  T_Qor_ImKindData hData = nullptr;
  T_Qor_ImMessage hMessage = nullptr;
  QOR_IMP_TRY(eKind == e_Qor_ImMessageKind_Alert ? Qor_ImAlertMessageCreate(&hData)
                                                 : Qor_ImPagerMessageCreate(&hData),
              fnCreate);
  Qor_ImKindDataGetMessage(hData, &hMessage);
  T_Qor_Status status = Qor_ImMessageSetLocalIdentity(hMessage, hLocalContact);
  // The local identity is set before the message is listed, so whoever finds it in the list finds
  // its sender too.
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerAddMessage(h, hMessage);
  // The message did not get into the list, so it is destroyed directly, and the caller's handle
  // stays null.
  if (Qor_IsFailure(status)) {
    Qor_ImMessageDestroy(&hMessage);
    return QOR_FAIL(kImpModule, fnCreate, status);
  }
  *phMessage = hMessage;
  return e_Qor_Status_Success;
}

// Sends a message at once when its kind can go now, and otherwise marks it Queued and stores it;
// success therefore does not mean that a request went out.
T_Qor_Status Qor_MessagingControllerSubmitMessage(T_Qor_MessagingController h,
                                                  T_Qor_ImMessage hMessage) {
  if (h == nullptr || hMessage == nullptr)
    return QOR_CATCH(kImpModule, fnSubmit, e_Qor_Status_InvalidHandle);
  Qor_MessagingControllerLock(h);
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  T_Qor_Int32 kind = e_Qor_ImMessageKind_Pager;
  T_Qor_UInt8 index = 0;
  T_Qor_Bool bNow = 0;
  Qor_ImMessageGetType(hMessage, &kind);
  T_Qor_Status status = Qor_ImMessageGetState(hMessage, &state);
  // New and Failed may be submitted, so a failed message can be tried again, while one that is
  // Queued already is refused and cannot go out twice.
  if (Qor_IsSuccess(status) && state != e_Qor_ImMessageState_New &&
      state != e_Qor_ImMessageState_Failed)
    status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetStoreIndex(hMessage, &index);
  // An index other than 0 belongs to a message that has a place in the store, and such a message
  // is not submitted here.
  if (Qor_IsSuccess(status) && index != 0) status = e_Qor_Status_NotSupported;
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerIsKindSendable(h, kind, &bNow);
  if (Qor_IsSuccess(status) && bNow != 0) status = SendByKind(hMessage, h, kind);
  // A queued message is kept until it is sent, so that a restart loses none.
  if (Qor_IsSuccess(status) && bNow == 0)
    status = Qor_ImMessageSetState(hMessage, h, e_Qor_ImMessageState_Queued);
  // The Queued state is set before this step, and it is what Qor_MessagingControllerResendQueued
  // looks for. A failed store fails the whole call, upon which SendInPageMode lets the message go.
  if (Qor_IsSuccess(status) && bNow == 0)
    status = Qor_MessagingControllerStoreMessage(h, hMessage, 2);
  Qor_MessagingControllerUnlock(h);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnSubmit, status);
}

T_Qor_Status Qor_MessagingControllerResendQueued(T_Qor_MessagingController h) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnResend, e_Qor_Status_InvalidHandle);
  Qor_MessagingControllerLock(h);
  T_Qor_Int32 state = e_Qor_MessagingState_Disabled;
  Qor_MessagingControllerGetState(h, &state);
  T_Qor_Status status = e_Qor_Status_Success;
  // Every state but these three lets the queue go out, Emergency included.
  if (state == e_Qor_MessagingState_Disabled || state == e_Qor_MessagingState_Offline ||
      state == e_Qor_MessagingState_SuspendPocAlerts)
    status = e_Qor_Status_IllegalState;
  // Kinds are walked by number, which relies on EndUserConfirmation being the highest; a kind
  // numbered above it would not be resent.
  for (T_Qor_Int32 kind = 0; kind <= e_Qor_ImMessageKind_EndUserConfirmation; ++kind) {
    const T_Qor_ImMessage* phMessages = nullptr;
    T_Qor_UInt32 count = 0;
    if (Qor_IsSuccess(status))
      status = Qor_MessagingControllerGetMessages(h, kind, 0, &phMessages, &count);
    for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); ++i) {
      T_Qor_Int32 messageState = e_Qor_ImMessageState_New;
      Qor_ImMessageGetState(phMessages[i], &messageState);
      // The first failure ends both loops. With A, B and C queued in that order and B failing, A
      // has been sent and C stays Queued for the next call.
      if (messageState == e_Qor_ImMessageState_Queued)
        status = SendByKind(phMessages[i], h, kind);
    }
  }
  Qor_MessagingControllerUnlock(h);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImpModule, fnResend, status);
}
