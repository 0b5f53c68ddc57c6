// The contents of an IM session that this component writes and reads.
//
// CPIM (RFC 3862): chat content travels in a message/CPIM envelope with
// the sender and the recipient as name-addrs, and may carry its DateTime
// and the IMDN fields (RFC 5438). The writer refuses a
// header value carrying CR, LF or another control character (29), so that
// no value can add a header of its own. The reader takes that form and the
// older one that starts with a "Content-type: Message/CPIM" line; it reads
// by length and keeps the inner body byte for byte.
//
// Is-composing (RFC 3994): the remote party's documents move a one-to-one
// chat's composing state between idle and active; an active state falls
// back to idle when its refresh period passes without a new "active".
#ifndef QOR_IM_SESSION_H
#define QOR_IM_SESSION_H

#include <string>
#include <string_view>

#include "qor_msrp.h"
#include "qor_session_media.h"

// ---- CPIM ------------------------------------------------------------------
// What an envelope carries besides its parties; each may be null (left out).
// The IMDN fields (RFC 5438) go under the "imdn" name space, which the
// envelope then declares ("NS: imdn <urn:ietf:params:imdn>").
struct T_Qor_ImCpimFields {
  T_Qor_HString hDateTime;            // RFC 3339, e.g. from Qor_ImCpimDateTimeNow
  T_Qor_HString hImdnMessageId;       // imdn.Message-ID
  T_Qor_HString hDisposition;         // imdn.Disposition-Notification
  T_Qor_HString hContentDisposition;  // the inner Content-Disposition ("notification")
};
// Wraps the content's body and type in place: afterwards its type is
// "message/CPIM" and its body the envelope. On failure the content is unchanged.
T_Qor_Status Qor_ImCpimWrap(T_Qor_HString hFrom, T_Qor_HString hTo, T_Qor_MsrpContent* pContent);
T_Qor_Status Qor_ImCpimWrapFields(T_Qor_HString hFrom, T_Qor_HString hTo,
                                  const T_Qor_ImCpimFields* pFields, T_Qor_MsrpContent* pContent);
// The time now in UTC as CPIM's DateTime writes it ("2024-05-01T10:20:30Z").
T_Qor_Status Qor_ImCpimDateTimeNow(T_Qor_HString* phText);

struct T_Ims_CpimResult {
  T_Qor_HString hFrom;         // the sender's URI, without angle brackets
  T_Qor_HString hTo;           // the first recipient's URI, null when none
  T_Qor_HString hContentType;  // the inner content type
  T_Qor_UInt8* pBody;          // the inner body (Qor_Alloc'd), null when empty
  T_Qor_UInt32 uiBodyLength;
  // Null when absent. The IMDN ones are read under whatever prefix the
  // envelope's NS header gives urn:ietf:params:imdn.
  T_Qor_HString hDateTime;
  T_Qor_HString hImdnMessageId;
  T_Qor_HString hDisposition;
  T_Qor_HString hContentDisposition;
};
// Reads an envelope; 29 for one that is not (no header section, no inner
// content type, a header line without CR LF); 12 for null arguments.
T_Qor_Status Ims_CpimParse(const void* pBytes, T_Qor_UInt32 uiLength, T_Ims_CpimResult* pResult);
void Ims_CpimResultClear(T_Ims_CpimResult* pResult);

// What an imdn.Disposition-Notification value asks for (RFC 5438 §6.2):
// e_Qor_ImdnAsk bits, names in any case, unknown ones passed over.
enum e_Qor_ImdnAsk : T_Qor_UInt32 {
  e_Qor_ImdnAsk_PositiveDelivery = 1,
  e_Qor_ImdnAsk_NegativeDelivery = 2,
  e_Qor_ImdnAsk_Display = 4,
  e_Qor_ImdnAsk_Processing = 8,
};
T_Qor_UInt32 Qor_ImdnAskParse(T_Qor_HString hValue);
// The value that asks for the bits given ("positive-delivery, display").
std::string Qor_ImdnAskText(T_Qor_UInt32 uiAsk);

// ---- Text bodies -----------------------------------------------------------------
// A content type's media type: "type/subtype" in lower case, without
// parameters or the blanks around it.
std::string Qor_ImMediaType(std::string_view contentType);
// One of its parameters by name (any case), unquoted; empty when absent.
std::string Qor_ImContentTypeParameter(std::string_view contentType, std::string_view name);
// A text body as UTF-8 by the charset its type declares (none: UTF-8), up
// to its first NUL; a byte sequence the charset does not allow becomes
// U+FFFD. 46 for a charset we cannot read.
T_Qor_Status Qor_ImTextToUtf8(std::string_view contentType, const void* pBytes,
                              T_Qor_UInt32 uiLength, std::string* pUtf8);

// ---- Offered message media ------------------------------------------------------
enum e_Qor_ImSessionKind : T_Qor_Int32 {
  e_Qor_ImSessionKind_Chat = 0,
  e_Qor_ImSessionKind_FileTransfer = 1,
  e_Qor_ImSessionKind_LargeMessageList = 2,
  e_Qor_ImSessionKind_LargeMessage = 3,
  e_Qor_ImSessionKind_ImageShare = 4,
  e_Qor_ImSessionKind_GroupChat = 5,
  e_Qor_ImSessionKind_FocusGroupChat = 6,
};
// What the INVITE and the line add to the offered medium's description.
struct T_Qor_ImOfferContext {
  T_Qor_HString hAcceptContact;    // the received Accept-Contact; may be null
  T_Qor_HString hContact;          // the received Contact; may be null
  T_Qor_HString hLineFeatureTags;  // what the line registers in its Contact; may be null
  T_Qor_Bool bImageShareOpen;      // an image share runs already
};
// The kind of IM session an offered message medium asks for: 32 for one we
// refuse (received only by the peer, MSRP over TLS, which this stack does
// not carry, an application reference the line does not register, no
// direction at all), 11 for a second image share.
T_Qor_Status Qor_ImSessionClassifyOffer(const T_Qor_MediaDescription* pDescription,
                                        const T_Qor_ImOfferContext* pContext, T_Qor_Int32* peKind);
// Whether a received Contact value says its party is a conference focus:
// it carries the "isfocus" parameter (RFC 4579), its name in any case.
bool Qor_ImContactIsFocus(std::string_view contact);
// Our a=setup in an answer to the peer's (null: ours stays as it was).
const char* Qor_ImSessionAnswerSetup(T_Qor_HString hRemoteSetup);
// Who opens the TCP connection (1 we do, 0 we listen); 11 for a pair that
// leaves both sides listening or both connecting. Without a value the
// offerer connects.
T_Qor_Status Qor_ImSessionResolveSetupRole(T_Qor_HString hLocalSetup, T_Qor_HString hRemoteSetup,
                                           T_Qor_Bool bIncoming, T_Qor_Int32* piRole);
// The peer's path with its one hop's authority taken from the SDP connection
// address and port; a path through relays, or not an msrp: URL, stays.
T_Qor_Status Qor_ImSessionFixRemotePath(T_Qor_HString hPath, T_Qor_HString hAddress,
                                        T_Qor_UInt16 usPort, T_Qor_HString* phFixed);
// A URI's scheme: 1 "sip:", 2 "sips:", 3 "tel:", 0 any other or none.
T_Qor_UInt32 Qor_ImUriScheme(T_Qor_HString hUri);
// The target URI of a request to a remote party: sip:, sips: and tel: URIs
// as they are, a bare number as a tel: URI with its "+"; 22 another scheme.
T_Qor_Status Qor_ImSessionTargetUri(T_Qor_HString hRemote, T_Qor_HString* phTarget);

// ---- Is-composing --------------------------------------------------------------
enum e_Qor_ImComposing : T_Qor_Int32 {
  e_Qor_ImComposing_None = 0,
  e_Qor_ImComposing_Idle = 1,
  e_Qor_ImComposing_Active = 2,
};
constexpr T_Qor_Int32 kQorImComposingTextPlain = 25;  // content type code of "text/plain"
constexpr T_Qor_UInt32 kQorImComposingDefaultRefreshS = 120;
constexpr T_Qor_UInt32 kQorImComposingMaxRefreshS = 3600;

struct T_Qor_ImComposingInfo {
  T_Qor_Int32 eState;         // e_Qor_ImComposing; None when the document named none
  T_Qor_Int32 iContentType;   // kQorImComposingTextPlain, or -1
  T_Qor_UInt32 uiRefreshS;    // 1 to 3600; 120 when absent or 0
  T_Qor_HString hLastActive;  // null when absent
};
// Reads a document; 11 (with the info cleared) when it is not well formed.
T_Qor_Status Qor_ImComposingParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                  T_Qor_ImComposingInfo* pInfo);
void Qor_ImComposingInfoClear(T_Qor_ImComposingInfo* pInfo);

// What one event does to the remote composing state: whether the listeners
// hear a change, and what becomes of the refresh time-out.
enum e_Qor_ImComposingTimer : T_Qor_Int32 {
  e_Qor_ImComposingTimer_Keep = 0,
  e_Qor_ImComposingTimer_Stop = 1,
  e_Qor_ImComposingTimer_Start = 2,  // (again) with uiTimeoutMs
};
struct T_Qor_ImComposingStep {
  T_Qor_Bool bNotify;
  T_Qor_Int32 eNewState;
  T_Qor_Int32 eTimer;
  T_Qor_UInt32 uiTimeoutMs;
};
// A received document (null: a message of another type, or the time-out).
T_Qor_Status Qor_ImComposingApply(T_Qor_Int32 eState, const T_Qor_ImComposingInfo* pInfo,
                                  T_Qor_ImComposingStep* pStep);

#endif
