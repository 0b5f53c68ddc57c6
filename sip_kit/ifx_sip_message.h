// The kit's SIP messages: wire parsing and writing on libosip2, the start
// line, the raw body, header instances by kit header id (0-70) and 1-based
// occurrence, headers by name, and typed readers for the fields the core
// uses. Every operation answers 0 for success and -1 for failure unless its
// line says otherwise. Texts handed out stay valid until the message changes
// or is released; header instances until their header is removed or replaced.
#ifndef IFX_SIP_MESSAGE_H
#define IFX_SIP_MESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>

typedef struct x_IFX_SIP_Message x_IFX_SIP_Message;
typedef struct x_IFX_SIP_Address x_IFX_SIP_Address;

constexpr uint32_t IFX_SIP_MAX_MESSAGE = 65535;  // larger messages are refused, never cut
// A message of more header lines is refused too: the parser's time grows
// with the square of their number, and a datagram of ten thousand short
// lines would hold the SIP thread for a tenth of a second. Real messages
// stay far below.
constexpr uint32_t IFX_SIP_MOST_HEADER_LINES = 512;

// Kit header ids. Ids not named here are the other rows of the header
// table (Accept 0 ... WWW-Authenticate 36); 63 is a header kept by name.
enum e_IFX_SIP_HeaderId : int32_t {
  IFX_SIP_HDR_ACCEPT = 0,
  IFX_SIP_HDR_AUTHENTICATION_INFO = 5,
  IFX_SIP_HDR_AUTHORIZATION = 6,
  IFX_SIP_HDR_CONTACT = 8,
  IFX_SIP_HDR_CONTENT_TYPE = 12,
  IFX_SIP_HDR_DATE = 13,
  IFX_SIP_HDR_EXPIRES = 15,
  IFX_SIP_HDR_MIME_VERSION = 17,
  IFX_SIP_HDR_PROXY_AUTHENTICATE = 21,
  IFX_SIP_HDR_PROXY_AUTHORIZATION = 22,
  IFX_SIP_HDR_RECORD_ROUTE = 24,
  IFX_SIP_HDR_REQUIRE = 26,
  IFX_SIP_HDR_ROUTE = 28,
  IFX_SIP_HDR_SUPPORTED = 31,
  IFX_SIP_HDR_USER_AGENT = 34,
  IFX_SIP_HDR_WWW_AUTHENTICATE = 36,
  IFX_SIP_HDR_EVENT = 39,
  IFX_SIP_HDR_DIVERSION = 43,
  IFX_SIP_HDR_RACK = 44,
  IFX_SIP_HDR_RSEQ = 45,
  IFX_SIP_HDR_P_ASSERTED_IDENTITY = 47,
  IFX_SIP_HDR_SESSION_EXPIRES = 59,
  IFX_SIP_HDR_MIN_SE = 60,
  IFX_SIP_HDR_GENERIC = 63,
  IFX_SIP_HDR_CALL_ID = 64,
  IFX_SIP_HDR_CONTENT_LENGTH = 65,
  IFX_SIP_HDR_CSEQ = 66,
  IFX_SIP_HDR_FROM = 67,
  IFX_SIP_HDR_MAX_FORWARDS = 68,
  IFX_SIP_HDR_TO = 69,
  IFX_SIP_HDR_VIA = 70,
  IFX_SIP_HDR_COUNT = 71,
};

// Kit method numbers; names compare without regard to case.
enum e_IFX_SIP_Method : uint8_t {
  IFX_SIP_METHOD_NONE = 0,
  IFX_SIP_INVITE = 1,
  IFX_SIP_ACK,
  IFX_SIP_BYE,
  IFX_SIP_CANCEL,
  IFX_SIP_PRACK,
  IFX_SIP_UPDATE,
  IFX_SIP_INFO,
  IFX_SIP_OPTIONS,
  IFX_SIP_REFER,
  IFX_SIP_SUBSCRIBE,
  IFX_SIP_NOTIFY,
  IFX_SIP_MESSAGE,
  IFX_SIP_PUBLISH,
  IFX_SIP_REGISTER,
  IFX_SIP_METHOD_OTHER = 15,
};

enum e_IFX_SIP_MsgKind : uint8_t {
  IFX_SIP_MSG_EMPTY = 0,
  IFX_SIP_MSG_REQUEST = 1,
  IFX_SIP_MSG_RESPONSE = 2
};

// Session-Expires refresher codes.
enum e_IFX_SIP_Refresher : uint8_t {
  IFX_SIP_REFRESHER_NONE = 0,
  IFX_SIP_REFRESHER_UAC = 1,
  IFX_SIP_REFRESHER_UAS = 2
};

// One header instance of a message: its kit header id (63 for a header kept
// by name), the kit's record of it and its message. Filled only by the
// operations below.
struct x_IFX_SIP_Header {
  int32_t iId;
  void* pItem;
  x_IFX_SIP_Message* pMsg;
};

// Digest challenge (WWW-/Proxy-Authenticate), credentials (Authorization,
// Proxy-Authorization) and Authentication-Info items, values as written
// (quotes kept); an empty text is an absent item.
constexpr uint32_t IFX_SIP_DIGEST_ITEM_SIZE = 512;
struct x_IFX_SIP_Digest {
  char acScheme[16];  // "Digest"
  char acUsername[IFX_SIP_DIGEST_ITEM_SIZE], acRealm[IFX_SIP_DIGEST_ITEM_SIZE];
  char acNonce[IFX_SIP_DIGEST_ITEM_SIZE], acUri[IFX_SIP_DIGEST_ITEM_SIZE];
  char acResponse[IFX_SIP_DIGEST_ITEM_SIZE], acAlgorithm[IFX_SIP_DIGEST_ITEM_SIZE];
  char acCnonce[IFX_SIP_DIGEST_ITEM_SIZE], acOpaque[IFX_SIP_DIGEST_ITEM_SIZE];
  char acQop[IFX_SIP_DIGEST_ITEM_SIZE], acNc[IFX_SIP_DIGEST_ITEM_SIZE];
  char acDomain[IFX_SIP_DIGEST_ITEM_SIZE], acStale[IFX_SIP_DIGEST_ITEM_SIZE];
  char acNextnonce[IFX_SIP_DIGEST_ITEM_SIZE], acRspauth[IFX_SIP_DIGEST_ITEM_SIZE];
  char acAuts[IFX_SIP_DIGEST_ITEM_SIZE];
};

// Via fields: "SIP/2.0/UDP host:port"; port 0 when absent.
struct x_IFX_SIP_Via {
  char acProtocol[16], acVersion[16], acTransport[16], acHost[256];
  uint16_t usPort;
};

// Messages
int IFX_SIP_MsgAlloc(x_IFX_SIP_Message** ppMsg);     // new empty message
void IFX_SIP_MsgRelease(x_IFX_SIP_Message** ppMsg);  // frees, nulls
int IFX_SIP_MsgCopy(const x_IFX_SIP_Message* pMsg,
                    x_IFX_SIP_Message** ppCopy);  // independent deep copy
int IFX_SIP_MsgDecode(x_IFX_SIP_Message* pMsg, const char* pBuf,
                      uint32_t uiLen);  // wire bytes into an empty message;
                                        // no Content-Length: body to the end
// After a refused decode: 400 (513 for more header lines than the bound),
// or 505 for a version other than SIP/2.0, when the bytes are a request (not
// ACK) whose answer can be routed; the message then holds the request line,
// its Vias and those of From, To, Call-ID and CSeq that read soundly. -1
// when nothing can be answered (those lines alone past the bound too).
// psReason (may be null) receives the reason phrase naming the fault, or
// "" when it was not found.
int IFX_SIP_MsgDecodeRefused(x_IFX_SIP_Message* pMsg, const char* pBuf, uint32_t uiLen,
                             std::string* psReason = nullptr);
// The same for the first bytes of a message over IFX_SIP_MAX_MESSAGE: its
// whole header lines among them are read (the line cut at the end is
// not); 513 when they make an answerable request, 505 for another
// version, -1 otherwise.
int IFX_SIP_MsgDecodeTooLarge(x_IFX_SIP_Message* pMsg, const char* pHead, uint32_t uiLen);
int IFX_SIP_MsgEncode(x_IFX_SIP_Message* pMsg, char* pBuf, uint32_t uiSize,
                      uint32_t* puiLen);  // wire bytes, NUL added

// Start line
uint8_t IFX_SIP_MsgGetKind(const x_IFX_SIP_Message* pMsg);          // e_IFX_SIP_MsgKind
uint8_t IFX_SIP_MethodNumber(const char* pcName);                   // e_IFX_SIP_Method, 0 for null
const char* IFX_SIP_MsgGetMethod(const x_IFX_SIP_Message* pMsg);    // null for a response
uint8_t IFX_SIP_MsgGetMethodNumber(const x_IFX_SIP_Message* pMsg);  // e_IFX_SIP_Method
// An INVITE outside any dialog (its To has no tag): the set-up of a new call.
bool IFX_SIP_MsgOpensCall(const x_IFX_SIP_Message* pMsg);
int IFX_SIP_MsgGetStatusCode(const x_IFX_SIP_Message* pMsg);        // 0 for a request
const char* IFX_SIP_MsgGetReasonPhrase(const x_IFX_SIP_Message* pMsg);  // null when none
int IFX_SIP_MsgGetRequestUri(const x_IFX_SIP_Message* pMsg, char* pcBuf,
                             uint32_t uiSize);  // URI text
uint32_t IFX_SIP_MsgRequestUriSize(const x_IFX_SIP_Message* pMsg);  // NUL included; 0 when none
int IFX_SIP_MsgSetMethod(x_IFX_SIP_Message* pMsg, const char* pcMethod);
int IFX_SIP_MsgSetRequestUri(x_IFX_SIP_Message* pMsg, const char* pcUri);
int IFX_SIP_MsgSetStatusCode(x_IFX_SIP_Message* pMsg, int iCode);  // 100..699
int IFX_SIP_MsgSetReasonPhrase(x_IFX_SIP_Message* pMsg, const char* pcReason);

// Body, raw bytes (a multipart body stays whole)
const char* IFX_SIP_MsgGetBody(const x_IFX_SIP_Message* pMsg,
                               uint32_t* puiLen);  // bytes + NUL, null when none
int IFX_SIP_MsgSetBody(x_IFX_SIP_Message* pMsg, const char* pData,
                       uint32_t uiLen);  // copies; len 0 removes

// Content codings (RFC 3261 20.12): the ones we undo, as Accept-Encoding
// lists them, and the outcome of undoing them, as the status a request
// that cannot be read is answered with.
constexpr const char* IFX_SIP_ACCEPTED_CODINGS = "gzip,deflate,identity";
enum e_IFX_SIP_Coding : int {
  IFX_SIP_CODING_OK = 0,
  IFX_SIP_CODING_CORRUPT = 400,    // the stream is broken or stops short
  IFX_SIP_CODING_TOO_LARGE = 413,  // decoded, it would pass IFX_SIP_MAX_MESSAGE
  IFX_SIP_CODING_UNKNOWN = 415,    // a coding we do not undo
};
// One coding of `in` undone into *psOut, at most uiCap bytes of it.
int IFX_SIP_ContentDecode(std::string_view coding, std::string_view in, uint32_t uiCap,
                          std::string* psOut);
// Accept-Encoding with every coding we undo, one instance each.
int IFX_SIP_AddAcceptedCodings(x_IFX_SIP_Message* pMsg);
// Undoes every Content-Encoding of the body and drops the header; on a
// failure the message is left as it came.
int IFX_SIP_MsgDecodeContent(x_IFX_SIP_Message* pMsg);

// Header instances by kit id and 1-based occurrence
uint32_t IFX_SIP_HeaderCount(const x_IFX_SIP_Message* pMsg, int32_t iId);  // occurrences held
int IFX_SIP_GetHeader(const x_IFX_SIP_Message* pMsg, int32_t iId, uint32_t uiOccurrence,
                      x_IFX_SIP_Header* pHdr);
int IFX_SIP_AddHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const char* pcValue,
                      x_IFX_SIP_Header* pHdr);  // one instance, one element
int IFX_SIP_RemoveHeader(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Header* pHdr);
const char* IFX_SIP_HeaderName(int32_t iId);         // canonical name, null for 63
int32_t IFX_SIP_HeaderIdByName(const char* pcName);  // full or compact name, 63 if none

// Headers by name (names compare without regard to case; a name the kit
// knows as one of its ids is served as that id)
int IFX_SIP_GetHeaderByName(const x_IFX_SIP_Message* pMsg, const char* pcName,
                            uint32_t uiOccurrence, x_IFX_SIP_Header* pHdr);
int IFX_SIP_AddHeaderByName(x_IFX_SIP_Message* pMsg, const char* pcName, const char* pcValue,
                            x_IFX_SIP_Header* pHdr);

// One instance's value: the whole text, its main part (before the first
// ";" outside quotes and angle brackets) and its ";" parameters
int IFX_SIP_HdrGetValue(const x_IFX_SIP_Header* pHdr, char* pcBuf, uint32_t uiSize);
// A reader refuses a buffer too small and never cuts: the size of the whole
// value (NUL included, 0 when unreadable) is enough for every part of it.
uint32_t IFX_SIP_HdrValueSize(const x_IFX_SIP_Header* pHdr);
int IFX_SIP_HdrSetValue(x_IFX_SIP_Header* pHdr, const char* pcValue);  // re-reads the instance
int IFX_SIP_HdrGetMain(const x_IFX_SIP_Header* pHdr, char* pcBuf, uint32_t uiSize);
int IFX_SIP_HdrSetMain(x_IFX_SIP_Header* pHdr, const char* pcMain);  // parameters kept
int IFX_SIP_HdrGetParam(const x_IFX_SIP_Header* pHdr, uint32_t uiIndex, char* pcName,
                        uint32_t uiNameSize, char* pcValue,
                        uint32_t uiValueSize);  // 1-based; value "" when none
int IFX_SIP_HdrFindParam(const x_IFX_SIP_Header* pHdr, const char* pcName, char* pcValue,
                         uint32_t uiSize);
int IFX_SIP_HdrAddParam(x_IFX_SIP_Header* pHdr, const char* pcName,
                        const char* pcValue);  // value may be null

// Typed fields of structured headers
int IFX_SIP_HdrGetAddress(const x_IFX_SIP_Header* pHdr,
                          x_IFX_SIP_Address** ppAddr);  // main part as an address
int IFX_SIP_HdrGetMediaType(const x_IFX_SIP_Header* pHdr, char* pcType, uint32_t uiTypeSize,
                            char* pcSubtype, uint32_t uiSubtypeSize);  // Accept, Content-Type
int IFX_SIP_HdrGetVia(const x_IFX_SIP_Header* pHdr, x_IFX_SIP_Via* pVia);
int IFX_SIP_HdrSetVia(x_IFX_SIP_Header* pHdr, const x_IFX_SIP_Via* pVia);  // parameters kept
int IFX_SIP_HdrGetDigest(const x_IFX_SIP_Header* pHdr, x_IFX_SIP_Digest* pDigest);
int IFX_SIP_HdrSetDigest(x_IFX_SIP_Header* pHdr,
                         const x_IFX_SIP_Digest* pDigest);  // non-empty items

// Readers of the first instance of single-valued headers (-1 when absent or malformed)
int IFX_SIP_GetCSeq(const x_IFX_SIP_Message* pMsg, uint32_t* puiNumber, uint8_t* pucMethod);
int IFX_SIP_GetRSeq(const x_IFX_SIP_Message* pMsg, uint32_t* puiRSeq);
int IFX_SIP_GetRAck(const x_IFX_SIP_Message* pMsg, uint32_t* puiRSeq, uint32_t* puiCSeq,
                    uint8_t* pucMethod);
int IFX_SIP_GetSessionExpires(const x_IFX_SIP_Message* pMsg, uint32_t* puiSeconds,
                              uint8_t* pucRefresher);

// Name-addr / addr-spec (display name kept as written, quotes included)
int IFX_SIP_AddressParse(const char* pcText, x_IFX_SIP_Address** ppAddr);
void IFX_SIP_AddressRelease(x_IFX_SIP_Address** ppAddr);
const char* IFX_SIP_AddressDisplayName(const x_IFX_SIP_Address* pAddr);  // null when none
const char* IFX_SIP_AddressScheme(const x_IFX_SIP_Address* pAddr);       // as written
const char* IFX_SIP_AddressUser(const x_IFX_SIP_Address* pAddr);         // null when none
const char* IFX_SIP_AddressPassword(const x_IFX_SIP_Address* pAddr);
const char* IFX_SIP_AddressHost(const x_IFX_SIP_Address* pAddr);
uint16_t IFX_SIP_AddressPort(const x_IFX_SIP_Address* pAddr);  // 0 when none
int IFX_SIP_AddressUriParam(const x_IFX_SIP_Address* pAddr, uint32_t uiIndex, const char** ppcName,
                            const char** ppcValue);  // 1-based; value may be null
int IFX_SIP_AddressUriHeader(const x_IFX_SIP_Address* pAddr, uint32_t uiIndex, const char** ppcName,
                             const char** ppcValue);
int IFX_SIP_AddressUri(const x_IFX_SIP_Address* pAddr, char* pcBuf,
                       uint32_t uiSize);  // URI text alone
uint32_t IFX_SIP_AddressUriSize(const x_IFX_SIP_Address* pAddr);  // NUL included; 0 when none
int IFX_SIP_AddressText(const x_IFX_SIP_Address* pAddr, char* pcBuf,
                        uint32_t uiSize);  // display<uri> or bare uri

#endif
