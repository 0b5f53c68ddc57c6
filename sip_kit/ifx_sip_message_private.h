// Inside the kit's message layer: the message record over libosip2, the
// header rows, and the text helpers the readers share.
#ifndef IFX_SIP_MESSAGE_PRIVATE_H
#define IFX_SIP_MESSAGE_PRIVATE_H

#include <osipparser2/osip_parser.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ifx_sip_message.h"

struct x_IFX_SIP_Message {
  osip_message_t* pOsip;
  std::string sBody;  // raw body bytes, kept out of osip so multipart stays whole
  bool bHasBody;
};

namespace ifx_sip {

// Where osip keeps the instances of one kit header id.
struct OsipSlot {
  size_t uiOffset;  // of the osip_list_t, or of the single pointer
  bool bSingle;
  int (*fnToStr)(const void* pItem, char** ppDest);
  void (*fnFree)(void* pItem);
  int (*fnAdd)(osip_message_t* pOsip, const char* pcValue);  // parses and appends
};

struct HeaderRow {
  const char* pcName;     // canonical spelling on the wire
  const char* pcCompact;  // one letter, or null
  const OsipSlot* pSlot;  // null: a generic header by name
  bool bList;             // generic header whose value is a comma list
};

const HeaderRow* HeaderRowOf(int32_t iId);  // null outside 0..70 and for 63
int32_t HeaderIdOf(std::string_view name);  // full or compact name, 63 if none
void EnsureParserReady();
void UseKitMemoryForOsip();  // done once when the kit is loaded
void GiveBackKeptPieces();   // this thread's pieces kept for reuse, to the C library

// One header value taken apart: the main part, then ";name[=value]" items,
// cut outside double quotes and angle brackets.
struct ValueParam {
  std::string_view name;
  std::string_view value;
  bool bHasValue;
};
struct ValueParts {
  std::string_view main;
  std::vector<ValueParam> params;
};
std::vector<std::string_view> CutOutside(std::string_view text, char separator);
bool HasOutside(std::string_view text, char separator);  // outside double quotes and angle brackets
ValueParts SplitValue(std::string_view text);
std::string JoinValue(std::string_view main, const std::vector<ValueParam>& params);
std::string_view Trim(std::string_view text);
// Trim for a header value: a blank that a quoted-pair escapes stays.
std::string_view TrimValue(std::string_view text);
// A value that ends in a quoted-pair escaping a blank, or in a backslash
// that would escape the line end (a quoted-pair cut in two).
bool EndsInEscapedBlank(std::string_view text);
std::string_view TrimLineEnd(std::string_view line);               // without its CR LF
bool IsToken(const char* pcText);                                  // RFC 3261 token, not empty
bool ParseDecimal(std::string_view text, uint32_t* puiValue);      // digits only, no overflow
int CopyOut(std::string_view text, char* pcBuf, uint32_t uiSize);  // -1 when it does not fit
bool EqualNoCase(std::string_view a, std::string_view b);
osip_header_t* AddGenericHeader(osip_message_t* pOsip, const char* pcName,
                                std::string_view value);  // appended
std::string HeaderText(const x_IFX_SIP_Header* pHdr);     // whole value; "" on failure
bool HeaderTextOf(const x_IFX_SIP_Header* pHdr, std::string* psText);
bool UriText(const osip_uri_t* pUri, std::string* psText);  // false for none or unwritable
bool EncodeWire(x_IFX_SIP_Message* pMsg, std::string* psWire);  // false past the largest message

// Texts as osip holds them: a NUL byte and an escaped NUL ("%00") would end
// or cut its C texts, so both go to osip coded and come back as they were.
std::string ToOsipText(std::string_view text);    // from the wire or a caller
std::string FromOsipText(std::string_view text);  // to the wire or a caller
// ToOsipText when text needs coding: false, and psCoded untouched, when
// it reads the same to osip as it is.
bool CodeForOsip(std::string_view text, std::string* psCoded);

// URI text osip would read wrongly. A scheme osip refuses (digits, "+", "-",
// "." after the first letter) goes to it masked in letters and is put back in
// the record osip made.
bool CarriesEscapedNul(std::string_view text);  // "%00" outside quoted strings, for an address read alone
// True only when osip's writer is known to write the record exactly as the
// text it was read from; false also when that is not known (the caller then
// writes it through osip).
bool UriWritesAsCame(const osip_uri_t* pUri, std::string_view text);
bool AddressWritesAsCame(const osip_from_t* pAddr, std::string_view text);
bool ViaWritesAsCame(const osip_via_t* pVia, std::string_view text);

// A Route or Record-Route entry in the plain form proxies write, "<sip:" or
// "<sips:" URI ">" (no display name, header parameters, escapes, blanks,
// IPv6 or URI headers), cut into its pieces; false when the text is not in
// that form (osip reads it instead).
struct PlainRouteParts {
  std::string_view scheme;
  std::string_view user;  // empty: none
  std::string_view host;
  std::string_view port;    // empty: none
  std::string_view params;  // ";name[=value]..." as it stands
};
bool CutPlainRoute(std::string_view text, PlainRouteParts* pParts);
// The very record osip's reader makes of the entry, faster; null when
// memory runs out.
osip_from_t* ReadPlainRoute(const PlainRouteParts& parts);

using SchemeMasks = std::vector<std::pair<std::string, std::string>>;  // masked, original
void AppendSchemesMasked(
    std::string_view text, size_t uiValueAt, bool bBrackets, std::string* psOut,
    SchemeMasks* pMasks);  // URIs at uiValueAt and, with bBrackets, after each "<"
void RestoreScheme(osip_uri_t* pUri, const SchemeMasks& masks);
bool MasksLeft(std::string_view text, const SchemeMasks& masks);  // a mask osip kept elsewhere

}  // namespace ifx_sip

#endif
