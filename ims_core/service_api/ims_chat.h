// Chat sessions for applications: one-to-one and group chats started,
// offered, accepted, rejoined, used and ended through the service API. A
// session is known by hService, the 32-bit id of its IM session (an id
// whose session has gone answers 30). Offers reach the registration whose service name the
// offer's subject holds (or the first one); lines arrive unwrapped from
// their CPIM envelope and always in the name of the session's remote party.
//
// The service answers 52 unless the IM service and chat switches of the
// configuration are on ("YES", before any ";" of their feature text);
// offers that arrive while it is off are refused with 480. No function
// waits: a line sent before the MSRP connection is up is refused (14), and
// every event comes on a core thread, with texts valid during the call.
#ifndef IMS_CHAT_H
#define IMS_CHAT_H

#include "ims_service_api.h"

// The remote is-composing state: for active the content's type code (2
// for text, -1 another), for idle the time the peer was last active (may
// be empty).
struct T_Ims_ComposingDetail {
  T_Qor_Int32 iContentType;
  const char* pszLastActive;
};

// The application's chat table, copied at registration and into every
// session; a null entry is an event the application does not want.
struct T_Ims_ChatCallbacks {
  // An offered one-to-one chat, when fpIncomingSessionEx is null.
  void (*fpIncomingSession)(T_Qor_UInt32 hService, const char* pszRemote,
                            const char* pszServiceText, void* pUserData);
  // An offered group chat, when fpIncomingGroupSessionEx is null. Its
  // participants are those the offer names (the inviter, from the focus's
  // Referred-By); the conference's follow through entries 9 and 10 once
  // accepted. A table with neither group entry declines group offers (the
  // caller hears 480 at once when no other registration takes them).
  void (*fpIncomingGroupSession)(T_Qor_UInt32 hService, const T_Ims_UriList* pParticipants,
                                 const char* pszServiceText, void* pUserData);
  // The peer is a conference focus: its Contact said isfocus when the chat
  // connected, or it took a one-to-one chat into a conference (the chat,
  // same id, is a group chat from then on).
  void (*fpConferenceFocus)(T_Qor_UInt32 hService, void* pUserData);
  // The remote party withdrew an offer before it was answered.
  void (*fpIncomingSessionCancelled)(T_Qor_UInt32 hService, const char* pszRemote,
                                     void* pUserData);
  // A line: the remote party's URI (null when the IM session named none),
  // the text and its byte count, its content type. Never an is-composing body.
  void (*fpMessageReceived)(void* pUserData, T_Qor_UInt32 hService, const char* pszSender,
                            const char* pText, T_Qor_UInt32 uiLength, const char* pszContentType);
  // A notification (IMDN, RFC 5438) about a line we sent asking for it
  // (Ims_ChatRequestNotifications), by the message id Ims_ChatSendMessage
  // gave: iDisposition 1 delivery, 4 display; iStatus 0 delivered, 1
  // failed, 4 forbidden, 5 error, 6 displayed.
  void (*fpMessageReceipt)(void* pUserData, T_Qor_UInt32 hService, const char* pszMessageId,
                           T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus);
  // A group chat's final delivery report of a line we sent: its message id,
  // the recipients that had it and those that did not.
  void (*fpListNotice)(void* pUserData, T_Qor_UInt32 hService, const char* pszText,
                       const T_Ims_UriList* pFirst, const T_Ims_UriList* pSecond);
  // bIdle 1 idle, 0 active.
  void (*fpComposingState)(T_Qor_UInt32 hService, T_Qor_UInt8 bIdle,
                           const T_Ims_ComposingDetail* pDetail, void* pUserData);
  // Every 10 s of a connected one-to-one chat, from its connection on: the
  // moment to send our own is-composing document (RFC 3994) while the user
  // types, with Ims_ChatSendMessage and "application/im-iscomposing+xml".
  void (*fpComposingRefreshDue)(void* pUserData, T_Qor_UInt32 hService);
  // A group chat's participants joined or left, as its conference tells
  // (a change that concerned nobody is not told).
  void (*fpParticipantsAdded)(void* pUserData, T_Qor_UInt32 hService,
                              const T_Ims_UriList* pParticipants);
  void (*fpParticipantsRemoved)(void* pUserData, T_Qor_UInt32 hService,
                                const T_Ims_UriList* pParticipants);
  // 0 SessionIdle, 1 SessionConnected, 2 SessionSuspended, 3
  // SessionTerminated (the id is stale from then on), with the IM
  // session's reason; 16: the peer takes no chat session (it refused with
  // 405, 415, 488 or 606), though standalone messages may still reach it.
  void (*fpSessionStateChanged)(void* pUserData, T_Qor_UInt32 hService, T_Qor_Int32 eState,
                                T_Qor_Int32 iReason);
  // A sent line's fate, by its message id: uiKind 0 a report, 1 a response,
  // 2 its sending ended; uiStatus the MSRP status (or the core's).
  void (*fpSessionReport)(void* pUserData, T_Qor_UInt32 hService, const char* pszMessageId,
                          T_Qor_Int32 iStatus, T_Qor_Int32 iKind);
  // The MSRP connection: 10 up; any other status ends the session.
  void (*fpSessionNotice)(void* pUserData, T_Qor_UInt32 hService, T_Qor_Int32 iStatus);
  const char* pszServiceName;  // read at registration; null: none
  // An offered one-to-one chat with its offer text (null: none).
  void (*fpIncomingSessionEx)(T_Qor_UInt32 hService, const char* pszRemote,
                              const char* pszServiceText, const char* pszOfferText,
                              void* pUserData);
  void (*fpIncomingGroupSessionEx)(T_Qor_UInt32 hService, const T_Ims_UriList* pParticipants,
                                   const char* pszServiceText, const char* pszOfferText,
                                   void* pUserData);
  // A line, as fpMessageReceived gives it (which it replaces when set),
  // with what its sender asked: pszImdnId (null when none) and uiAsk, the
  // notifications it wants (e_Ims_Notify bits). A delivery notification
  // has gone already; a display one goes with Ims_ChatSendDisplayNotification.
  void (*fpMessageReceivedEx)(void* pUserData, T_Qor_UInt32 hService, const char* pszSender,
                              const char* pText, T_Qor_UInt32 uiLength,
                              const char* pszContentType, const char* pszImdnId,
                              T_Qor_UInt32 uiAsk);
  void* apReserved[2];
};

// The notifications a line or page-mode message may ask for.
enum e_Ims_Notify : T_Qor_UInt32 {
  e_Ims_Notify_Delivery = 1,
  e_Ims_Notify_Display = 4,
};

// *pusId 0 adds a registration (its id written back), another id replaces
// that one's user data and callbacks (sessions keep the copies they have);
// null pCallbacks removes it (30 unknown), also while chat is off.
// Removing the last one ends every session. 18 for a null pusId.
T_Qor_Status Ims_ChatRegisterCallbacks(const T_Ims_ChatCallbacks* pCallbacks, void* pUserData,
                                       T_Qor_UInt16* pusId);
// Starts a chat from pszFrom (null: the first registered identity) to the
// one recipient (a URI or name-addr text), served by the registration
// named pszServiceName (else the first). bReuse 1 lets the session share
// an open one between the same parties. Two or more recipients make an
// ad-hoc group chat: its INVITE goes to the URI-list service
// (MessagingUriListServiceUri; 19 when unset) and invites them all, when
// Chat_AdhocConference is "YES"; else 19. 14 while messaging is not
// online; 22 for an empty pszFrom.
T_Qor_Status Ims_ChatInitiateSession(const char* pszFrom, const T_Ims_UriList* pRecipients,
                                     void* pUserData, T_Qor_UInt8 bReuse,
                                     const char* pszServiceName, const char* pszSubject,
                                     T_Qor_UInt32* phService);
// Goes back into a group chat whose conference URI (the focus that made it)
// is pszConference: the INVITE goes there, and the chat joins the
// conference as an offered one does (its participants from the
// conference subscription). Statuses as Ims_ChatInitiateSession's.
T_Qor_Status Ims_ChatRejoinSession(const char* pszFrom, const char* pszConference, void* pUserData,
                                   const char* pszServiceName, T_Qor_UInt32* phService);
// Accepts an offer; 112 when it was answered already.
T_Qor_Status Ims_ChatAcceptSession(T_Qor_UInt32 hService);
// Queues one line of uiLength bytes (at most 65,535: 45) with its content
// type. The message id goes to pszMessageId when given, whole when it fits
// in uiMessageIdSize bytes with its NUL; otherwise it gets an empty text
// and the answer is 27, the line queued all the same.
T_Qor_Status Ims_ChatSendMessage(T_Qor_UInt32 hService, const void* pText, T_Qor_UInt32 uiLength,
                                 const char* pszContentType, char* pszMessageId,
                                 T_Qor_UInt32 uiMessageIdSize);
// What the lines sent from now on ask for (e_Ims_Notify bits; 0, the
// start, none). Only a peer that takes CPIM can be asked; its answers come
// to fpMessageReceipt.
void Ims_ChatRequestNotifications(T_Qor_UInt32 uiAsk);
// Tells the peer its line pszImdnId (fpMessageReceivedEx) was displayed;
// 30 when it did not ask, or was told already.
T_Qor_Status Ims_ChatSendDisplayNotification(T_Qor_UInt32 hService, const char* pszImdnId);
// Ends the session (or refuses the offer) and forgets it, also while chat
// is off; an unknown id: nothing.
void Ims_ChatEndSession(T_Qor_UInt32 hService);
// 1 when the chat service is on.
T_Qor_Status Ims_ChatIsEnabled(T_Qor_UInt8* pbEnabled);

#endif
