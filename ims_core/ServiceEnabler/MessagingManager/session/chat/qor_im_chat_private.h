// Inside the IM sessions: the record behind a handle, the registry through
// which every thread reaches a record (by its number, so nothing outside
// the ServiceManager mutex ever holds a record's address), and the steps
// the files share. All of it runs with that mutex held.
#ifndef QOR_IM_CHAT_PRIVATE_H
#define QOR_IM_CHAT_PRIVATE_H

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "qor_event_container.h"
#include "qor_im_chat.h"
#include "qor_im_controller.h"
#include "qor_ms_state_machine.h"
#include "qor_msrp_manager.h"
#include "qor_timer.h"
#include "qor_trace.h"

namespace qor_im_chat {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
enum : T_Qor_UInt16 {
  fnCreate = 201,
  fnStart = 202,
  fnEvents = 203,
  fnEnd = 204,
  fnSend = 205,
  fnListener = 206,
  fnDeliver = 207,
  fnSuspend = 208,
  fnConnect = 209,
  fnConference = 210,
  fnFile = 211,
  fnLarge = 212,
  fnMove = 213,
  fnReceipt = 214,
};
constexpr T_Qor_UInt8 kNoSlot = 255;

struct T_Qor_FileTransfer;
// The one listener of a file transfer or image share; it may come before
// the transfer starts, and events posted before the end still find it.
struct FileListener {
  std::mutex lock;
  void (*fpProgress)(T_Qor_Int32 iPercent, T_Qor_UserData user) = nullptr;
  void (*fpResult)(T_Qor_Int32 iStatus, T_Qor_UserData user) = nullptr;
  void (*fpCompleted)(T_Qor_UserData user) = nullptr;
  T_Qor_UserData user = nullptr;
};
// The file of a file transfer or image share, as offered.
struct FileOffer {
  std::string name, type, transferId;
  bool bNamed = false, bTyped = false, bSized = false;
  T_Qor_UInt64 uiSize = 0;
};
constexpr T_Qor_Int32 kReasonOrdinary = 13;
constexpr T_Qor_Int32 kReasonRemoved = 2;  // the peer removed the connected medium
constexpr T_Qor_Int32 kReasonNoChat = 16;  // the peer takes no chat session (its refusal said so)

struct Record {
  T_Qor_UInt32 uiId;  // the registry's number, never reused
  T_Qor_ImSession hMachine;
  T_Qor_Int32 eState;
  T_Qor_Int32 eSavedState;
  T_Qor_Int32 eKind;
  T_Qor_Bool bIncoming;
  T_Qor_UInt8 ucSlot;  // the medium's local slot in its session
  T_Qor_Contact hLocal, hRemote;
  T_Qor_HString hRemoteUri;  // kept whole, whatever its length
  T_Qor_HString hSubject;
  T_Qor_ImIdentity hIdentity;
  T_Qor_EventContainer hListeners;
  T_Qor_MsrpManager* pMsrpManager;
  T_Qor_MsrpSession* pMsrp;
  T_Qor_HString hSessionId;         // of our MSRP path
  T_Qor_Bool bMsrpStarted;
  T_Qor_Int32 iMsrpRole;  // as the a=setup pair decided when MSRP started: 1 connects
  T_Qor_Bool bPeerRemoved;          // the peer ended it: nothing of ours is awaited
  T_Qor_Int32 eComposing;           // the peer's: e_Qor_ImComposing Idle or Active
  T_Qor_UInt32 uiComposingTimeoutMs;
  T_Qor_Timer hComposingTimer;
  T_Qor_Conference hConference;  // a connected group chat's
  std::string invitedBy;         // an offered group chat's inviter (its Referred-By), or empty
  T_Qor_Bool bMoving;            // taken over by another dialog (a focus's Replaces), not yet set up anew
  T_Qor_Contact hMovedTo;        // the party of that dialog while moving
  T_Qor_HSipBody hInvitedList;   // an outgoing group chat's, until its INVITE is made
  T_Qor_Timer hTickTimer;           // our composing tick, one-to-one chats
  FileOffer file;
  std::shared_ptr<FileListener> fileListener;  // file transfers and image shares
  T_Qor_FileTransfer* pTransfer;  // a file transfer's or image share's, from its start
  T_Qor_Bool bPeerCpim;           // the peer's SDP lists message/cpim: lines go in envelopes
  T_Qor_Bool bPeerComposingBare;  // ... and is-composing outside one
  // Our lines that asked for notifications: the imdn.Message-ID each
  // carried, and the MSRP Message-ID it was sent under (the owner's id).
  std::deque<std::pair<std::string, std::string>> sentImdnIds;
  // The peer's lines that asked for a display notification: their
  // imdn.Message-ID and DateTime; and those told displayed, whose
  // repetitions (a line sent again under its id) owe nothing more.
  std::deque<std::pair<std::string, std::string>> displayAsked;
  std::deque<std::pair<std::string, std::string>> displayTold;
};

// ---- Registry
T_Qor_Status Lock();  // the ServiceManager mutex
void Unlock();
struct Scope {
  Scope() : status(Lock()) {}
  ~Scope() {
    if (Qor_IsSuccess(status)) Unlock();
  }
  T_Qor_Status status;
};
T_Qor_Status Enter(Record* pRecord);  // gives it its number
void Leave(Record* pRecord);
Record* Find(T_Qor_UInt32 uiId);
Record* FindByMachine(T_Qor_ImSession hMachine);
// Whether an image share is under way: one at a time, ours from its
// offer on, the peer's once connected.
bool ImageShareOpen();

// ---- Listeners: slot calls made now (the caller is on the timer worker)
// or later through the courier
struct SlotCall {
  T_Qor_Int32 eSlot;
  T_Qor_Int32 iA, iB;
  T_Qor_HString hText;
  const void* pData;
};
enum : T_Qor_Int32 {
  kSlotState,
  kSlotContent,
  kSlotResult,
  kSlotConnection,
  kSlotSent,
  kSlotComposing,
  kSlotJoined,
  kSlotLeft,
  kSlotComposingTick,
  kSlotFinalReport,
  kSlotConferenceFocus,
  kSlotReceipt,      // iA the disposition, iB the status, hText the line's Message-ID
  kSlotEnd,          // state 3 to a registry whose record is gone
  kSlotTransferEnd,  // a file's sender has nothing more to do: the session ends
};
// One event on its way to the timer worker, by value; the courier owns the
// text and the content and lets them go after the delivery.
struct Parcel {
  T_Qor_UInt32 uiId;  // the session's number
  T_Qor_Int32 eSlot;
  T_Qor_Int32 iA, iB;
  T_Qor_HString hText;
  T_Qor_MsrpContentInfo* pContent;
  T_Qor_EventContainer hListeners;  // kSlotEnd: the registry, destroyed after the call
  T_Qor_ImSession hMachine;         // kSlotEnd: the handle the listeners knew
  T_Qor_UriList* pUris = nullptr;   // kSlotJoined, kSlotLeft
};
// The registry every deferred event of the sessions travels through: one
// listener of its own, so a post is never dropped for want of listeners.
T_Qor_EventContainer Courier();
// Runs the parcel on the timer worker under the ServiceManager mutex; a
// session that ended meanwhile is not found and its events fall away.
void Post(Parcel parcel);
// An MSRP event for a live session.
void DeliverParcel(Record* pRecord, Parcel* pParcel);
void Tell(Record* pRecord, const SlotCall& call);
// A state change, heard on the timer worker about 10 ms later.
void TellState(Record* pRecord, T_Qor_Int32 eState, T_Qor_Int32 iReason);
// The end's state 3, heard on the timer worker after the record is gone,
// after every event posted before it.
void TellEnd(Record* pRecord, T_Qor_Int32 iReason);

// ---- MSRP
T_Qor_Status OpenMsrp(Record* pRecord);
// Starts the MSRP session on the medium's description: connects or listens
// as the a=setup pair says, towards the peer's path as the SDP addresses it.
T_Qor_Status StartMsrp(Record* pRecord, const T_Qor_MediaDescription* pMedia);
// Our MSRP side of the medium: path, setup and accept-types.
T_Qor_Status DescribeLocal(Record* pRecord, T_Qor_MediaDescription* pMedia);
// A received content: is-composing for the state, all else to slot 1.
void Receive(Record* pRecord, const T_Qor_MsrpContentInfo* pContent);

// ---- CPIM and IMDN of one-to-one chats (qor_im_chat_imdn.cpp)
// What a one-to-one chat takes (our a=accept-types and, inside an envelope,
// a=accept-wrapped-types).
inline constexpr const char* kChatAcceptTypes[] = {"message/cpim", "text/plain",
                                                   "application/im-iscomposing+xml"};
inline constexpr const char* kChatWrappedTypes[] = {"text/plain", "message/imdn+xml",
                                                    "application/im-iscomposing+xml"};
// The MSRP session's m_fpContentTaken of a one-to-one chat: a text in a
// charset we read; in an envelope also the other wrapped types and a
// group's final report.
T_Qor_Bool ChatTakes(T_Qor_HString hContentType, const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength,
                     void* pUserData);
// What the peer's side of the medium accepts.
void NotePeerTypes(Record* pRecord, const T_Qor_MsrpMediaDescription& remote);
// A chat line for a peer that takes CPIM goes in an envelope, asking for
// the notifications in uiAsk (e_Qor_ImdnAsk) under *pImdnId; other content
// and other peers' stays as it is (*pImdnId empty).
T_Qor_Status WrapOutgoing(Record* pRecord, T_Qor_MsrpContentInfo* pContent, T_Qor_UInt32 uiAsk,
                          std::string* pImdnId);
// The line asking under imdnId went out as MSRP message hMessageId.
void NoteSent(Record* pRecord, const std::string& imdnId, T_Qor_HString hMessageId);
// A received envelope: true when it held a notification, is-composing or
// a final report, taken here; a line asking for a delivery notification
// is answered.
bool ReceiveCpim(Record* pRecord, const T_Qor_MsrpContent& content);
// A received is-composing document (a broken one changes nothing).
void ReadComposingDocument(Record* pRecord, const void* pBytes, T_Qor_UInt32 uiLength);
// A received final delivery report, to slot 8 (a broken one tells nothing).
void ReadFinalReportDocument(Record* pRecord, const void* pBytes, T_Qor_UInt32 uiLength);
constexpr const char* kQorImFinalReportType = "application/vnd.oma.poc.final-report+xml";

// ---- Group chats' conference
// Subscribes a group chat that has just connected to its focus (the
// peer's Contact); a failure leaves the chat without participants.
void JoinConference(Record* pRecord);
void LeaveConference(Record* pRecord);
// An offered group chat: who invited us, as the focus names them.
void ReadInviter(Record* pRecord);
// A received header value as text; empty when the INVITE had none.
std::string Received(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 eAttribute);
constexpr T_Qor_UInt32 kReceivedContact = 50;
constexpr T_Qor_UInt32 kReceivedReferredBy = 49;

// Starts the composing tick of a one-to-one chat: now, then every 10 s.
void StartComposingTick(Record* pRecord);
// The clock of the peer's composing time-out: the core's timers, or one
// that lets time pass at will, so that a refresh period of minutes can be
// seen to run out (null: the core's). Its starts and stops are made with
// the ServiceManager mutex held; a fired time-out is to run on the timer
// worker, as the core's would.
struct ComposingClock {
  T_Qor_Status (*pfnStart)(T_Qor_Timer hTimer, T_Qor_TimerCallback fn, T_Qor_UserData user,
                           T_Qor_UInt32 uiMs);
  T_Qor_Status (*pfnStop)(T_Qor_Timer hTimer);
};
void UseComposingClock(const ComposingClock* pClock);
// ---- Ends
// Ends the record: listeners hear state 3, the MSRP session closes, the
// state machine goes (and with its last service the session ends).
void Terminate(Record* pRecord, T_Qor_Int32 iReason);
T_Qor_Int32 ReasonOfEnd(T_Qor_Int32 eMSEndReason);
// Frees what the record holds, and the record (not listed any more).
void ReleaseRecord(Record** ppRecord);
// The ended session's MSRP session: an outgoing one lingers until what it
// sent is out and answered (128 s at most), any other closes now.
void EndMsrp(Record* pRecord);
// Every lingering MSRP session closes now.
void CloseLingering();

// ---- A chat taken over by another dialog (qor_im_chat_upgrade.cpp)
// The move handler of a one-to-one chat: a connected chat goes along with
// an INVITE that replaces its dialog.
T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact hRequester,
                           T_Qor_Contact hNewRemote, T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress);
// The moved chat's start in its new session: a new MSRP session answers the
// new offer, and a chat whose new peer is a focus becomes a group chat
// through that focus (kind 6).
T_Qor_Status SetUpMoved(Record* pRecord);
// Whether the peer's Contact says it is a conference focus.
bool PeerIsFocus(Record* pRecord);
// Our side into the offered medium (and listening at once when passive).
T_Qor_Status Answer(Record* pRecord);

// ---- Service callbacks
T_Qor_Status OnStart(T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status OnServiceEvents(T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucIndexes,
                             const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount,
                             T_Qor_UInt16 usFinalStatus, T_Qor_HString hFinalReason,
                             T_Qor_UInt32 eSessionState, T_Qor_Bool* pbHandled);
T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32 eReason,
                     T_Qor_Int32 iValue);

// ---- Outgoing sessions and large messages
// A new outgoing session with the manager's create flags (e_Qor_MSCreateFlag).
T_Qor_Status CreateOutgoing(T_Qor_MSManager hMSManager, T_Qor_Contact hRemote,
                            T_Qor_Contact hLocal, const T_Qor_ImSessionDescriptor* pDescriptor,
                            T_Qor_UInt32 uiFlags, T_Qor_ImSession* phSession);
// Lends page mode the sender of large messages over sessions of this
// manager (null: takes it back).
void ServeLargeMessages(T_Qor_MSManager hMSManager);
// A session receiving a large message: from its opening until its MSRP
// session is closed, what MSRP receives on it goes to page mode (a
// receive thread's LargeReceived takes it: true), even once the session
// itself has ended.
void LargeReceiptOpen(const Record* pRecord);
void LargeReceiptClose(T_Qor_UInt32 uiId);
bool LargeReceived(T_Qor_UInt32 uiId, T_Qor_MsrpContentInfo* pContent);

// ---- File transfer and image share
bool IsFileKind(T_Qor_Int32 eKind);
T_Qor_Status FileOfferTake(Record* pRecord, const T_Qor_ImSessionDescriptor* pDescriptor);
// The offered file; a size we cannot hold, or one above the kind's maximum, refuses the offer.
T_Qor_Status FileOfferRead(Record* pRecord, const T_Qor_MsrpMediaDescription& remote);
// Our file attributes and direction in the offer or the answer.
void FileDescribe(const Record* pRecord, T_Qor_MediaDescription* pMedia);
// The transfer takes over the MSRP session's events at the medium's start.
T_Qor_Status FileTransferStart(Record* pRecord);
// The most a receiver lets MSRP take of the file (0 no bound).
T_Qor_UInt64 FileReceiveBound(const Record* pRecord);
void FileTransferConnected(Record* pRecord);
// Before the MSRP session closes: the send task stops (a bounded wait), a
// receiver's unfinished file goes. After it: the session lets the record go.
void FileTransferEnd(Record* pRecord);
void FileTransferRelease(Record* pRecord);
// Lets go of one holding of a transfer (the record's, or a lingering MSRP
// session's, whose events may still be on their way to it).
void FileTransferDrop(T_Qor_FileTransfer** ppTransfer);
// The MSRP connection's status, for the session's own handling.
void PostConnection(T_Qor_UInt32 uiId, T_Qor_Int32 iStatus);

T_Qor_Status ContactProvider(T_Qor_ContactProvider* phContacts);
std::string TextOf(T_Qor_HString hText);

}  // namespace qor_im_chat

#endif
