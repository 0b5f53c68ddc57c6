// Page-mode messages of the messaging manager. One T_Qor_ImMessage per
// message, sent or received; its kind (pager, system, IMDN report, PoC alert,
// group advertisement, SMS, end-user confirmation) brings a table of kind
// operations and kind data. Around it: the delivery states, recipients, the
// IMDN, resource-lists, end-user confirmation and alert documents, and the
// byte stream that stored records are written with. Every message operation
// runs under the ServiceManager's mutex. Failures are reported under module 152.
#ifndef QOR_IM_MESSAGE_H
#define QOR_IM_MESSAGE_H

#include <string>

#include "qor_contact.h"
#include "qor_datetime.h"
#include "qor_sip_adapter.h"
#include "qor_sip_message.h"
#include "qor_string.h"
#include "qor_vector.h"

// ---- Serialisation stream: a writer owns a growing buffer, a reader walks
// the caller's bytes. Integers little-endian; a text is its UTF-8 length
// (32 bits) and bytes; the first failure fails the stream for good (14).
typedef struct T_Qor_DataStreamRecord* T_Qor_DataStream;

T_Qor_Status Qor_DataStreamCreateWriter(T_Qor_UInt32 uiInitialSize,
                                        T_Qor_DataStream* phStream);  // 0: 512 bytes
T_Qor_Status Qor_DataStreamCreateReader(T_Qor_UInt32 uiLength, const void* pData,
                                        T_Qor_DataStream* phStream);  // bytes not copied
T_Qor_Status Qor_DataStreamDestroy(T_Qor_DataStream* phStream);
T_Qor_Status Qor_DataStreamCheckWriter(T_Qor_DataStream hStream);  // 10 or 14
T_Qor_Status Qor_DataStreamCheckReader(T_Qor_DataStream hStream);  // 10 or 14
T_Qor_Status Qor_DataStreamGetData(T_Qor_DataStream hStream, T_Qor_UInt32* puiLength,
                                   const T_Qor_UInt8** ppData);  // the stream keeps them
T_Qor_Status Qor_DataStreamGetSize(T_Qor_DataStream hStream,
                                   T_Qor_UInt32* puiSize);  // buffer size of a writer
T_Qor_Status Qor_DataStreamReserve(T_Qor_DataStream hStream, T_Qor_UInt32 uiCount);
T_Qor_Status Qor_DataStreamWriteUInt8(T_Qor_DataStream hStream, T_Qor_UInt8 ucValue);
T_Qor_Status Qor_DataStreamReadUInt8(T_Qor_DataStream hStream, T_Qor_UInt8* pucValue);
T_Qor_Status Qor_DataStreamWriteUInt16(T_Qor_DataStream hStream, T_Qor_UInt16 usValue);
T_Qor_Status Qor_DataStreamReadUInt16(T_Qor_DataStream hStream, T_Qor_UInt16* pusValue);
T_Qor_Status Qor_DataStreamWriteUInt32(T_Qor_DataStream hStream, T_Qor_UInt32 uiValue);
T_Qor_Status Qor_DataStreamReadUInt32(T_Qor_DataStream hStream, T_Qor_UInt32* puiValue);
T_Qor_Status Qor_DataStreamWriteBool(T_Qor_DataStream hStream, T_Qor_Bool bValue);
T_Qor_Status Qor_DataStreamReadBool(T_Qor_DataStream hStream, T_Qor_Bool* pbValue);
T_Qor_Status Qor_DataStreamWriteString(T_Qor_DataStream hStream, T_Qor_HString hText);
T_Qor_Status Qor_DataStreamReadString(T_Qor_DataStream hStream, T_Qor_HString* phText);
T_Qor_Status Qor_DataStreamWriteDatetime(T_Qor_DataStream hStream, T_Qor_Datetime hDatetime);
T_Qor_Status Qor_DataStreamReadDatetime(T_Qor_DataStream hStream, T_Qor_Datetime* phDatetime);
T_Qor_Status Qor_DataStreamWriteOptionalDatetime(T_Qor_DataStream hStream,
                                                 T_Qor_Datetime hDatetime);
T_Qor_Status Qor_DataStreamReadOptionalDatetime(T_Qor_DataStream hStream,
                                                T_Qor_Datetime* phDatetime);
T_Qor_Status Qor_DataStreamWriteContact(T_Qor_DataStream hStream, T_Qor_Contact hContact);
T_Qor_Status Qor_DataStreamReadContact(T_Qor_DataStream hStream, T_Qor_Contact* phContact);
T_Qor_Status Qor_DataStreamWriteOptionalContact(T_Qor_DataStream hStream, T_Qor_Contact hContact);
T_Qor_Status Qor_DataStreamReadOptionalContact(T_Qor_DataStream hStream,
                                               T_Qor_Contact* phContact);

// ---- Message record --------------------------------------------------------
typedef struct T_Qor_ImMessageRecord* T_Qor_ImMessage;
typedef void* T_Qor_ImKindData;
typedef void* T_Qor_ImController;  // the messaging controller, opaque here

enum e_Qor_ImMessageKind : T_Qor_Int32 {
  e_Qor_ImMessageKind_Pager = 0,
  e_Qor_ImMessageKind_System = 1,
  e_Qor_ImMessageKind_ImdnReport = 2,
  e_Qor_ImMessageKind_Alert = 3,
  e_Qor_ImMessageKind_GroupAd = 4,
  e_Qor_ImMessageKind_Sms = 5,
  e_Qor_ImMessageKind_EndUserConfirmation = 6,
};

enum e_Qor_ImMessageState : T_Qor_Int32 {
  e_Qor_ImMessageState_New = 0,
  e_Qor_ImMessageState_Queued = 1,
  e_Qor_ImMessageState_Sending = 2,
  e_Qor_ImMessageState_Sent = 3,
  e_Qor_ImMessageState_Delivered = 4,
  e_Qor_ImMessageState_Failed = 5,
  e_Qor_ImMessageState_Received = 6,
};

// The kind operations; slots 0 and 1 take the message, the others its kind data.
struct T_Qor_ImMessageMethods {
  T_Qor_Status (*m_fpDestroy)(T_Qor_ImMessage* phMessage);
  T_Qor_Status (*m_fpClone)(T_Qor_ImMessage hMessage, T_Qor_ImMessage* phCopy);
  T_Qor_Status (*m_fpHasRecipient)(T_Qor_ImKindData hData, T_Qor_Bool* pbHas);
  T_Qor_Status (*m_fpSerializeBody)(T_Qor_ImKindData hData, T_Qor_DataStream hWriter);
  T_Qor_Status (*m_fpDeserializeBody)(T_Qor_ImKindData hData, T_Qor_DataStream hReader,
                                      T_Qor_Bool* pbRewrite);
  T_Qor_Status (*m_fpReleaseBody)(T_Qor_ImKindData hData);
  T_Qor_Status (*m_fpSetNote)(T_Qor_ImKindData hData, T_Qor_HString hNote);
  T_Qor_Status (*m_fpGetNote)(T_Qor_ImKindData hData, T_Qor_HString* phNote);
  T_Qor_Status (*m_fpGetBodyText)(T_Qor_ImKindData hData, T_Qor_HString* phText);
  T_Qor_Status (*m_fpParseBody)(T_Qor_ImKindData hData, const void* pBytes, T_Qor_UInt32 uiLength);
  void* m_apReserved[4];
};

T_Qor_Status Qor_ImMessageCreate(T_Qor_Int32 eKind, T_Qor_ImMessage* phMessage);  // base table
T_Qor_Status Qor_ImMessageGetBaseMethods(const T_Qor_ImMessageMethods** ppMethods);
T_Qor_Status Qor_ImMessageDestroyRecord(T_Qor_ImMessage* phMessage);
T_Qor_Status Qor_ImMessageClone(T_Qor_ImMessage hMessage, T_Qor_ImMessage* phCopy);  // base fields
// Destroys through the kind; deferred while listener callbacks hold the message.
void Qor_ImMessageDestroy(T_Qor_ImMessage* phMessage);
T_Qor_Status Qor_ImMessageReleaseAfterCallback(T_Qor_ImMessage* phMessage, T_Qor_Bool* pbLocked);
// Listener callbacks running with the message (the controller counts them).
T_Qor_Status Qor_ImMessageEnterCallback(T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImMessageLeaveCallback(T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImMessageGetKindData(T_Qor_ImMessage hMessage, T_Qor_ImKindData* phData);
T_Qor_Status Qor_ImKindDataGetMessage(T_Qor_ImKindData hData,
                                      T_Qor_ImMessage* phMessage);  // its first word
// Header record (version 3) of a stored message; *pbAnswer is always 0.
T_Qor_Status Qor_ImMessageWriteHeader(T_Qor_ImMessage hMessage, T_Qor_DataStream hWriter);
T_Qor_Status Qor_ImMessageReadHeader(T_Qor_ImMessage hMessage, T_Qor_DataStream hReader,
                                     T_Qor_Bool* pbAnswer);
T_Qor_Status Qor_ImMessageSetParts(T_Qor_ImMessage hMessage, T_Qor_Vector hParts);
T_Qor_Status Qor_ImMessageSetRemoteContact(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact);
T_Qor_Status Qor_ImMessageSetRecipients(T_Qor_ImMessage hMessage, T_Qor_Vector hRecipients);
T_Qor_Status Qor_ImMessageHasRecipient(T_Qor_ImMessage hMessage, T_Qor_Bool* pbHas);
T_Qor_Status Qor_ImMessageGetNote(T_Qor_ImMessage hMessage, T_Qor_HString* phNote);

// ---- States and accessors ----------------------------------------------------
const char* Qor_ImMessageGetKindName(T_Qor_Int32 eKind);  // "UNKNOWN" outside 0..6
T_Qor_Status Qor_ImMessageGetType(T_Qor_ImMessage hMessage, T_Qor_Int32* peKind);  // 7 on failure
T_Qor_Status Qor_ImMessageGetState(T_Qor_ImMessage hMessage, T_Qor_Int32* peState);
T_Qor_Status Qor_ImMessageIsOutgoing(T_Qor_ImMessage hMessage, T_Qor_Bool* pbOutgoing);
// A refused transition or a state outside 0..6 is 29; the controller hears of
// every change but Failed, which its caller reports itself.
T_Qor_Status Qor_ImMessageSetState(T_Qor_ImMessage hMessage, T_Qor_ImController hController,
                                   T_Qor_Int32 eState);
T_Qor_Status Qor_ImMessageMarkReceived(T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImMessageGetRemoteUri(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact);
T_Qor_Status Qor_ImMessageGetFromUri(T_Qor_ImMessage hMessage, T_Qor_Contact* phContact);
T_Qor_Status Qor_ImMessageGetParts(T_Qor_ImMessage hMessage, T_Qor_Vector* phParts);  // lent
T_Qor_Status Qor_ImMessageSetLocalIdentity(T_Qor_ImMessage hMessage, T_Qor_Contact hContact);
T_Qor_Status Qor_ImMessageSetAnonymous(T_Qor_ImMessage hMessage, T_Qor_Bool bAnonymous);
T_Qor_Status Qor_ImMessageSetPMessageType(T_Qor_ImMessage hMessage, T_Qor_HString hText);

// The messaging controller's side of a message, filled by the controller
// when it starts: hearing of state changes, dropping a sent message from
// its store, forgetting a request that ended. Any may be null (nothing happens).
struct T_Qor_ImControllerHooks {
  void (*m_fpNotifyMessageStatus)(T_Qor_ImController hController, T_Qor_ImMessage hMessage);
  void (*m_fpUnstoreMessage)(T_Qor_ImController hController, T_Qor_ImMessage hMessage);
  void (*m_fpRemovePendingRequest)(T_Qor_ImController hController, T_Qor_HSipRequest hRequest);
  // pContext: the request's send context, which its end frees.
  void (*m_fpAddPendingRequest)(T_Qor_ImController hController, T_Qor_HSipRequest hRequest,
                                void* pContext);
};
void Qor_ImMessageSetControllerHooks(const T_Qor_ImControllerHooks* pHooks);  // null: none

// The outcome of a MESSAGE request (usCode 0 when no response came): a 200
// delivers, another 2xx sends, any other response or a failed request
// without one fails the message.
T_Qor_Status Qor_ImMessageApplyRequestResult(T_Qor_ImMessage hMessage,
                                             T_Qor_ImController hController, T_Qor_Status status,
                                             T_Qor_UInt16 usCode);

// What a MESSAGE request's two callbacks get as user data: made with
// Qor_Alloc by the request's builder, freed by Qor_ImMessageRequestEnded.
struct T_Qor_ImSendContext {
  T_Qor_HSipRequest m_hRequest;
  T_Qor_ImController m_hController;
  T_Qor_ImMessage m_hMessage;
};
// The request's result callback: the response's code, or its failure, to the message.
void Qor_ImMessageRequestResult(T_Qor_UserData pSendContext, T_Qor_Status status,
                                T_Qor_HSipMessage hResponse);
// The request's state callback: at its end the request and the context go.
void Qor_ImMessageRequestEnded(T_Qor_UserData pSendContext, T_Qor_Int32 iRequestState);

// ---- Sending -------------------------------------------------------------------
// The Content-Type the request will carry: "multipart/mixed" for several
// parts, the list's type for several recipients, else the one part's
// (kinds 0 and 1; 32 for others). On failure the message has none.
T_Qor_Status Qor_ImMessageUpdateContentType(T_Qor_ImMessage hMessage);
// Whether the parts' UTF-8 bytes add up to more than the page-mode limit
// (ImMaxMessageSizeLimitOverNonMsrp; no value: 0); uiTotal is the sum up
// to the part that crossed it, or of all.
T_Qor_Status Qor_ImPartsExceedPagerLimit(T_Qor_Vector hParts, T_Qor_Bool* pbTooLarge,
                                         T_Qor_UInt32* puiTotal);
// Index 0 for the controller's own messages, 1 for those kept for the user.
T_Qor_Status Qor_ImMessageGetStoreIndex(T_Qor_ImMessage hMessage, T_Qor_UInt8* pucIndex);
// A report: the notification about a received message.
T_Qor_Status Qor_ImMessageSetImdnReport(T_Qor_ImMessage hMessage, T_Qor_Bool bReport);
// A received IM whose sender asked to hear of its delivery.
bool Qor_ImMessageAsksDeliveryNotification(T_Qor_ImMessage hMessage);
// A received IM whose sender asked to hear when it is displayed.
bool Qor_ImMessageAsksDisplayNotification(T_Qor_ImMessage hMessage);
// A notification we send about a received message.
bool Qor_ImMessageIsReport(T_Qor_ImMessage hMessage);
// An outgoing pager message that asks for notifications (e_Qor_ImdnAsk
// bits, 0 none): it then goes in a CPIM envelope with the IMDN fields.
T_Qor_Status Qor_ImMessageRequestNotifications(T_Qor_ImMessage hMessage, T_Qor_UInt32 uiAsk);
// Whether notifications about the message travel in CPIM envelopes; set on
// a report to send it in one.
bool Qor_ImMessageUsesCpim(T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImMessageSetCpim(T_Qor_ImMessage hMessage, T_Qor_Bool bCpim);
// The imdn.Message-ID the outgoing message's requests name (a copy is kept).
T_Qor_Status Qor_ImMessageSetImdnMessageId(T_Qor_ImMessage hMessage, T_Qor_HString hId);
// What became of an outgoing message's requests: the imdn.Message-ID they
// name (null when it keeps none), the last final answer (0: none yet, or
// the request got none: transport, time-out), whether it went again as
// its bare text because the peer refused the CPIM envelope (415), and
// what that 415's Accept named (null when none, or no 415 came).
struct T_Qor_ImMessageOutcome {
  T_Qor_UInt16 usFinalCode;
  T_Qor_Bool bWentPlain;
};
T_Qor_Status Qor_ImMessageGetOutcome(T_Qor_ImMessage hMessage, T_Qor_HString* phImdnId,
                                     T_Qor_ImMessageOutcome* pOutcome,
                                     T_Qor_HString* phRefusalAccept);
// The imdn.Message-ID the message is known by: the one its requests name
// (outgoing), the one its sender gave it (received, from its envelope or,
// in the older form, its SIP headers); empty when none.
std::string Qor_ImMessageKnownImdnId(T_Qor_ImMessage hMessage);
// A pager message whose CPIM envelope the peer refused (hRefusal, a 415)
// goes once more as its bare parts, asking for no notifications, which
// need the envelope; the refusal's Accept is kept. True when it went
// again, or failed to and is Failed; false when it had no envelope to drop
// or was sent without one already.
bool Qor_ImMessageRetryWithoutCpim(T_Qor_ImMessage hMessage, T_Qor_ImController hController,
                                   T_Qor_HSipMessage hRefusal);
// New references to its addressee (us) and its sender, to whom
// notifications about it go; 30 when it asked for none.
T_Qor_Status Qor_ImMessageGetImdnParties(T_Qor_ImMessage hMessage, T_Qor_Contact* phRecipient,
                                         T_Qor_Contact* phOriginator);
// A pager message (kind 0, else 22) with a recipient (else 14) as one
// MESSAGE request: to its one peer, or with a recipient list to the
// configured list service; anonymous ones from RFC 3261's anonymous From
// and Privacy "id", the real sender handed to the adapter. 10 once the
// request is on its way (the message Sending); any failure leaves it Failed.
T_Qor_Status Qor_ImMessageSendPager(T_Qor_ImMessage hMessage, T_Qor_ImController hController);
// A PoC alert (kind 3) to its peer, or a group advertisement (kind 4) to
// its peer or, for a list, the configured exploder: sent from the local
// identity (also as P-Preferred-Identity), never anonymously (22), with a
// Date, the kind's Accept-Contact and the PoC User-Agent; an alert with
// an empty note carries no body. A body longer than ImMaxMessageSize - 1
// bytes (when set) is refused (45); a group advertisement has no body
// this stack writes (32). As the pager's otherwise.
T_Qor_Status Qor_ImMessageSendAlert(T_Qor_ImMessage hMessage, T_Qor_ImController hController);
T_Qor_Status Qor_ImMessageSendGroupAdvertisement(T_Qor_ImMessage hMessage,
                                                 T_Qor_ImController hController);
// The Accept-Contact of a kind's requests (kinds 0, 3, 4; 32 others) and
// the PoC body's content type (kinds 3, 4); new strings.
T_Qor_Status Qor_ImMessageGetAcceptContact(T_Qor_ImMessage hMessage, T_Qor_HString* phText);
T_Qor_Status Qor_ImMessageGetPocContentType(T_Qor_ImMessage hMessage, T_Qor_HString* phText);
// The body a PoC message carries, written by its kind (kind 0: 22; a kind
// that writes none: 32).
T_Qor_Status Qor_ImMessageGetBodyText(T_Qor_ImMessage hMessage, T_Qor_HString* phText);
// An alert's note (a kind without one: 32).
T_Qor_Status Qor_ImMessageSetNote(T_Qor_ImMessage hMessage, T_Qor_HString hNote);
// A Date header's text, "Mon, 05 Jan 2009 08:04:03 GMT": of the seconds
// since 1970 given, or of now.
T_Qor_Status Qor_ImDateFormatRfc1123(T_Qor_Int64 iSeconds, T_Qor_HString* phText);
T_Qor_Status Qor_ImDateCreateRfc1123(T_Qor_HString* phText);
// One body: its type, its disposition when given, usLength bytes.
T_Qor_Status Qor_ImSipMessageAddBody(T_Qor_HSipMessage hSipMessage, T_Qor_HString hContentType,
                                     T_Qor_HString hContentDisposition, const void* pData,
                                     T_Qor_UInt16 usLength);

// ---- The message store -------------------------------------------------------------
// The record store of a kind and store index ("" outside 0..6 and 0..1).
std::string Qor_ImMessageStoreName(T_Qor_Int32 eKind, T_Qor_UInt8 ucIndex, bool bHeader);
// Writes what changed of the message under its id (a new one above
// *puiLastId when it has none); iMode 2 keeps it only until it is sent.
// *pbNew: it was not stored before. A failure leaves no record of a
// message that was not stored.
T_Qor_Status Qor_ImMessageSave(T_Qor_ImMessage hMessage, T_Qor_Int32 iMode, T_Qor_UInt32* puiLastId,
                               T_Qor_Bool* pbNew);
T_Qor_Status Qor_ImMessageIsStored(T_Qor_ImMessage hMessage, T_Qor_Bool* pbStored);
// Deletes its records (a body never written is no failure).
T_Qor_Status Qor_ImMessageUnsave(T_Qor_ImMessage hMessage, T_Qor_Bool* pbWasStored);
// A message from its header record (kinds 0, 1 and 3; 32 for others, 29
// for a record of another format or kind); its body stays in the store
// until needed.
T_Qor_Status Qor_ImMessageLoadStored(T_Qor_Int32 eKind, T_Qor_UInt8 ucIndex, T_Qor_UInt32 uiId,
                                     const void* pBytes, T_Qor_UInt32 uiLength,
                                     T_Qor_ImMessage* phMessage);

// ---- Receiving -----------------------------------------------------------------------
// Whether the tag stands in the Accept-Contact value as a whole parameter
// (never at its very start, never as the front of a longer tag).
T_Qor_Status Qor_ImFeatureTagFind(T_Qor_HString hText, const char* pszTag, T_Qor_Bool* pbFound);
// The kind a received MESSAGE makes: 1 without Accept-Contact, else by the
// last value's tag (0 IM, 2 IM with an IMDN body, 3 PoC alert, 4 group
// advertisement, 1 system message); 32 for a value without any of them.
T_Qor_Status Qor_ImMessageClassify(T_Qor_HSipMessage hSipMessage, T_Qor_Int32* piClass);
// The received message (the caller's): kind, IMDN request, parties (the
// sender asserted by the proxy on an IMS line, else From), bodies. 72 for
// a party that is no URI, 29 for IMDN headers without message id or
// namespace, 32 for group advertisements; nothing is left of a failure.
T_Qor_Status Qor_ImMessageCreateFromRequest(T_Qor_HSipMessage hSipMessage,
                                            T_Qor_ImMessage* phMessage);
// A received pager message (the caller's) carrying one part that arrived
// whole over a session of its own: the sender and our identity
// duplicated, the bytes kept as the UTF-8 text they are. 18 without a
// content type.
T_Qor_Status Qor_ImMessageCreateReceived(T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                                         T_Qor_HString hContentType, const T_Qor_UInt8* pData,
                                         T_Qor_UInt32 uiLength, T_Qor_ImMessage* phMessage);

// ---- Pager kind data (kinds 0, 1, 2, 6) and parts -----------------------------
struct T_Qor_ImPart {
  T_Qor_HString m_hContentType;
  T_Qor_HString m_hContent;
};
T_Qor_Status Qor_ImPagerMessageCreate(T_Qor_ImKindData* phData);  // kind 0, pager table
T_Qor_Status Qor_ImPagerGetMethods(T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImPagerAddPart(T_Qor_ImKindData hData, T_Qor_HString hContentType,
                                T_Qor_HString hContent);
T_Qor_Status Qor_ImPagerSetParts(T_Qor_ImKindData hData, T_Qor_Vector hParts);
T_Qor_Status Qor_ImPagerClearParts(T_Qor_ImKindData hData);
// Every body of a received request: recipient lists, IMDN and end-user
// confirmation documents into their records, the rest as parts.
T_Qor_Status Qor_ImPagerReadBodies(T_Qor_HSipMessage hSipMessage, T_Qor_ImMessage hMessage);
T_Qor_Status Qor_ImPartCreate(T_Qor_HString hContentType, T_Qor_HString hContent,
                              T_Qor_ImPart** ppPart);
T_Qor_Status Qor_ImPartClone(const T_Qor_ImPart* pPart, T_Qor_ImPart** ppCopy);
void Qor_ImPartDestroy(T_Qor_ImPart** ppPart);

// ---- PoC alert kind (3) -----------------------------------------------------------
T_Qor_Status Qor_ImAlertMessageCreate(T_Qor_ImKindData* phData);  // empty note

// ---- Recipients ---------------------------------------------------------------------
enum e_Qor_ImRecipientKind : T_Qor_Int32 {
  e_Qor_ImRecipientKind_To = 0,
  e_Qor_ImRecipientKind_Cc = 1,
  e_Qor_ImRecipientKind_Bcc = 2,
};
struct T_Qor_ImRecipient {
  T_Qor_Contact m_hContact;  // own reference
  T_Qor_Int32 m_eKind;
};
T_Qor_Status Qor_ImRecipientCreate(T_Qor_Int32 eKind, T_Qor_Contact* phContact,
                                   T_Qor_ImRecipient** ppRecipient);
T_Qor_Status Qor_ImRecipientClone(const T_Qor_ImRecipient* pRecipient,
                                  T_Qor_ImRecipient** ppCopy);
void Qor_ImRecipientDestroy(T_Qor_ImRecipient** ppRecipient);
T_Qor_Status Qor_ImMessageGetRecipients(T_Qor_ImMessage hMessage,
                                        T_Qor_Vector* phRecipients);  // lent, null when none
T_Qor_Status Qor_ImMessageAddRecipientUri(T_Qor_ImMessage hMessage, T_Qor_HString hUri,
                                          T_Qor_Int32 eKind);
// A received resource-lists document (RFC 4826, with capacity or RFC 5366
// copy control) appended to the recipients; an unreadable entry is skipped
// and the rest read. 10 when all was read, 31 (or the XML reader's
// failure) when something was skipped or the document was not well-formed.
T_Qor_Status Qor_ImMessageReadRecipientList(T_Qor_ImMessage hMessage, const void* pText,
                                            T_Qor_UInt16 usLength);

// ---- Resource-lists documents and bodies -------------------------------------------
// The object a group-chat rejoin hands over to give the dialog's Replaces value.
struct T_Qor_ImReplacesSource {
  T_Qor_Status (*m_fpGetReplaces)(T_Qor_ImReplacesSource* pSelf, T_Qor_UInt32 uiUnused,
                                  T_Qor_HString* phValue);
};
struct T_Qor_UriList {
  T_Qor_HString* m_phUris;
  T_Qor_UInt16 m_usCount;
};
T_Qor_Status Qor_ResourceListWriteCapacity(T_Qor_Vector hRecipients, T_Qor_HString* phXml);
// bRejoin: the first URI names the existing dialog (replaced through pCall).
T_Qor_Status Qor_ResourceListWriteCopyControl(T_Qor_Bool bRejoin, T_Qor_ImReplacesSource* pCall,
                                              const T_Qor_UriList* pUris, T_Qor_HString* phXml);
// The controller's plain list of URI strings.
T_Qor_Status Qor_MessagingControllerWriteRecipientList(T_Qor_Vector hUris, T_Qor_HString* phXml);
T_Qor_Status Qor_ResourceListCreateCapacityBody(T_Qor_Vector hRecipients, T_Qor_HSipBody* phBody);
T_Qor_Status Qor_ResourceListCreateCopyControlBody(T_Qor_Bool bRejoin,
                                                   T_Qor_ImReplacesSource* pCall,
                                                   const T_Qor_UriList* pUris,
                                                   T_Qor_HSipBody* phBody);

// ---- IMDN (RFC 5438) ---------------------------------------------------------------------
enum e_Qor_ImdnDisposition : T_Qor_Int32 {
  e_Qor_ImdnDisposition_Delivery = 1,
  e_Qor_ImdnDisposition_Processing = 2,
  e_Qor_ImdnDisposition_None = 3,
  e_Qor_ImdnDisposition_Read = 4,  // display notification
};
enum e_Qor_ImdnStatus : T_Qor_Int32 {
  e_Qor_ImdnStatus_Delivered = 0,
  e_Qor_ImdnStatus_Failed = 1,
  e_Qor_ImdnStatus_Processed = 2,
  e_Qor_ImdnStatus_Stored = 3,
  e_Qor_ImdnStatus_Forbidden = 4,
  e_Qor_ImdnStatus_Error = 5,
  e_Qor_ImdnStatus_Displayed = 6,
  e_Qor_ImdnStatus_None = 7,
};
// The report record of a received message that asks for notifications, or
// of a received report: the reported message's id and the two parties.
T_Qor_Status Qor_ImdnCreateReport(T_Qor_ImMessage hMessage, T_Qor_HString hMessageId,
                                  T_Qor_Contact hRecipient, T_Qor_Contact hOriginator);
T_Qor_Status Qor_ImdnWriteXml(T_Qor_ImMessage hMessage, T_Qor_Int32 eDisposition,
                              T_Qor_Int32 eStatus, T_Qor_HString* phXml);
// Reads either notification form into the report record (made when absent);
// 27 from 65535 bytes; 10 when all was read, else the fault, what was read kept.
T_Qor_Status Qor_ImdnParseXml(T_Qor_ImMessage hMessage, const void* pBytes, T_Qor_UInt16 usLength);
T_Qor_Status Qor_ImdnAddRequestHeaders(T_Qor_HSipMessage hSipMessage, T_Qor_HString hMessageId,
                                       T_Qor_Bool bReport);
T_Qor_Status Qor_ImMessageGetImdnDisposition(T_Qor_ImMessage hMessage, T_Qor_Int32* piDisposition);
T_Qor_Status Qor_ImMessageGetImdnStatus(T_Qor_ImMessage hMessage, T_Qor_Int32* piStatus);
T_Qor_Status Qor_ImMessageGetImdnNote(T_Qor_ImMessage hMessage, T_Qor_HString* phNote);
T_Qor_Status Qor_ImMessageGetImdnRecipientUri(T_Qor_ImMessage hMessage, T_Qor_HString* phUri);
T_Qor_Status Qor_ImMessageGetImdnDateTime(T_Qor_ImMessage hMessage, T_Qor_HString* phText);
T_Qor_Status Qor_ImMessageGetImdnMessageId(T_Qor_ImMessage hMessage, T_Qor_HString* phId);
// An IMDN document on its own, as a chat session sends and reads it: every
// text a core string of the document's (null when absent).
struct T_Qor_ImdnDocument {
  T_Qor_HString hMessageId;
  T_Qor_HString hDateTime;
  T_Qor_HString hRecipientUri;
  T_Qor_HString hNote;
  T_Qor_Int32 eDisposition;  // e_Qor_ImdnDisposition; None when unread
  T_Qor_Int32 eStatus;       // e_Qor_ImdnStatus; None when unread
};
// RFC 5438's form, the recipient URI written as both recipient and original
// recipient; 18 without a message id.
T_Qor_Status Qor_ImdnDocumentWrite(const T_Qor_ImdnDocument* pDocument, T_Qor_HString* phXml);
// Either form, as Qor_ImdnParseXml reads it; what was read stays on a fault.
T_Qor_Status Qor_ImdnDocumentParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                   T_Qor_ImdnDocument* pDocument);
void Qor_ImdnDocumentClear(T_Qor_ImdnDocument* pDocument);
// The notification type of an IMDN inside CPIM (RFC 5438 §7).
constexpr const char* kQorImdnContentType = "message/imdn+xml";
// What a received page-mode message may hold for the application to show
// it: the Accept of our refusal of one that holds nothing of these.
constexpr const char* kQorImShownTypes = "text/plain, message/cpim, message/imdn+xml";

// ---- End-user confirmation requests (kind 6) ------------------------------------------
T_Qor_Status Qor_EucrParseXml(T_Qor_ImMessage hMessage, const void* pBytes, T_Qor_UInt16 usLength);
// Subject and text as UTF-8 in Qor_Alloc buffers the caller frees with Qor_Free.
T_Qor_Status Qor_ImMessageGetEndUserConfirmationRequest(T_Qor_ImMessage hMessage,
                                                        char** ppszSubject, char** ppszText);

#endif
