// Page-mode messages for applications: a text sent as a standalone
// message (SIP MESSAGE or a one-shot MSRP session, as the messaging
// manager chooses), and what standalone messages, delivery and display
// notifications and end-user confirmation requests reach the application.
// A received message holding nothing the application shows (HTML, say) is
// refused with 415 and what we take, so that its sender may send text.
// Texts handed to the callbacks are UTF-8, valid only during the call; the
// callbacks run on the core's timer worker.
#ifndef IMS_PAGE_MODE_H
#define IMS_PAGE_MODE_H

#include "ims_service_api.h"

// The application's page-mode table; a null entry is an event it does not want.
struct T_Ims_MessagingCallbacks {
  // Once per "text/plain" part (that spelling, parameters aside) of a received
  // message, in part order: its sender, its remote party, the part's text
  // (UTF-8, from whatever charset the sender declared), and the message's
  // ticket: a value that names this message and no other, ever, for
  // Ims_MessagingSendDisplayNotification.
  void (*fpMessageReceived)(void* pUserData, const char* pszSender, const char* pszRemote,
                            const char* pszText, void* hMessage);
  void* pReserved1;  // the messaging controller reports nothing there
  // A delivery or display notification: the recipient's URI, its note and
  // date-time (null when absent), disposition 1 delivery, 2 processing, 4
  // display; status 0 delivered, 1 failed, 2 processed, 3 stored, 4
  // forbidden, 5 error, 6 displayed.
  void (*fpImdnReceived)(void* pUserData, const char* pszRecipient, const char* pszNote,
                         const char* pszDateTime, T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus);
  // A sent message's new state: 2 sending, 3 sent, 4 delivered, 5 failed.
  // hMessage is its ticket, as fpMessageReceived's: it names this message
  // and no other, ever. A failed one is kept to be sent again or let go
  // (Ims_MessagingSendAgain, Ims_MessagingLetGo), the oldest beyond 64
  // forgotten; any other leaves once final.
  void (*fpMessageStateChanged)(void* pUserData, void* hMessage, T_Qor_Int32 eState);
  void (*fpEndUserConfirmation)(void* pUserData, const char* pszSubject, const char* pszText);
  // A notification about a message we sent asking for it, by the message
  // id Ims_MessagingSendMessageWith gave, from the party the message went
  // to (pszRecipient); disposition and status as fpImdnReceived's. One that
  // names no message of ours, or comes from anyone else, is dropped.
  void (*fpReceiptReceived)(void* pUserData, const char* pszMessageId, const char* pszRecipient,
                            T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus);
  // A message sent with Ims_MessagingSendMessageWith that the peer, or the
  // way to it, refused after the send had returned: the id the send gave
  // and the final answer's code (0: none came, as on a time-out).
  void (*fpMessageFailed)(void* pUserData, const char* pszMessageId, T_Qor_Int32 iCode);
};

// Sends pszText (UTF-8, as it is) as a "text/plain;charset=UTF-8" message
// from pszFrom to the first of the recipients; bAnonymous hides the
// sender. It never waits for the peer: fpDone (pUserData, 10 or 11) runs
// before it returns for a MESSAGE (sent or queued), and for a text beyond
// the page-mode limit, which goes over a session of its own when large
// messages are allowed, later on the core's timer worker, once the peer
// took it or not. 12 for a missing sender, recipient, text or fpDone; 14
// while messaging is not online; 45 for a text too long for page mode.
T_Qor_Status Ims_MessagingSendMessage(const char* pszFrom, const char* const* ppszRecipients,
                                      const char* pszText, T_Qor_Bool bAnonymous, void* pUserData,
                                      T_Ims_Done fpDone);
// As Ims_MessagingSendMessage; the message gets an id, which
// fpReceiptReceived and fpMessageFailed name, written to pszMessageId when
// given: whole when it fits in uiMessageIdSize bytes with its NUL, else an
// empty text and 27, the message sent all the same. It asks for the
// notifications of Ims_MessagingRequestNotifications unless its peer takes
// no CPIM envelope, as the Accept of its answer to a capability query
// (ims_capabilities.h) or of its 415 to our envelope last said: such a
// peer gets the bare text, as does the message that met the 415, sent once
// more so and told as the one message it is.
T_Qor_Status Ims_MessagingSendMessageWith(const char* pszFrom, const char* const* ppszRecipients,
                                          const char* pszText, T_Qor_Bool bAnonymous,
                                          void* pUserData, T_Ims_Done fpDone, char* pszMessageId,
                                          T_Qor_UInt32 uiMessageIdSize);
// What the messages sent from now on ask for (e_Ims_Notify bits of
// ims_chat.h; 0, the start, none). A message that asks goes in a CPIM
// envelope (RFC 5438); the notifications come to fpImdnReceived.
void Ims_MessagingRequestNotifications(T_Qor_UInt32 uiAsk);
// Tells the sender of a received message (fpMessageReceived's ticket) that
// it was displayed, when it asked to hear so: once per message, however
// often the application says it (30 otherwise, and for a message among
// more than 256 older ones still owed that was forgotten).
T_Qor_Status Ims_MessagingSendDisplayNotification(void* hMessage);
// Sends the failed message of the ticket (fpMessageStateChanged's) again,
// or queues it until messaging is online: 30 when it is no longer kept,
// 14 when it has not failed.
T_Qor_Status Ims_MessagingSendAgain(void* hMessage);
// The message of the ticket is not to be sent again: it goes once nothing
// is under way with it. 30 for a ticket of no message we sent, 14 while
// it is being sent.
T_Qor_Status Ims_MessagingLetGo(void* hMessage);
typedef void (*T_Ims_RegisterDone)(void* pUserData, T_Qor_Status eStatus, T_Qor_UInt16 usId);
// Every call adds a listener with its own copy of the table; it lasts as
// long as the framework. fpDone (pUserData, 10 and the id, or 11 and 0)
// runs before it returns, when given.
void Ims_MessagingRegisterCallbacks(const T_Ims_MessagingCallbacks* pCallbacks, void* pUserData,
                                    T_Ims_RegisterDone fpDone);

#endif
