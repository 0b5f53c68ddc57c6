// MSRP (RFC 4975) messages as records, and their text form on the wire.
//
// Readers take the received bytes as [pText, pEnd) and never look past pEnd;
// they hand back the cursor after what they read. Writers take a buffer and
// its capacity: they measure first and answer 27 with *puiLength set to the
// size they need when it does not fit (a null buffer with capacity 0 only
// measures). Every text is a core string owned by the record holding it.
#ifndef QOR_MSRP_H
#define QOR_MSRP_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

// ---- Values ----------------------------------------------------------------
enum e_Qor_MsrpReport : T_Qor_Int32 {  // Success-Report, Failure-Report
  e_Qor_MsrpReport_Unreadable = -1,
  e_Qor_MsrpReport_Omit = 0,
  e_Qor_MsrpReport_Yes = 1,
  e_Qor_MsrpReport_No = 2,
  e_Qor_MsrpReport_Partial = 3,
};
enum e_Qor_MsrpMethod : T_Qor_UInt32 {
  e_Qor_MsrpMethod_Send = 0,
  e_Qor_MsrpMethod_Report = 1,
  e_Qor_MsrpMethod_Other = 2,
};
enum e_Qor_MsrpKind : T_Qor_Int32 {  // the first line of a received message
  e_Qor_MsrpKind_Send = 0,
  e_Qor_MsrpKind_Report = 1,
  e_Qor_MsrpKind_Other = 2,
  e_Qor_MsrpKind_Response = 3,
};
constexpr T_Qor_UInt8 kQorMsrpEndLinePending = 255;     // end line not received yet
constexpr T_Qor_UInt32 kQorMsrpMaxPortText = 14;

// ---- Records -----------------------------------------------------------------
struct T_Qor_MsrpHeaderField {  // one name/value pair
  T_Qor_HString hName;
  T_Qor_HString hValue;
};

struct T_Qor_MsrpUrl {       // one hop: msrp[s]://[user@]host[:port]/session;transport
  T_Qor_UInt32 uiScheme;     // 0 "msrp", 1 "msrps"
  T_Qor_HString hUser;       // may be null
  T_Qor_HString hHost;       // an IPv6 reference without its brackets
  T_Qor_Int32 iPort;         // below 1: no port
  T_Qor_HString hSessionId;
  T_Qor_UInt32 uiTransport;  // 1 "tls", 2 "tcp", 0 another
  T_Qor_Vector hParams;      // T_Qor_MsrpHeaderField after the transport; may be null
};

struct T_Qor_MsrpPath {  // a To-Path or From-Path
  T_Qor_Vector hUrls;    // T_Qor_MsrpUrl in wire order, owned
};

struct T_Qor_MsrpByteRange {  // digits; end and total may be "*"
  T_Qor_HString hStart, hEnd, hTotal;
};

struct T_Qor_MsrpStatus {
  T_Qor_UInt32 uiCode;
  T_Qor_HString hText;  // may be null
};

struct T_Qor_MsrpRequestLine {
  T_Qor_HString hTransactionId;
  T_Qor_UInt32 uiMethod;  // e_Qor_MsrpMethod
};

struct T_Qor_MsrpResponseLine {
  T_Qor_HString hTransactionId;
  T_Qor_UInt32 uiStatusCode;
  T_Qor_HString hStatusText;  // may be null
};

struct T_Qor_MsrpHeaders {
  T_Qor_MsrpPath* pToPath;
  T_Qor_MsrpPath* pFromPath;
  T_Qor_HString hMessageId;
  T_Qor_HString hDispositionNotification;
  T_Qor_HString hDateTime;
  T_Qor_Int32 iSuccessReport;  // e_Qor_MsrpReport
  T_Qor_Int32 iFailureReport;
  T_Qor_MsrpByteRange* pByteRange;
  T_Qor_MsrpStatus* pStatus;
  T_Qor_Vector hFields;              // further fields kept with the record, never on the wire
};

struct T_Qor_MsrpEndLine {
  T_Qor_HString hTransactionId;
  T_Qor_UInt8 ucFlag;  // '$', '+', '#' or kQorMsrpEndLinePending
};

struct T_Qor_MsrpContent {  // the body bytes exactly as they travel
  T_Qor_HString hContentType;
  T_Qor_UInt8* pData;
  T_Qor_UInt32 uiLength;
  // Bytes the block at pData holds, kept by the content functions; 0 (the
  // size is uiLength) where pData was set by hand.
  T_Qor_UInt32 uiCapacity;
};

struct T_Qor_MsrpContentInfo {  // the MIME part of a SEND
  T_Qor_HString hContentId;
  T_Qor_HString hContentDescription;
  T_Qor_HString hContentDisposition;
  T_Qor_Vector hContentHeaders;  // further "Content-" fields in wire order
  T_Qor_MsrpContent* pContent;
  T_Qor_UInt8 bLastPiece;
  T_Qor_UInt8 bPieceMode;
  // A received piece's place in its message (0 for the first byte): with
  // piece delivery, pieces that came out of order beyond what is kept in
  // memory reach the owner at their place rather than in order.
  T_Qor_UInt64 uiOffset;
};

struct T_Qor_MsrpMessage {  // one request
  T_Qor_MsrpRequestLine* pRequestLine;
  T_Qor_MsrpHeaders* pHeaders;
  T_Qor_MsrpContentInfo* pContentInfo;  // owned only when bHasContent is 1
  T_Qor_MsrpEndLine* pEndLine;
  T_Qor_UInt8 bHasContent;
};

struct T_Qor_MsrpResponse {
  T_Qor_MsrpResponseLine* pResponseLine;
  T_Qor_MsrpHeaders* pHeaders;
  T_Qor_MsrpEndLine* pEndLine;
};

struct T_Qor_MsrpChunk {  // one SEND of a message with its answer
  T_Qor_MsrpMessage* pMessage;
  T_Qor_MsrpResponse* pResponse;
  T_Qor_UInt32 uiAnswerStatus;  // 200, or what a received request is answered with
  T_Qor_UInt64 uiRangeStart;    // first byte position (1 without Byte-Range)
  T_Qor_UInt32 bHasBody;
  T_Qor_MsrpChunk* pNext;
};

struct T_Qor_MsrpTransfer {  // one message by its Message-ID, sent or received in chunks
  T_Qor_HString hMessageId;
  T_Qor_Int32 iEndFlag;        // '+' more to come, '$' complete, '#' aborted
  T_Qor_Int32 iSuccessReport;  // the modes when the transfer was made
  T_Qor_Int32 iFailureReport;
  T_Qor_MsrpChunk* pChunks;
  // The last of pChunks, kept by a session for its outgoing messages: a
  // file's next piece joins the list without a walk over the hundreds
  // still in flight. Null where no session keeps it.
  T_Qor_MsrpChunk* pLastChunk;
  struct T_Qor_MsrpReport* pReports;
  T_Qor_Int64 iTotalSize;  // -1 while not known
  T_Qor_UInt64 uiBuilt;    // bytes cut into chunks so far
  T_Qor_UInt32 uiLastStatus;
  T_Qor_MsrpTransfer* pNext;
};

struct T_Qor_MsrpReport {
  T_Qor_MsrpMessage* pMessage;
  T_Qor_MsrpReport* pNext;
};

// ---- Creating and releasing --------------------------------------------------
// Creates zero-fill the record; destroys release what it owns and clear the pointer.
T_Qor_Status Qor_MsrpUrlCreate(T_Qor_MsrpUrl** ppUrl);
T_Qor_Status Qor_MsrpUrlDestroy(T_Qor_MsrpUrl** ppUrl);
T_Qor_Status Qor_MsrpUrlCopy(const T_Qor_MsrpUrl* pUrl, T_Qor_MsrpUrl** ppCopy);
T_Qor_Status Qor_MsrpPathCreate(T_Qor_MsrpPath** ppPath);
T_Qor_Status Qor_MsrpPathDestroy(T_Qor_MsrpPath** ppPath);
T_Qor_Status Qor_MsrpHeaderFieldCreate(T_Qor_MsrpHeaderField** ppField);
T_Qor_Status Qor_MsrpHeaderFieldCopy(const T_Qor_MsrpHeaderField* pField,
                                     T_Qor_MsrpHeaderField** ppCopy);
T_Qor_Status Qor_MsrpHeaderFieldDestroy(T_Qor_MsrpHeaderField** ppField);
T_Qor_Status Qor_MsrpHeaderFieldListDestroy(T_Qor_Vector* phVector);  // the fields and the vector
T_Qor_Status Qor_MsrpByteRangeCreate(T_Qor_MsrpByteRange** ppRange);
T_Qor_Status Qor_MsrpByteRangeCopy(const T_Qor_MsrpByteRange* pRange, T_Qor_MsrpByteRange** ppCopy);
T_Qor_Status Qor_MsrpByteRangeDestroy(T_Qor_MsrpByteRange** ppRange);
T_Qor_Status Qor_MsrpStatusCreate(T_Qor_MsrpStatus** ppStatus);
T_Qor_Status Qor_MsrpStatusDestroy(T_Qor_MsrpStatus** ppStatus);
T_Qor_Status Qor_MsrpRequestLineCreate(T_Qor_MsrpMessage* pMessage);  // into pRequestLine
T_Qor_Status Qor_MsrpRequestLineDestroy(T_Qor_MsrpRequestLine** ppLine);
T_Qor_Status Qor_MsrpResponseLineCreate(T_Qor_MsrpResponse* pResponse);  // into pResponseLine
T_Qor_Status Qor_MsrpResponseLineDestroy(T_Qor_MsrpResponseLine** ppLine);
T_Qor_Status Qor_MsrpHeadersCreate(T_Qor_MsrpHeaders** ppHeaders);
T_Qor_Status Qor_MsrpHeadersDestroy(T_Qor_MsrpHeaders** ppHeaders);
T_Qor_Status Qor_MsrpEndLineCreate(T_Qor_MsrpEndLine** ppEndLine);
T_Qor_Status Qor_MsrpEndLineDestroy(T_Qor_MsrpEndLine** ppEndLine);
T_Qor_Status Qor_MsrpContentInfoCreate(T_Qor_MsrpContentInfo** ppInfo);  // with its content record
T_Qor_Status Qor_MsrpContentInfoDestroy(T_Qor_MsrpContentInfo** ppInfo);
T_Qor_Status Qor_MsrpContentSetData(T_Qor_MsrpContent* pContent, const void* pBytes,
                                    T_Qor_UInt32 uiCount);  // replaces the body bytes
T_Qor_Status Qor_MsrpContentAppendData(T_Qor_MsrpContent* pContent, const void* pBytes,
                                       T_Qor_UInt32 uiCount);
T_Qor_Status Qor_MsrpMessageCreate(T_Qor_MsrpMessage** ppField);   // a holder's message field
T_Qor_Status Qor_MsrpMessageRelease(T_Qor_MsrpMessage** ppField);  // content only when owned
T_Qor_Status Qor_MsrpResponseCreate(T_Qor_MsrpResponse** ppResponse);
T_Qor_Status Qor_MsrpResponseDestroy(T_Qor_MsrpResponse** ppResponse);
T_Qor_Status Qor_MsrpChunkCreate(T_Qor_MsrpChunk** ppChunk);  // answers 200 until a fault
T_Qor_Status Qor_MsrpChunkDestroy(T_Qor_MsrpChunk** ppChunk);  // with the chunks after it
T_Qor_Status Qor_MsrpPathCopy(const T_Qor_MsrpPath* pPath, T_Qor_MsrpPath** ppCopy);
T_Qor_Status Qor_MsrpTransferCreate(T_Qor_HString hMessageId, T_Qor_MsrpTransfer** ppTransfer);
T_Qor_Status Qor_MsrpTransferDestroy(T_Qor_MsrpTransfer** ppTransfer);  // the whole list after it
T_Qor_Status Qor_MsrpReportCreate(T_Qor_MsrpReport** ppReport);  // with its message
T_Qor_Status Qor_MsrpReportDestroy(T_Qor_MsrpReport** ppReport);  // the whole list after it

// ---- Text scanning and identifiers ---------------------------------------------
T_Qor_Status Qor_MsrpUtilFindTextInBytes(const void* pBytes, const char* pszPattern,
                                         T_Qor_Int32* piIndex, T_Qor_UInt32 uiLength);  // -1 none
T_Qor_Status Qor_MsrpUtilCountWhitespace(const void* pText, T_Qor_UInt32 uiLength,
                                         T_Qor_UInt32 uiStopAt,
                                         T_Qor_UInt32* puiCount);  // after leading whitespace
T_Qor_Status Qor_MsrpUtilIsAllDigits(const void* pText, T_Qor_UInt32 uiLength,
                                     T_Qor_Bool* pbAllDigits);
T_Qor_Status Qor_MsrpUtilFormatUnsigned(T_Qor_UInt64 uiValue, char* pBuffer,
                                        T_Qor_UInt32* puiLength);  // digits, no NUL; 20 bytes room
// Sets the string to a new identifier: the UTC time in hex, then 96 bits
// from the kernel's random source, so a third party cannot guess a session.
// The session ids of our paths; no transaction id or Message-ID (too long).
T_Qor_Status Qor_MsrpGenerateId(T_Qor_HString hString);
// Sets the string to a new RFC 4975 ident (section 9: ALPHANUM, then
// 3 to 31 further characters) of uiLength letters and digits drawn
// uniformly from the kernel's random source: 16 of them carry 95 bits.
// 22 for a length outside 4..32. Transaction ids and Message-IDs.
constexpr T_Qor_UInt32 kQorMsrpIdentLength = 16;
constexpr T_Qor_UInt32 kQorMsrpMaxIdentLength = 32;
T_Qor_Status Qor_MsrpGenerateIdent(T_Qor_HString hString, T_Qor_UInt32 uiLength);

// ---- URLs and paths --------------------------------------------------------------
// One URL at pText; *pbLast is 1 when the line's CR LF follows it.
T_Qor_Status Qor_MsrpUrlParse(T_Qor_MsrpUrl* pUrl, const char* pText, const char* pEnd,
                              const char** ppNext, T_Qor_Bool* pbLast);
T_Qor_Status Qor_MsrpUrlParseString(T_Qor_HString hText, T_Qor_MsrpUrl* pUrl);  // a whole text
T_Qor_Status Qor_MsrpPathParse(T_Qor_MsrpPath* pPath, const char* pLine, const char* pEnd,
                               const char** ppNext);  // a To-Path or From-Path line
T_Qor_Status Qor_MsrpUrlWrite(const T_Qor_MsrpUrl* pUrl, char* pBuffer, T_Qor_UInt32 uiCapacity,
                              T_Qor_UInt32* puiLength);
T_Qor_Status Qor_MsrpPathHeaderWrite(const T_Qor_MsrpPath* pPath, T_Qor_Bool bFrom, char* pBuffer,
                                     T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);

// ---- Element writers -----------------------------------------------------------
// A new string with the code's reason text ("OK", "Bad Request" ...);
// *phText as it was for a code RFC 4975 does not name.
T_Qor_Status Qor_MsrpStatusText(T_Qor_UInt16 usCode, T_Qor_HString* phText);
T_Qor_Status Qor_MsrpRequestLineWrite(const T_Qor_MsrpRequestLine* pLine, T_Qor_Bool bReport,
                                      char* pBuffer, T_Qor_UInt32 uiCapacity,
                                      T_Qor_UInt32* puiLength);
T_Qor_Status Qor_MsrpResponseLineWrite(const T_Qor_MsrpResponseLine* pLine, char* pBuffer,
                                       T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);
T_Qor_Status Qor_MsrpHeadersWrite(const T_Qor_MsrpHeaders* pHeaders, char* pBuffer,
                                  T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);
// The MIME part with body bytes [uiOffset, uiOffset + uiCount) and the CR LF after them.
T_Qor_Status Qor_MsrpContentHeadersWrite(const T_Qor_MsrpContentInfo* pInfo, T_Qor_UInt32 uiOffset,
                                         T_Qor_UInt32 uiCount, char* pBuffer,
                                         T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);
T_Qor_Status Qor_MsrpEndLineWrite(const T_Qor_MsrpEndLine* pEndLine, char* pBuffer,
                                  T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);
// A whole request (SEND with the body piece, or REPORT) and a whole response.
T_Qor_Status Qor_MsrpRequestWrite(const T_Qor_MsrpMessage* pMessage, T_Qor_UInt32 uiOffset,
                                  T_Qor_UInt32 uiCount, char* pBuffer, T_Qor_UInt32 uiCapacity,
                                  T_Qor_UInt32* puiLength);
T_Qor_Status Qor_MsrpResponseWrite(const T_Qor_MsrpResponse* pResponse, char* pBuffer,
                                   T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);

// ---- Element readers -------------------------------------------------------------
T_Qor_Status Qor_MsrpRequestLineParse(T_Qor_MsrpRequestLine* pLine, const char* pText,
                                      const char* pEnd, T_Qor_UInt32 uiMethod, const char** ppNext);
T_Qor_Status Qor_MsrpResponseLineParse(T_Qor_MsrpResponseLine* pLine, const char* pText,
                                       const char* pEnd, const char** ppNext);
// The header lines up to the MIME part, an empty line or the end line.
// Names in any case; lines of unknown names are skipped. A fault makes a
// given chunk's answer 400.
T_Qor_Status Qor_MsrpHeadersParse(T_Qor_MsrpChunk* pChunk, T_Qor_MsrpHeaders* pHeaders,
                                  const char* pText, const char* pEnd, const char** ppNext);
T_Qor_Status Qor_MsrpStatusCodeParse(const char* pText, T_Qor_MsrpStatus* pStatus);  // 3 chars
T_Qor_Status Qor_MsrpEndLineParse(T_Qor_MsrpEndLine* pEndLine, const char* pText, const char* pEnd,
                                  const char** ppNext);

// ---- Message reader ----------------------------------------------------------------
// The kind of the first line at pText (e_Qor_MsrpKind).
T_Qor_Status Qor_MsrpRequestKind(const char* pText, const char* pEnd, T_Qor_Int32* piKind);
// Position of the CR LF that precedes "-------<id><flag>" CR LF, -1 when absent.
T_Qor_Status Qor_MsrpFindEndLine(const char* pText, const char* pEnd, T_Qor_HString hTransactionId,
                                 T_Qor_Int32* piIndex);
// Reads a SEND (or another method) into the chunk's message. Reading
// faults are not failures: they set the chunk's answer (400 unreadable or
// inconsistent, 413 beyond uiSizeLimit). *ppNext is null while the end line
// has not arrived (bEndLineInBuffer 0).
T_Qor_Status Qor_MsrpSendParse(T_Qor_MsrpChunk* pChunk, const char* pText, const char* pEnd,
                               T_Qor_UInt32 uiMethod, T_Qor_Bool bEndLineInBuffer,
                               T_Qor_UInt64 uiSizeLimit, const char** ppNext);
// Appends a further received buffer to an open chunk's body.
T_Qor_Status Qor_MsrpBodyContinue(T_Qor_MsrpChunk* pChunk, const char* pText, const char* pEnd,
                                  T_Qor_Bool bEndLineInBuffer, T_Qor_UInt64 uiSizeLimit,
                                  const char** ppNext);
T_Qor_Status Qor_MsrpReportParse(T_Qor_MsrpReport* pReport, const char* pText, const char* pEnd,
                                 const char** ppNext);
T_Qor_Status Qor_MsrpResponseParse(T_Qor_MsrpResponse* pResponse, const char* pText,
                                   const char* pEnd, const char** ppNext);

// ---- Sending: Message-IDs and chunks -------------------------------------------------
constexpr T_Qor_UInt32 kQorMsrpChunkSize = 2048;  // body bytes of a chunk in piece mode
// A fresh ident, "%" and the content length: a Message-ID of ours, an
// ident of at most 32 characters whatever the length (its random part
// never under 11 characters, 65 bits).
T_Qor_Status Qor_MsrpMessageIdCreate(T_Qor_UInt64 uiLength, T_Qor_HString* phMessageId);
// Cuts the content (null: an empty message) into SEND chunks appended to
// the transfer, each with its own copy of its body piece, a fresh
// transaction id that does not occur as an end line in it, the paths (a
// null path is left out: a session writes its own into each SEND), the
// Byte-Range and the report modes given. A whole message is one chunk; in
// piece mode (pContent->bPieceMode) chunks of 2048 bytes, and a piece that
// is not the last must be a multiple of 2048 bytes (22 otherwise, nothing built).
T_Qor_Status Qor_MsrpTransferBuildChunks(T_Qor_MsrpTransfer* pTransfer,
                                         const T_Qor_MsrpContentInfo* pContent,
                                         const T_Qor_MsrpPath* pToPath, const T_Qor_MsrpPath* pFromPath,
                                         T_Qor_Int32 iSuccessReport, T_Qor_Int32 iFailureReport);
// The whole SEND of a chunk built above.
T_Qor_Status Qor_MsrpChunkWrite(const T_Qor_MsrpChunk* pChunk, char* pBuffer, T_Qor_UInt32 uiCapacity,
                                T_Qor_UInt32* puiLength);

// ---- Receiving: the body of an incoming message as a contiguous prefix -------------------
// Pieces arrive by their Byte-Range start, in any order and maybe twice.
// Only bytes that follow what came before without a gap are handed on;
// pieces behind a gap wait, at most kQorMsrpMaxWaiting bytes of them (45
// beyond), and nothing is ever padded. With spilling, pieces beyond that
// window are not refused: they and those waiting are handed on at their
// place (TakePiece), never a byte twice.
constexpr T_Qor_UInt32 kQorMsrpMaxWaiting = 1u << 20;
struct T_Qor_MsrpAssembly;
T_Qor_Status Qor_MsrpAssemblyCreate(T_Qor_MsrpAssembly** ppAssembly);
T_Qor_Status Qor_MsrpAssemblyDestroy(T_Qor_MsrpAssembly** ppAssembly);
T_Qor_Status Qor_MsrpAssemblySetSpill(T_Qor_MsrpAssembly* pAssembly, T_Qor_Bool bOn);
T_Qor_Status Qor_MsrpAssemblyPut(T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64 uiStart, const void* pBytes,
                                 T_Qor_UInt32 uiLength);  // uiStart counts from 1
// The contiguous bytes not handed on yet, moved into *pContent's data.
T_Qor_Status Qor_MsrpAssemblyTake(T_Qor_MsrpAssembly* pAssembly, T_Qor_MsrpContent* pContent);
// The next piece to hand on, spilled ones first, and its offset in the
// message (0 for the first byte); 30 when none waits.
T_Qor_Status Qor_MsrpAssemblyTakePiece(T_Qor_MsrpAssembly* pAssembly, T_Qor_MsrpContent* pContent,
                                       T_Qor_UInt64* puiOffset);
// Bytes ready to take, and whether bytes beyond the run wait or went out at their place.
T_Qor_Status Qor_MsrpAssemblyGetState(const T_Qor_MsrpAssembly* pAssembly, T_Qor_UInt64* puiReady,
                                      T_Qor_Bool* pbGap);

// ---- Receiving: answers -------------------------------------------------------------------
// What a session knows when it answers a received request.
struct T_Qor_MsrpAnswerRules {
  const T_Qor_MsrpPath* pLocalPath;   // ours: its last URL names this session
  const T_Qor_MsrpPath* pRemotePath;  // the peer's as negotiated
  T_Qor_Bool bFirstRequest;           // the connection has carried no request yet
  const T_Qor_HString* phAcceptTypes;  // ours; none accepts nothing
  T_Qor_UInt32 uiAcceptTypeCount;
};
// The status a received request earns: the reader's 400 or 413, else the
// first rule it breaks, in this order: 400 without To-Path, From-Path or
// Message-ID; 481 a To-Path naming another session; 403 a first request
// whose From-Path is not the negotiated one (the connection is then not
// ours to keep); 400 a '+' without Byte-Range; 400 a body without type;
// 501 a method other than SEND; 415 a type we do not accept; 400 report
// modes that differ from the message's first chunk.
T_Qor_Status Qor_MsrpAnswerCode(const T_Qor_MsrpChunk* pChunk, const T_Qor_MsrpTransfer* pTransfer,
                                const T_Qor_MsrpAnswerRules* pRules, T_Qor_UInt32* puiCode);
// RFC 4975 §8.6: the type (parameters aside) equals an entry, or the entry is "*" or "type/*".
T_Qor_Status Qor_MsrpContentTypeAccepted(const T_Qor_HString* phAcceptTypes, T_Qor_UInt32 uiCount,
                                         T_Qor_HString hContentType, T_Qor_Bool* pbAccepted);
// The response to a received request: To-Path the previous hop (the first
// URL of its From-Path), From-Path our own URL, its Byte-Range copied.
T_Qor_Status Qor_MsrpResponseBuild(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt16 usCode,
                                   const T_Qor_MsrpPath* pLocalPath, T_Qor_MsrpResponse** ppResponse);
// RFC 4975 §7.1.2: a REPORT is due when a message ended as its sender asked
// to hear of: success with Success-Report yes, failure unless Failure-Report no.
T_Qor_Status Qor_MsrpReportRequired(const T_Qor_MsrpTransfer* pTransfer, T_Qor_UInt32 uiStatus,
                                    T_Qor_Bool* pbDue);
// The REPORT on a received message (RFC 4975 section 7.1.2): To-Path the
// request's From-Path, From-Path our own, its Message-ID, Byte-Range
// 1-uiReceived/total, "Status: 000 <code> <reason>", and the flag '$' on
// the end line, as a REPORT is never chunked, whether the message it tells
// of ended whole or interrupted.
T_Qor_Status Qor_MsrpReportBuild(const T_Qor_MsrpMessage* pRequest, const T_Qor_MsrpTransfer* pTransfer,
                                 T_Qor_UInt32 uiStatus, T_Qor_UInt64 uiReceived,
                                 const T_Qor_MsrpPath* pLocalPath, T_Qor_MsrpReport** ppReport);

// ---- Traffic log ("msrp.txt") ---------------------------------------------------------------
enum e_Qor_MsrpLogDirection : T_Qor_Int32 {
  e_Qor_MsrpLogDirection_ToTcp = 0,
  e_Qor_MsrpLogDirection_FromTcp = 1,
  e_Qor_MsrpLogDirection_ToApp = 2,
  e_Qor_MsrpLogDirection_FromApp = 3,
};
struct T_Qor_MsrpLog;
// Opens the log for appending, created readable by its owner alone; bEmpty empties it first.
T_Qor_Status Qor_MsrpLogOpen(T_Qor_HString hPath, T_Qor_Bool bEmpty, T_Qor_MsrpLog** ppLog);
T_Qor_Status Qor_MsrpLogClose(T_Qor_MsrpLog** ppLog);
// One buffer of traffic. A block opens with the direction's label and the
// local time; of a buffer that starts a message only the start line and
// header lines are written, never a body, whichever way it went; a buffer
// continuing a body writes nothing. bEnd closes the block.
T_Qor_Status Qor_MsrpLogWrite(T_Qor_MsrpLog* pLog, T_Qor_Int32 iDirection, const void* pBytes,
                              T_Qor_UInt32 uiLength, T_Qor_Bool bEnd);

// ---- Framing ------------------------------------------------------------------------
// Cuts the received byte stream into messages by their end lines, whatever
// the segments: a message comes whole (bEndLineFound 1) or, when longer
// than kQorMsrpPartSize, in parts (bPartial 1 from the second part on) that
// never hold bytes of its end line. A missing end-line CR LF simply waits
// for the next read. Bytes that begin no message are dropped up to the next
// "MSRP" and counted. A frame that cannot be delimited breaks the stream
// (60, and 60 from then on): a first line without its CR LF within 1024
// bytes, header lines that do not end (empty line or end line) within
// kQorMsrpMaxHeaderBlock bytes, or a body that runs more than a part past
// the length its Byte-Range gives without an end line.
constexpr T_Qor_UInt32 kQorMsrpPartSize = 12450;
constexpr T_Qor_UInt32 kQorMsrpMaxHeaderBlock = 8192;
constexpr T_Qor_UInt64 kQorMsrpMaxFrameBody = 0xFFFFFFFFu;  // a longer promised body is read as unbounded
struct T_Qor_MsrpFramer;
struct T_Qor_MsrpDelivery {
  const char* pBytes;  // valid until the next call on the framer
  T_Qor_UInt32 uiLength;
  T_Qor_Bool bEndLineFound;
  T_Qor_Bool bPartial;
  T_Qor_UInt8 cEndFlag;  // '$', '+' or '#' with the end line
};
T_Qor_Status Qor_MsrpFramerCreate(T_Qor_MsrpFramer** ppFramer);
T_Qor_Status Qor_MsrpFramerDestroy(T_Qor_MsrpFramer** ppFramer);
T_Qor_Status Qor_MsrpFramerPut(T_Qor_MsrpFramer* pFramer, const void* pBytes, T_Qor_UInt32 uiLength);
// Put without a copy: room for up to uiSize bytes (valid until the next
// call on the framer) that a read fills, then the count it put there.
T_Qor_Status Qor_MsrpFramerRoom(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiSize, char** ppRoom);
T_Qor_Status Qor_MsrpFramerCommit(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiCount);
// The next delivery: 10 with one, 30 when the bytes so far complete none,
// 60 once the stream is broken.
T_Qor_Status Qor_MsrpFramerNext(T_Qor_MsrpFramer* pFramer, T_Qor_MsrpDelivery* pDelivery);
// The bytes not framed yet (valid until the next call on the framer) when
// the next of them begins a message, for a reader that frames a message it
// knows the shape of itself; 30 in the midst of one or once broken.
T_Qor_Status Qor_MsrpFramerAtStart(T_Qor_MsrpFramer* pFramer, const char** ppBytes, T_Qor_UInt32* puiLength);
// The first uiLength of those bytes taken as one whole message, framed by
// the caller as Next would have framed it; 14 where AtStart answers 30.
T_Qor_Status Qor_MsrpFramerSkip(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiLength);
// 1 while a frame has begun and not ended (after Next answered 30).
T_Qor_Status Qor_MsrpFramerIsOpen(const T_Qor_MsrpFramer* pFramer, T_Qor_Bool* pbOpen);
T_Qor_Status Qor_MsrpFramerGetDropped(const T_Qor_MsrpFramer* pFramer, T_Qor_UInt64* puiDropped);

// ---- Session events -------------------------------------------------------------------
// The owner's callback record. A null slot is skipped; a Message-ID handed
// to a slot is a copy freed when the slot returns; *pbResult is ignored.
struct T_Qor_MsrpSessionCallbacks {
  void* pUserData;
  void (*m_fpContentReceived)(T_Qor_MsrpContentInfo* pContentInfo, void* pUserData,
                              T_Qor_UInt8* pbResult);  // the owner takes the content over
  void (*m_fpResultReceived)(T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind,
                             void* pUserData);  // kind 0 REPORT, 1 response
  void (*m_fpMessageSent)(T_Qor_Int32 iStatus, T_Qor_HString hMessageId, void* pUserData);
  void (*m_fpTransferAborted)(T_Qor_HString hMessageId, void* pReserved, T_Qor_Int32 iDirection,
                              T_Qor_MsrpContentInfo* pContentInfo, void* pUserData,
                              T_Qor_UInt8* pbResult);  // direction 0 incoming, 1 outgoing
  void (*m_fpConnectionStatus)(T_Qor_Int32 iStatus, void* pUserData);
  void (*m_fpSendProgress)(T_Qor_HString hMessageId, T_Qor_Int32 iOne, T_Qor_UInt32 uiSent,
                           T_Qor_UInt32 uiTotal, void* pUserData);
  // Whether the owner takes a message of this type that begins with these
  // bytes (its first chunk's body); null: every type the session accepts.
  // Asked on the receive thread with the session's lock held, so it takes
  // no lock; a message it does not take is answered 415 (RFC 4975 §7.3).
  T_Qor_Bool (*m_fpContentTaken)(T_Qor_HString hContentType, const T_Qor_UInt8* pBytes,
                                 T_Qor_UInt32 uiLength, void* pUserData);
};
// A session's one listener slot. Content, results, sent and aborted reach
// the owner at once on the raising thread; connection status and progress
// 10 ms later on the timer worker. After Detach nothing reaches the old
// record, a deferred event already posted included.
struct T_Qor_MsrpEvents;
T_Qor_Status Qor_MsrpEventsCreate(T_Qor_MsrpEvents** ppEvents);
T_Qor_Status Qor_MsrpEventsDestroy(T_Qor_MsrpEvents** ppEvents);
T_Qor_Status Qor_MsrpEventsSetCallbacks(T_Qor_MsrpEvents* pEvents,
                                        const T_Qor_MsrpSessionCallbacks* pCallbacks);  // replaces
T_Qor_Status Qor_MsrpEventsDetach(T_Qor_MsrpEvents* pEvents);
void Qor_MsrpEventsNotifyContent(T_Qor_MsrpEvents* pEvents, T_Qor_MsrpContentInfo* pContentInfo);
// The owner's m_fpContentTaken answer (true without one, or without an owner).
bool Qor_MsrpEventsContentTaken(T_Qor_MsrpEvents* pEvents, T_Qor_HString hContentType,
                                const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength);
void Qor_MsrpEventsNotifyResult(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                T_Qor_Int32 iStatus, T_Qor_Int32 iKind);
void Qor_MsrpEventsNotifySent(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId, T_Qor_Int32 iStatus);
void Qor_MsrpEventsNotifyAborted(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                 T_Qor_Int32 iDirection, T_Qor_MsrpContentInfo* pContentInfo);
void Qor_MsrpEventsNotifyConnection(T_Qor_MsrpEvents* pEvents, T_Qor_Int32 iStatus);
void Qor_MsrpEventsNotifyProgress(T_Qor_MsrpEvents* pEvents, T_Qor_HString hMessageId,
                                  T_Qor_UInt32 uiSent, T_Qor_UInt32 uiTotal);

#endif
