// IM sessions: chats and group chats as the messaging service of the
// multimedia-session manager. A session is one message medium of a
// multimedia session; its handle is the service state machine the manager
// made for it. Each session owns one MSRP session, opened when the medium is
// set up and connected (or made to listen) by the a=setup pair once the
// medium is established. Lines go out over MSRP as they are (group-chat
// lines in a CPIM envelope); what arrives reaches the listeners on the
// timer worker thread, one session's events in the order MSRP raised them.
// Every operation serialises on the ServiceManager mutex. Module 152.
#ifndef QOR_IM_CHAT_H
#define QOR_IM_CHAT_H

#include "qor_im_conference.h"
#include "qor_im_session.h"
#include "qor_msmanager.h"
#include "qor_msrp.h"

typedef T_Qor_MSSessionStateMachine T_Qor_ImSession;

enum e_Qor_ImSessionState : T_Qor_Int32 {
  e_Qor_ImSessionState_Idle = 0,
  e_Qor_ImSessionState_Connected = 1,
  e_Qor_ImSessionState_Suspended = 2,
  e_Qor_ImSessionState_Terminated = 3,  // only ever heard, never read back
};

enum e_Qor_ImSessionTransport : T_Qor_Int32 {
  e_Qor_ImSessionTransport_Tls = 1,  // refused: this stack carries no MSRP over TLS yet
  e_Qor_ImSessionTransport_Tcp = 2,
};

// What an outgoing session asks for: a chat, a group chat whose INVITE to
// the conference factory carries the invited in a copy-control list, the
// rejoin of a group chat (kind 6: its INVITE goes to the conference's own
// URI, the focus, with a copy-control list only when pInvited names
// anybody), a file transfer or an image share (other kinds 25); the
// subject, when given, travels as the INVITE's Subject. A file transfer or image share offers its
// file by name, type and size (qor_im_file_transfer.h); a size above
// 4 GiB - 1, which the offer cannot carry, is refused (29).
struct T_Qor_ImSessionDescriptor {
  T_Qor_Int32 eKind;        // e_Qor_ImSessionKind
  T_Qor_Int32 eTransport;   // e_Qor_ImSessionTransport
  T_Qor_HString hSubject;   // may be null
  T_Qor_HString hFileName;  // may be null
  T_Qor_HString hFileType;  // may be null
  T_Qor_UInt64 uiFileSize;
  const T_Qor_UriList* pInvited;  // a group chat's, not empty (else 22); a rejoin's may be; others null
};

// The listeners' slots; null slots are skipped. Every slot runs on the
// timer worker thread with the ServiceManager mutex held; the texts and
// the content are the session's, valid during the call.
struct T_Qor_ImSessionListener {
  // State changes; iReason 13 for an ordinary change, the end's reason with
  // state 3 (8 set-up failed, 9 medium failed, 11 deregistered, 2 removed
  // while connected, 1 before, 13 by the owner or the MSRP connection, 16
  // refused by a peer that takes no chat session: 405, 415, 488 or 606).
  void (*m_fpState)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_Int32 eState,
                    T_Qor_Int32 iReason);
  // Content arrived from the peer whose URI is given (a group chat's
  // content still in its CPIM envelope).
  void (*m_fpContent)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_HString hRemoteUri,
                      const T_Qor_MsrpContentInfo* pContent);
  // A response (iKind 1) or report (0) for a message we sent.
  void (*m_fpResult)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_HString hMessageId,
                     T_Qor_Int32 iStatus, T_Qor_Int32 iKind);
  // The MSRP connection: 10 connected; any other status ends the session.
  void (*m_fpConnection)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_Int32 iStatus);
  void (*m_fpSent)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_Int32 iStatus,
                   T_Qor_HString hMessageId);
  // The peer's is-composing state of a one-to-one chat changed; pInfo is
  // the document's (null when a message or the time-out made it idle).
  void (*m_fpComposing)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_Int32 eState,
                        const T_Qor_ImComposingInfo* pInfo);
  // A group chat's participants joined or left, as its conference tells;
  // a change that concerned nobody comes with an empty list.
  void (*m_fpJoined)(T_Qor_UserData user, T_Qor_ImSession h, const T_Qor_UriList* pList);
  void (*m_fpLeft)(T_Qor_UserData user, T_Qor_ImSession h, const T_Qor_UriList* pList);
  // Every 10 s of a connected one-to-one chat, from its connection on: the
  // moment to send our own is-composing document while the user types.
  void (*m_fpComposingTick)(T_Qor_UserData user, T_Qor_ImSession h);
  // The final delivery report of a message we sent: the recipients that
  // had it and those that did not. It reaches no other slot.
  void (*m_fpFinalReport)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_HString hMessageId,
                          const T_Qor_UriList* pDelivered, const T_Qor_UriList* pFailed);
  // The peer is a conference focus: its Contact said ";isfocus" when the
  // chat connected, or it took the chat into a conference.
  void (*m_fpConferenceFocus)(T_Qor_UserData user, T_Qor_ImSession h);
  // The peer's notification (IMDN) about a line we sent asking for it, by
  // the Message-ID the send handed out: eDisposition e_Qor_ImdnDisposition
  // (1 delivery, 4 display), eStatus e_Qor_ImdnStatus (0 delivered, 1
  // failed, 4 forbidden, 5 error, 6 displayed).
  void (*m_fpReceipt)(T_Qor_UserData user, T_Qor_ImSession h, T_Qor_HString hMessageId,
                      T_Qor_Int32 eDisposition, T_Qor_Int32 eStatus);
};

// The messaging service of the manager (null: none); the controller's
// identities end and suspend their sessions through it from then on.
T_Qor_Status Qor_ImSessionRegister(T_Qor_MSManager hMSManager);

// A new session to the remote party from the local identity; the INVITE
// goes out at once. 14 unless the messaging controller is Online, 12 when
// it has no identity, 32 for MSRP over TLS, 25 a kind not offered yet, 22
// a group chat without anybody invited, 11 an image share while another
// is under way (ours, or the peer's once connected; an offered one is then
// refused too).
T_Qor_Status Qor_ImSessionCreateOutgoing(T_Qor_MSManager hMSManager, T_Qor_Contact hRemote,
                                         T_Qor_Contact hLocal,
                                         const T_Qor_ImSessionDescriptor* pDescriptor,
                                         T_Qor_ImSession* phSession);

// 12 for a handle that is no session (any more).
T_Qor_Status Qor_ImSessionAddListener(T_Qor_ImSession h, const T_Qor_ImSessionListener* pListener,
                                      T_Qor_UserData user, T_Qor_UInt16* pusId);
T_Qor_Status Qor_ImSessionRemoveListener(T_Qor_ImSession h, T_Qor_UInt16 usId);  // id 0: nothing
T_Qor_Status Qor_ImSessionIsLive(T_Qor_ImSession h, T_Qor_Bool* pbLive);
// The session's number: never given to another session, whereas a handle's
// address may pass to a later session once this one is freed.
T_Qor_Status Qor_ImSessionGetNumber(T_Qor_ImSession h, T_Qor_UInt32* puiNumber);
T_Qor_Status Qor_ImSessionGetState(T_Qor_ImSession h, T_Qor_Int32* peState);
T_Qor_Status Qor_ImSessionGetKind(T_Qor_ImSession h, T_Qor_Int32* peKind);
// Copies of a group chat's participants, the caller's to free (Qor_UriListFree;
// empty for a chat): the conference's once joined, before that the one
// who invited us, as the offer names them.
T_Qor_Status Qor_ImSessionGetParticipantUris(T_Qor_ImSession h, T_Qor_UriList* pList);
// The subject the session was offered or started with (null: none), a new reference.
T_Qor_Status Qor_ImSessionGetSubject(T_Qor_ImSession h, T_Qor_HString* phSubject);
// The remote is-composing time-out armed now, in ms (0 while idle).
T_Qor_Status Qor_ImSessionGetComposingTimeout(T_Qor_ImSession h, T_Qor_UInt32* puiMs);

// Sends one whole message (its last piece flag is set); a group chat's in
// a CPIM envelope, and a chat's too when the peer's SDP lists message/cpim
// (its envelope then carrying From, To and DateTime), which then replaces
// the content's type and body. 14 unless Connected; MSRP's status
// otherwise (14 while its connection is not up yet). The Message-ID is
// the caller's.
T_Qor_Status Qor_ImSessionSendMessage(T_Qor_ImSession h, T_Qor_MsrpContentInfo* pContent,
                                      T_Qor_HString* phMessageId);
// The same asking for the notifications in uiAsk (e_Qor_ImdnAsk bits):
// the peer's answers reach the listeners' receipt slot under the
// Message-ID handed out here. A peer that takes no CPIM cannot be asked.
T_Qor_Status Qor_ImSessionSendMessageAsking(T_Qor_ImSession h, T_Qor_MsrpContentInfo* pContent,
                                            T_Qor_UInt32 uiAsk, T_Qor_HString* phMessageId);
// Tells the peer that its line imdn.Message-ID hImdnMessageId was displayed,
// when it asked to hear so (30 otherwise, and after the first time); 14
// unless Connected.
T_Qor_Status Qor_ImSessionSendDisplayNotification(T_Qor_ImSession h, T_Qor_HString hImdnMessageId);

// The owner ends the session (BYE, or a refusal while it is offered).
T_Qor_Status Qor_ImSessionEnd(T_Qor_ImSession h);
// Connected to Suspended (the MSRP connection stops), and back: the
// connection reopens from the descriptions of its last start. 14 for any
// other state.
T_Qor_Status Qor_ImSessionSuspend(T_Qor_ImSession h);
T_Qor_Status Qor_ImSessionResume(T_Qor_ImSession h);

#endif
