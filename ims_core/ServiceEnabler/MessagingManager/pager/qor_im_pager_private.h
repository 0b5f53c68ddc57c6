// Inside page mode: the pieces its files share.
#ifndef QOR_IM_PAGER_PRIVATE_H
#define QOR_IM_PAGER_PRIVATE_H

#include <string>

#include "qor_im_pager.h"
#include "qor_mutex.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kImpModule = e_Qor_Module_Msrp;  // the messaging manager's module number

T_Qor_Mutex QorImpMutex();  // the ServiceManager's

// An event about a listed message, as posted: the serial names the very
// message, whatever took its address after it was deleted.
struct T_Qor_ImpMessageEvent {
  T_Qor_ImMessage hMessage;
  T_Qor_UInt64 uiSerial;
  T_Qor_Int32 eState;  // when the event was posted
};
bool QorImpListedAs(const T_Qor_ImpMessageEvent& event);  // under QorImpMutex()

// Runs a listener's slot with the event's message while it is listed, held
// against its destruction meanwhile (a slot may delete it: it goes once the
// slot is done).
template <typename Call>
void QorImpWithListedMessage(const T_Qor_ImpMessageEvent& event, Call call) {
  Qor_MutexGuard guard(QorImpMutex());
  T_Qor_ImMessage hMessage = event.hMessage;
  if (!QorImpListedAs(event) || Qor_IsFailure(Qor_ImMessageEnterCallback(hMessage))) return;
  call();
  T_Qor_Bool bLocked = 0;
  Qor_ImMessageLeaveCallback(hMessage);
  Qor_ImMessageReleaseAfterCallback(&hMessage, &bLocked);
}

// Posts an event about a listed message to the listeners (fn per
// listener, with a T_Qor_ImpMessageEvent); once all had it, a message whose
// work is done leaves the list.
T_Qor_Status QorImpPostEvent(T_Qor_MessagingController h, T_Qor_ImMessage hMessage,
                             T_Qor_EventDispatch fn);
// A listed message's serial (0 for one not listed).
T_Qor_UInt64 QorImpTicketOf(T_Qor_ImMessage hMessage);
// A listed received message owes its sender a display notification; the
// oldest owed beyond the bound are forgotten.
void QorImpOweDisplay(T_Qor_ImMessage hMessage);
// The listed message whose display notification is owed under the ticket
// (its serial), no longer owed; null when none is.
T_Qor_ImMessage QorImpTakeDisplayOwed(T_Qor_UInt64 uiTicket);
// The listed message leaves the list, and goes, when its work is done.
void QorImpRetireIfDone(T_Qor_ImMessage hMessage);
// The listed message of a ticket (its serial); null when none is.
T_Qor_ImMessage QorImpListedByTicket(T_Qor_UInt64 uiTicket);
// How many display notifications may be owed at once (tests make it small).
void QorImpLimitDisplaysOwed(size_t uiMost);

// Listener events of a message: its new state (slots 1 to 4), its store full (slot 5).
T_Qor_Status QorImpNotifyMessageStatus(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
T_Qor_Status QorImpNotifyStoreFull(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
// The MESSAGE requests in progress, which Disable aborts, each with the
// context its end frees (freeContext), freed here when its adapter went
// first, and the message a sent one carries (null for a received one).
void QorImpAddRequest(T_Qor_HSipRequest hRequest, void (*freeContext)(void*), void* pContext,
                      T_Qor_ImMessage hMessage);
void QorImpRemoveRequest(T_Qor_HSipRequest hRequest);
void QorImpAbortRequests(bool bAdapterGone);
// A notification (Qor_MessagingControllerSendNotification), in a CPIM
// envelope when bCpim.
T_Qor_Status QorImpSendNotificationIn(T_Qor_MessagingController h, T_Qor_Contact hLocalContact,
                                      T_Qor_Vector hParts, T_Qor_Vector hRecipients, bool bCpim);
// Received messages come from the line's adapter, once listened to.
T_Qor_Status QorImpListen();
// A large message received whole: listed as a received pager message, slot 6.
T_Qor_Status QorImpReceiveLarge(T_Qor_MessagingController h, T_Qor_Contact hRemote,
                                T_Qor_Contact hLocal, const T_Qor_MsrpContent* pContent);
// Stops listening; false when the adapter listened to is gone already.
bool QorImpStopListening();
void QorImpRelease(T_Qor_Contact* phContact);

// The store's counts and ids start again with the lists.
void QorImpForgetStoreCounts();

// ---- The user's sent messages (qor_im_sent.cpp), under QorImpMutex() -------
// A listed message the controller made for a send of its own (its peer
// and imdn.Message-ID set), or loaded: nobody else holds its handle.
void QorImpSentMade(T_Qor_ImMessage hMessage);
// Nobody waits for the listed message's end any more: it goes once
// nothing is under way with it (its stored copy at once).
void QorImpSentLetGo(T_Qor_ImMessage hMessage);
// Whether a listed outgoing message of the user's is over for good (its
// events told, no request of it left): let go, taken with its
// notifications come or no longer awaited, or failed and forgotten.
bool QorImpSentOver(T_Qor_ImMessage hMessage, T_Qor_UInt64 uiSerial);
// A received notification (listed) about a message of the user's.
void QorImpSentNotified(T_Qor_ImMessage hReport);
void QorImpSentForget(T_Qor_UInt64 uiSerial);
void QorImpSentForgetAll();
// How many failed messages are kept, how many await notifications and
// how long (tests make them small).
void QorImpLimitSent(size_t uiFailedKept, size_t uiAwaiting, T_Qor_UInt32 uiWaitMs);
// Whether the user's message of the ticket, taken by its peer and its
// request over, still awaits notifications.
bool QorImpSentAwaits(T_Qor_UInt64 uiTicket);
// The URI of a contact ("" for none).
std::string QorImpUriOf(T_Qor_Contact hContact);

// ---- A sender's repeats (qor_im_repeats.cpp), under QorImpMutex() ----------
// Whether the sender gave a message that imdn.Message-ID lately.
bool QorImpRepeated(const std::string& sender, const std::string& imdnId);
void QorImpRemember(const std::string& sender, const std::string& imdnId);
void QorImpForgetRepeats();

// Status of a failed step with its error record; success passes through.
#define QOR_IMP_TRY(expr, function)                                                           \
  do {                                                                                        \
    const T_Qor_Status qorImpStatus_ = (expr);                                                \
    if (Qor_IsFailure(qorImpStatus_)) return QOR_FAIL(kImpModule, (function), qorImpStatus_); \
  } while (0)

#endif
