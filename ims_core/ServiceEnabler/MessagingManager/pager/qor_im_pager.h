// Page mode of the messaging controller: the messages it made or loaded,
// one list per kind and store index (a received message, or a notification
// it sent about one, only until its work is done; one the user sent until
// it is final, a failed one until sent again or let go, within a bound); a
// sender's repeat of a message under its imdn.Message-ID taken once;
// sending a message to
// one recipient or a list as a SIP MESSAGE, at once while Online or queued
// until then; the requests in progress; the listeners' events of each
// message's changes.
// Every operation runs under the ServiceManager mutex (the controller's
// lock). Failures are reported under module 152.
#ifndef QOR_IM_PAGER_H
#define QOR_IM_PAGER_H

#include "qor_im_controller.h"
#include "qor_im_message.h"

// Lends the controller and the messages page mode's side; once per process.
void Qor_ImPagerInstall();

// One message from hLocalContact (a registered identity when any is) to the
// recipients (vector of T_Qor_ImRecipient, SIP URIs only: 22), with the
// parts (vector of T_Qor_ImPart, may be null); the caller keeps both. 10
// once sent or queued. Too large for page mode: 45 unless large messages
// are allowed; a large one goes to its one recipient over a session of its
// own (25 for several parts or recipients), and its outcome comes later,
// to no one here. Never waits for the peer.
T_Qor_Status Qor_MessagingControllerSendMessage(T_Qor_MessagingController h,
                                                T_Qor_Contact hLocalContact, T_Qor_Vector hParts,
                                                T_Qor_Vector hRecipients, T_Qor_Bool bAnonymous);
// How a message goes.
struct T_Qor_MessagingSendOptions {
  T_Qor_Bool bAnonymous;
  // The notifications it asks for (e_Qor_ImdnAsk bits, 0 none): it then
  // goes in a CPIM envelope with the IMDN fields (one part, one recipient).
  T_Qor_UInt32 uiAsk;
  // A large message's outcome, as T_Qor_MessagingLargeSendFn tells it; the
  // call then sets *pbLater. Null: nobody hears it.
  T_Qor_MessagingSendDoneFn fpLargeDone;
  void* pUser;
  // The imdn.Message-ID its requests name, by which its notifications are
  // known (null: a fresh one each request).
  T_Qor_HString hImdnMessageId;
};
T_Qor_Status Qor_MessagingControllerSendMessageWith(T_Qor_MessagingController h,
                                                    T_Qor_Contact hLocalContact,
                                                    T_Qor_Vector hParts, T_Qor_Vector hRecipients,
                                                    const T_Qor_MessagingSendOptions* pOptions,
                                                    T_Qor_Bool* pbLater);
// The same for a notification about a received message: also while in an
// emergency, and marked as a report.
T_Qor_Status Qor_MessagingControllerSendNotification(T_Qor_MessagingController h,
                                                     T_Qor_Contact hLocalContact,
                                                     T_Qor_Vector hParts, T_Qor_Vector hRecipients,
                                                     T_Qor_Bool bAnonymous);
// The notification about a received message (its disposition and status)
// to its sender, from the identity it was addressed to; in a CPIM envelope
// when the message asked in one (RFC 5438 §7).
T_Qor_Status Qor_MessagingControllerSendDeliveryNotification(T_Qor_MessagingController h,
                                                             T_Qor_ImMessage hMessage,
                                                             T_Qor_Int32 eDisposition,
                                                             T_Qor_Int32 eStatus);
// A listed message's ticket: a number that names it and no other message,
// ever (30 for a message not listed). The application keeps it to say
// later that a received message was displayed.
T_Qor_Status Qor_MessagingControllerGetTicket(T_Qor_MessagingController h, T_Qor_ImMessage hMessage,
                                              T_Qor_UInt64* puiTicket);
// A message the user sent (through the send operations above, so nobody
// else holds it) leaves the list once final: taken by the peer (2xx) with
// the notifications it asked for come from the party it went to, or no
// longer awaited (after 2 min; at most 256 awaited at once, the oldest
// given up first). A failed one stays, for the application to send again
// or let go by its ticket; at most 64 stay, the oldest forgotten first.
// Sends the failed message of the ticket again: 30 when it is no longer
// kept, 14 when it has not failed.
T_Qor_Status Qor_MessagingControllerSendAgain(T_Qor_MessagingController h, T_Qor_UInt64 uiTicket);
// Lets the outgoing message of the ticket go: it leaves the list once
// nothing is under way with it. 30 for a ticket of no outgoing message,
// 14 while it is being sent.
T_Qor_Status Qor_MessagingControllerLetGo(T_Qor_MessagingController h, T_Qor_UInt64 uiTicket);
// The display notification about the received message of the ticket, once:
// 30 when it asked for none, had it already, or was forgotten (at most 256
// owe one, the oldest forgotten first).
T_Qor_Status Qor_MessagingControllerSendDisplayNotification(T_Qor_MessagingController h,
                                                            T_Qor_UInt64 uiTicket);
// A new outgoing pager message (kind 0) or PoC alert (kind 3, its peer and
// note set by the caller) in the controller's list; 14 while Disabled or
// Offline, 32 for another kind.
T_Qor_Status Qor_MessagingControllerCreateMessage(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                  T_Qor_Contact hLocalContact,
                                                  T_Qor_ImMessage* phMessage);
// Sends a New or Failed message now while Online, each kind with its own
// request, else queues it (14 for another state).
T_Qor_Status Qor_MessagingControllerSubmitMessage(T_Qor_MessagingController h,
                                                  T_Qor_ImMessage hMessage);
// Sends the queued messages of store index 0, kind by kind in list order.
T_Qor_Status Qor_MessagingControllerResendQueued(T_Qor_MessagingController h);

// The lists: kinds 0 to 6, store index 0 or 1.
T_Qor_Status Qor_MessagingControllerAddMessage(T_Qor_MessagingController h,
                                               T_Qor_ImMessage hMessage);
// Removes and destroys a listed message (30 when not listed, 14 while it is
// Sending); the handle is null afterwards.
T_Qor_Status Qor_MessagingControllerDeleteMessage(T_Qor_MessagingController h,
                                                  T_Qor_ImMessage* phMessage);
T_Qor_Status Qor_MessagingControllerClearMessages(T_Qor_MessagingController h);
// The MESSAGE requests in progress, received and sent: each ends some time
// after its answer (RFC 3261's timers J and K).
T_Qor_Status Qor_MessagingControllerGetRequestCount(T_Qor_MessagingController h,
                                                    T_Qor_UInt32* puiCount);
// The listed messages of a kind and store index, in list order (lent).
T_Qor_Status Qor_MessagingControllerGetMessages(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                T_Qor_UInt8 ucStoreIndex,
                                                const T_Qor_ImMessage** pphMessages,
                                                T_Qor_UInt32* puiCount);

// ---- The message store (record stores in the data folder) ----------------------
// Writes what changed of the message: iMode 1 to keep it, 2 to keep it
// only until it is sent (never refused for the limit). At the limit of
// distinct stored messages (MaxMsgStorageLimit, default 20) a new one is
// not stored: listeners hear of it (slot 5) and the answer is 10.
T_Qor_Status Qor_MessagingControllerStoreMessage(T_Qor_MessagingController h,
                                                 T_Qor_ImMessage hMessage, T_Qor_Int32 iMode);
T_Qor_Status Qor_MessagingControllerUnstoreMessage(T_Qor_MessagingController h,
                                                   T_Qor_ImMessage hMessage);
// Lists every stored message again (bodies stay in the store until needed);
// a record that cannot be read is skipped with a trace.
T_Qor_Status Qor_MessagingControllerLoadMessages(T_Qor_MessagingController h);

#endif
