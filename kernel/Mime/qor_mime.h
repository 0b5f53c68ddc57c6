// MIME multipart bodies.
//
// Generator: the caller assembles the multipart's own headers (adding a
// multipart Content-Type writes a fresh boundary parameter into the caller's
// value), the parts with their headers and bytes, then builds the body and
// copies the multipart's headers, now carrying the boundary, into its message.
//
// Parser: splits a multipart body, given its bytes and the value of its
// Content-Type header, into parts: each part's header lines as name/value
// strings and the offset and length of its bytes within the body (not
// copied). CRLF or bare LF line ends; folded header lines are unfolded; a
// part that is itself multipart stays one opaque part. Each parse keeps its
// working state to itself, so threads may parse at the same time.
//
// Failures are reported by source position ("CATCH @ <source>").
#ifndef QOR_MIME_H
#define QOR_MIME_H

#include "qor_string.h"
#include "qor_vector.h"

// ---- Generator ----

struct T_Qor_MimeGeneratorHeader {
  T_Qor_HString m_name;  // shared copy of the caller's string
  T_Qor_HString m_value;
};
struct T_Qor_MimeGeneratorBodyRecord {
  T_Qor_Vector m_sHeaders;  // of T_Qor_MimeGeneratorHeader*
  T_Qor_UInt8* m_puiBody;   // private copy, one zero byte after it
  T_Qor_UInt32 iBodySize;
};
struct T_Qor_MultipartMimeRecord {
  T_Qor_Vector m_sMimeGeneratorHeader;  // the multipart's own headers
  T_Qor_Vector m_sMimeGeneratorBody;    // of T_Qor_MimeGeneratorBody, in order
};
typedef T_Qor_MimeGeneratorBodyRecord* T_Qor_MimeGeneratorBody;
typedef T_Qor_MultipartMimeRecord* T_Qor_MultipartMime;

T_Qor_Status Qor_MultipartMimeCreate(T_Qor_MultipartMime* phMime);  // no headers, no parts
// Appends a header (shared copies) to a vector the caller created; a name
// containing "Content-Type" with a value containing "multipart" first gets
// ";  boundary=\"random<n>--O-PPK--SS\"" appended to the caller's value.
T_Qor_Status Qor_MultipartMimeAddHeader(T_Qor_HString hName, T_Qor_HString hValue,
                                        T_Qor_Vector* phHeaders);
T_Qor_Status Qor_MultipartMimeSetHeaders(T_Qor_Vector hHeaders,
                                         T_Qor_MultipartMime* phMime);      // takes it over
T_Qor_Status Qor_MultipartMimeCreateBody(T_Qor_MimeGeneratorBody* phBody);  // an empty part
T_Qor_Status Qor_MultipartMimeBodySetHeaders(T_Qor_Vector hHeaders,
                                             T_Qor_MimeGeneratorBody* phBody);  // takes it over
T_Qor_Status Qor_MultipartMimeBodySetData(const void* pBytes, T_Qor_UInt32 length,
                                          T_Qor_MimeGeneratorBody* phBody);  // copies the bytes
T_Qor_Status Qor_MultipartMimeAddBody(T_Qor_MimeGeneratorBody hBody,
                                      T_Qor_MultipartMime* phMime);          // takes it over
T_Qor_Status Qor_MultipartMimeDestroyBody(T_Qor_MimeGeneratorBody* phBody);  // a part not added
T_Qor_Status Qor_MultipartMimeDestroyHeaders(T_Qor_Vector* phHeaders);  // a vector not handed over
// Serialises the body into a new buffer that the caller frees with Qor_Free;
// hands back the multipart's own headers (still its own). 12 when no
// Content-Type header carries a boundary.
T_Qor_Status Qor_MultipartMimeBuild(T_Qor_MultipartMime hMime, T_Qor_UInt8** ppBuffer,
                                    T_Qor_UInt32* puiLength, T_Qor_Vector* phHeaders);
T_Qor_Status Qor_MultipartMimeGetHeaderAt(T_Qor_Vector hHeaders, T_Qor_UInt32 index,
                                          T_Qor_HString* phName,
                                          T_Qor_HString* phValue);   // shared copies
T_Qor_Status Qor_MultipartMimeDestroy(T_Qor_MultipartMime* phMime);  // everything it owns

// ---- Parser ----

enum e_Qor_MimeError : T_Qor_UInt32 {
  e_Qor_MimeError_None = 0,
  e_Qor_MimeError_MissingInput = 1,  // body, length or Content-Type value missing or empty
  e_Qor_MimeError_Delimiter =
      2,  // delimiter, header end or its line break missing; junk on a delimiter line
  e_Qor_MimeError_Syntax = 4,  // malformed boundary parameter; header line without ":" or value
  e_Qor_MimeError_OutOfMemory = 5,
  e_Qor_MimeError_BoundaryLength = 6,  // boundary not 1 to 70 characters
  e_Qor_MimeError_NoBoundary = 7,      // Content-Type without "boundary"
  e_Qor_MimeError_LineEnd = 8,         // first delimiter followed by neither CRLF nor LF
  e_Qor_MimeError_NoClosing = 9,       // no closing delimiter
  e_Qor_MimeError_Other = 10,
};

struct T_Qor_SParserMain {
  T_Qor_UInt32 m_eError;  // e_Qor_MimeError of the last parse
};
struct T_Qor_SMimeNameValueInfo {
  T_Qor_HString m_name;
  T_Qor_HString m_value;
};
struct T_Qor_SMimePartInfo {
  T_Qor_Vector m_sMimePartInfo;  // of T_Qor_SMimeNameValueInfo*, the header lines in order
  T_Qor_UInt32 m_uiOffset;       // of the part's bytes from the start of the body
  T_Qor_UInt32 m_uiLength;
};
struct T_Qor_SMimeParser {
  T_Qor_Vector m_sMimeInfoVector;  // of T_Qor_SMimePartInfo*, in body order
  T_Qor_UInt32 m_uiBodyLength;
};
// The message's Content-Type header; only the value is read.
struct T_Qor_SMimeHeaderInfo {
  T_Qor_HString m_name;
  T_Qor_HString m_value;
};

T_Qor_Status Qor_MimeParserCreate(T_Qor_SParserMain** phSmimeParser);  // error 0
T_Qor_Status Qor_MimeParserDestroy(T_Qor_SParserMain** phSmimeParser);
T_Qor_Status Qor_MimeParserCreateInfo(T_Qor_SMimeParser** phParserInfo);      // no parts
T_Qor_Status Qor_MimeParserDestroyInfo(T_Qor_SMimeParser** phParserInfo);     // with every part
T_Qor_Status Qor_MimeParserCreatePartInfo(T_Qor_SMimePartInfo** phPartInfo);  // no headers
// Parses the body into the result (replacing its parts); the error code goes
// into the parser; 11 when it is not 0, and the result then holds no parts.
T_Qor_Status Qor_MimeParserParse(T_Qor_SParserMain* hParser, const T_Qor_SMimeHeaderInfo* pHeader,
                                 const void* pBody, T_Qor_UInt32 length,
                                 T_Qor_SMimeParser* hResult);
T_Qor_Status Qor_MimeParserGetError(T_Qor_SParserMain* hParser, T_Qor_UInt32* peMimeError);

#endif
