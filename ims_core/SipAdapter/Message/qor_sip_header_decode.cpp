// Header value decoders: one occurrence of a header of a kit message into the
// core's fixed text form of that header. The kit refuses a buffer too small
// and never cuts, so each read gets a buffer sized to the text at hand: the
// instance's whole value bounds its main part, parameters and media type.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qor_sip_codec_internal.h"

namespace {

using Text = std::string;

// The kit's accessor into a buffer of uiSize bytes, NUL included; false
// when the field is absent.
template <typename Fn>
bool Read(Fn fn, uint32_t uiSize, Text* pOut) {
  // A size of 0 means there is nothing to read. On this and the next failure *pOut keeps its
  // former content.
  if (uiSize == 0) return false;
  Text buffer(uiSize, '\0');
  if (fn(&buffer[0], uiSize) != 0) return false;
  // The buffer is as large as the bound, so it is cut to the text actually written, up to the
  // first NUL.
  buffer.resize(std::strlen(buffer.c_str()));
  *pOut = std::move(buffer);
  return true;
}

// A text of the instance: its whole value or a part of it.
template <typename Fn>
bool ReadOfValue(const x_IFX_SIP_Header* pHdr, Fn fn, Text* pOut) {
  return Read(fn, IFX_SIP_HdrValueSize(pHdr), pOut);
}

// An empty main part counts as absent, so the decoders never hand out a value that starts with its
// parameters.
bool ReadMain(const x_IFX_SIP_Header* pHdr, Text* pOut) {
  return ReadOfValue(
             pHdr, [pHdr](char* p, uint32_t n) { return IFX_SIP_HdrGetMain(pHdr, p, n); }, pOut) &&
         !pOut->empty();
}

bool ReadWhole(const x_IFX_SIP_Header* pHdr, Text* pOut) {
  return ReadOfValue(
             pHdr, [pHdr](char* p, uint32_t n) { return IFX_SIP_HdrGetValue(pHdr, p, n); },
             pOut) &&
         !pOut->empty();
}

// Unlike ReadMain this also answers true for a parameter that is present without a value; callers
// that need a value test for empty themselves.
bool ReadParam(const x_IFX_SIP_Header* pHdr, const char* pName, Text* pOut) {
  return ReadOfValue(
      pHdr, [pHdr, pName](char* p, uint32_t n) { return IFX_SIP_HdrFindParam(pHdr, pName, p, n); },
      pOut);
}

// Calls fn(name, value) for the parameters of the instance in the kit's
// order (value "" when none) until fn answers false.
template <typename Fn>
void ForEachParam(const x_IFX_SIP_Header* pHdr, Fn fn) {
  uint32_t uiSize = IFX_SIP_HdrValueSize(pHdr);
  if (uiSize == 0) return;
  // A name or a value is part of the whole value, so buffers of its full size hold any of them and
  // can be reused for each parameter.
  std::vector<char> name(uiSize), value(uiSize);
  // The kit numbers parameters from 1, and its first refusal marks the end of the list.
  for (uint32_t i = 1;; ++i) {
    name[0] = value[0] = '\0';
    if (IFX_SIP_HdrGetParam(pHdr, i, name.data(), static_cast<uint32_t>(name.size()), value.data(),
                            static_cast<uint32_t>(value.size())) != 0) {
      return;
    }
    name.back() = value.back() = '\0';
    if (!fn(Text(name.data()), Text(value.data()))) return;
  }
}

// A parameter without a value is written without "=": with ";" as separator, "lr" gives ";lr", and
// "tag" with "2" gives ";tag=2".
Text ParamText(const char* pSeparator, const Text& name, const Text& value) {
  return pSeparator + name + (value.empty() ? Text() : "=" + value);
}

// ";name=value" for every parameter of the instance, in the kit's order.
void AppendParams(const x_IFX_SIP_Header* pHdr, const char* pSeparator, Text* pOut) {
  ForEachParam(pHdr, [pSeparator, pOut](const Text& name, const Text& value) {
    *pOut += ParamText(pSeparator, name, value);
    return true;
  });
}

// Turns a null display name into an empty text, so that it can be joined and measured without a
// test.
Text DisplayOf(const x_IFX_SIP_Address* pAddr) {
  const char* pDisplay = IFX_SIP_AddressDisplayName(pAddr);
  return pDisplay != nullptr ? pDisplay : "";
}

// The address of the instance: display name directly followed by the
// bracketed URI, or the bare URI; bAngle brackets a bare URI too.
bool ReadAddress(const x_IFX_SIP_Header* pHdr, bool bAngle, Text* pOut) {
  x_IFX_SIP_Address* pAddr = nullptr;
  if (IFX_SIP_HdrGetAddress(pHdr, &pAddr) != 0 || pAddr == nullptr) return false;
  bool ok;
  if (bAngle) {
    Text uri;
    // Only the URI is read from the kit here, and the brackets are added by hand, so "sip:p@h"
    // without a display name becomes "<sip:p@h>". If the read fails *pOut still receives a text,
    // but the false result makes the callers drop it.
    ok = Read([pAddr](char* p, uint32_t n) { return IFX_SIP_AddressUri(pAddr, p, n); },
              IFX_SIP_AddressUriSize(pAddr), &uri);
    *pOut = DisplayOf(pAddr) + "<" + uri + ">";
  } else {
    // display name, "<", the URI, ">"
    uint32_t uiSize = IFX_SIP_AddressUriSize(pAddr) + DisplayOf(pAddr).size() + 2;
    ok = Read([pAddr](char* p, uint32_t n) { return IFX_SIP_AddressText(pAddr, p, n); }, uiSize,
              pOut);
  }
  // The kit handed out the address for this call, so it is released on the way out of both
  // branches, before the result is judged.
  IFX_SIP_AddressRelease(&pAddr);
  return ok && !pOut->empty();
}

// Leading decimal digits of a text, and where they end; false without any.
bool ReadNumber(const Text& text, size_t* pEnd, T_Qor_UInt32* puiValue) {
  T_Qor_UInt32 value = 0;
  T_Qor_Status status = Qor_StringParseUnsigned(text.c_str(), &value);
  if (status != e_Qor_Status_Success) return false;
  *pEnd = text.find_first_not_of("0123456789");
  *puiValue = value;
  return true;
}

// Absent covers both a missing field and one that does not have the expected form. The text may be
// partly written by then, so it may be used only after Done.
enum class Result { Done, Absent, Skip };

// What a decoder works on: the header instance to read and the text to fill. Both belong to
// Qor_SipHeaderDecode and last only for the call.
struct Ctx {
  const x_IFX_SIP_Header* pHdr;
  Text* pOut;
};

Result Ok(bool ok) { return ok ? Result::Done : Result::Absent; }

Result DecodeMainParams(const Ctx& c) {
  if (!ReadMain(c.pHdr, c.pOut)) return Result::Absent;
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

Result DecodeAddressParams(const Ctx& c) {
  if (!ReadAddress(c.pHdr, false, c.pOut)) return Result::Absent;
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

// Brackets are forced here because header parameters follow. In SIP, parameters after a URI
// without brackets belong to the header, so the brackets keep the URI's own, such as ";lr", apart
// from those appended next.
Result DecodeRoute(const Ctx& c) {
  if (!ReadAddress(c.pHdr, true, c.pOut)) return Result::Absent;
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

// Access type, then the cell identities, then the first other item.
Result DecodeAccessNetwork(const Ctx& c) {
  if (!ReadMain(c.pHdr, c.pOut)) return Result::Absent;
  static constexpr const char* kCells[] = {"cgi-3gpp", "utran-cell-id-3gpp"};
  // The two cell parameters are looked up by name, so they come out in this fixed order whatever
  // their order in the message.
  for (const char* pName : kCells) {
    Text value;
    if (ReadParam(c.pHdr, pName, &value) && !value.empty()) *c.pOut += Text(";") + pName + "=" + value;
  }
  ForEachParam(c.pHdr, [&c](const Text& name, const Text& value) {
    // True goes on to the next parameter and false stops. With "a=1;b=2" beside the cell
    // identities, only ";a=1" is added; the cell names are skipped because they have been written
    // already.
    if (name == kCells[0] || name == kCells[1]) return true;
    *c.pOut += ParamText(";", name, value);
    return false;
  });
  return Result::Done;
}

Result DecodeIdentity(const Ctx& c) { return Ok(ReadAddress(c.pHdr, false, c.pOut)); }
Result DecodeMain(const Ctx& c) { return Ok(ReadMain(c.pHdr, c.pOut)); }
Result DecodeWhole(const Ctx& c) { return Ok(ReadWhole(c.pHdr, c.pOut)); }

// Needs both type and subtype and then appends the parameters. The separator is all that differs
// between its two users: "text/plain;charset=utf-8" for a media range, "text/plain; charset=utf-8"
// for a content type.
Result DecodeMedia(const Ctx& c, const char* pSeparator) {
  uint32_t uiSize = IFX_SIP_HdrValueSize(c.pHdr);
  if (uiSize == 0) return Result::Absent;
  std::vector<char> type(uiSize), subtype(uiSize);
  if (IFX_SIP_HdrGetMediaType(c.pHdr, type.data(), static_cast<uint32_t>(type.size()),
                              subtype.data(), static_cast<uint32_t>(subtype.size())) != 0) {
    return Result::Absent;
  }
  type.back() = subtype.back() = '\0';
  if (type[0] == '\0' || subtype[0] == '\0') return Result::Absent;
  *c.pOut = Text(type.data()) + "/" + subtype.data();
  AppendParams(c.pHdr, pSeparator, c.pOut);
  return Result::Done;
}
Result DecodeMediaRange(const Ctx& c) { return DecodeMedia(c, ";"); }
Result DecodeContentType(const Ctx& c) { return DecodeMedia(c, "; "); }

// Keeps the coding name and its q value and drops all other parameters.
Result DecodeCoding(const Ctx& c) {
  if (!ReadMain(c.pHdr, c.pOut)) return Result::Absent;
  Text q;
  if (ReadParam(c.pHdr, "q", &q) && !q.empty()) {
    *c.pOut += ";q=" + q;
  }
  return Result::Done;
}

// Writes the number anew from its parsed value, so whatever follows the digits in the main part is
// left out of the result.
Result DecodeNumber(const Ctx& c) {
  Text main;
  size_t end = 0;
  T_Qor_UInt32 value = 0;
  if (!ReadMain(c.pHdr, &main) || !ReadNumber(main, &end, &value)) return Result::Absent;
  *c.pOut = std::to_string(value);
  return Result::Done;
}

// DecodeNumber has already filled the output, so the parameters are simply added behind the
// number.
Result DecodeNumberParams(const Ctx& c) {
  if (DecodeNumber(c) != Result::Done) return Result::Absent;
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

// "120 (in a meeting)" becomes "120(in a meeting)".
Result DecodeRetryAfter(const Ctx& c) {
  Text main;
  size_t end = 0;
  T_Qor_UInt32 seconds = 0;
  if (!ReadMain(c.pHdr, &main) || !ReadNumber(main, &end, &seconds)) return Result::Absent;
  *c.pOut = std::to_string(seconds);
  // In "120 (in a meeting)" the digits end at 3, the bracket opens at 4 and closes at 17, so 14
  // characters are copied and the blank is lost. If there are only digits the search starts at the
  // end of the text and finds nothing.
  size_t open = main.find('(', end == Text::npos ? main.size() : end);
  size_t close = main.rfind(')');
  // An empty "()" is dropped by the + 1. Taking the last ")" keeps a comment with nested brackets
  // whole.
  if (open != Text::npos && close != Text::npos && close > open + 1)
    *c.pOut += main.substr(open, close - open + 1);
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

Result DecodeCSeq(const Ctx& c) {
  Text value;
  T_Qor_UInt32 number = 0;  // CSeq numbers take all 32 bits
  if (!ReadWhole(c.pHdr, &value) ||
      Qor_StringParseUnsigned(value.c_str(), &number) != e_Qor_Status_Success) {
    return Result::Absent;
  }
  size_t gap = value.find(' ');
  // For "1 INVITE" the gap is at 1 and the method at 2. Several blanks shrink to one, and a number
  // without a method counts as absent.
  size_t method = gap == Text::npos ? Text::npos : value.find_first_not_of(' ', gap);
  if (method == Text::npos) return Result::Absent;
  *c.pOut = std::to_string(number) + " " + value.substr(method, value.find(' ', method) - method);
  return Result::Done;
}

// "Sat, 13 Nov 2010 23:29:00 GMT" in exactly the layout the encoder reads.
Result DecodeDate(const Ctx& c) {
  Text value;
  if (!ReadWhole(c.pHdr, &value)) return Result::Absent;
  // Three letters and the NUL fill each of these, which matches the width of 3 in the scan format
  // below.
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int end = 0;
  // RFC 3261 dates are GMT only: a date in another zone is not read as GMT
  // with its clock time, which would be hours off.
  if (std::sscanf(value.c_str(), "%3[A-Za-z], %u %3[A-Za-z] %u %u:%u:%u %3s%n", weekday, &day,
                  month, &year, &hour, &minute, &second, zone, &end) != 8 ||
      value.find_first_not_of(" \t", end) != Text::npos || std::strcmp(zone, "GMT") != 0 ||
      day > 31 || year > 9999 || hour > 23 || minute > 59 || second > 60) {
    return Result::Absent;
  }
  // The ranges checked above keep the numbers within their column widths, so "Sat, 3 Nov 2010"
  // comes out with the day as 03. A second of 60 is let through as a leap second. Text after the
  // zone, as in "GMTX", has already led to a refusal.
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT", weekday, day, month, year,
                hour, minute, second);
  *c.pOut = text;
  return Result::Done;
}

Result DecodeVia(const Ctx& c) {
  x_IFX_SIP_Via via{};
  if (IFX_SIP_HdrGetVia(c.pHdr, &via) != 0) return Result::Absent;
  // The fields are fixed arrays, so their last byte is set to NUL before they are read as strings.
  via.acProtocol[sizeof via.acProtocol - 1] = via.acTransport[sizeof via.acTransport - 1] = '\0';
  via.acHost[sizeof via.acHost - 1] = '\0';
  if (via.acProtocol[0] == '\0' || via.acTransport[0] == '\0' || via.acHost[0] == '\0')
    return Result::Absent;
  *c.pOut = Text(via.acProtocol) + "/2.0/" + via.acTransport + " " + via.acHost + ":" +
            std::to_string(via.usPort);
  AppendParams(c.pHdr, ";", c.pOut);
  return Result::Done;
}

// "399 agent text with blanks": code, agent and the rest.
Result DecodeWarning(const Ctx& c) {
  Text value;
  size_t end = 0;
  T_Qor_UInt32 code = 0;
  if (!ReadWhole(c.pHdr, &value) || !ReadNumber(value, &end, &code) || end == Text::npos)
    return Result::Absent;
  // In "399 agent text" the code ends at 3, the agent starts at 4 and the gap is at 9, so the text
  // begins at 10. Blanks inside the text are kept, and a value with no text after the agent is
  // refused.
  size_t agent = value.find_first_not_of(' ', end);
  size_t gap = agent == Text::npos ? Text::npos : value.find(' ', agent);
  if (gap == Text::npos || gap + 1 >= value.size()) return Result::Absent;
  *c.pOut =
      std::to_string(code) + " " + value.substr(agent, gap - agent) + " " + value.substr(gap + 1);
  return Result::Done;
}

// Pairs the name written out with the digest field that holds its value. The pointer to member
// lets one loop read different fields of the structure.
struct DigestItem {
  const char* pName;
  char (x_IFX_SIP_Digest::*pField)[IFX_SIP_DIGEST_ITEM_SIZE];
};
// The order of the entries is the order in the decoded text, whatever the order in the message, so
// moving an entry changes the result.
constexpr std::array<DigestItem, 5> kAuthItems = {{{"cnonce", &x_IFX_SIP_Digest::acCnonce},
                                                   {"nextnonce", &x_IFX_SIP_Digest::acNextnonce},
                                                   {"nc", &x_IFX_SIP_Digest::acNc},
                                                   {"qop", &x_IFX_SIP_Digest::acQop},
                                                   {"rspauth", &x_IFX_SIP_Digest::acRspauth}}};
constexpr std::array<DigestItem, 10> kCredentialItems = {
    {{"algorithm", &x_IFX_SIP_Digest::acAlgorithm},
     {"cnonce", &x_IFX_SIP_Digest::acCnonce},
     {"nonce", &x_IFX_SIP_Digest::acNonce},
     {"nc", &x_IFX_SIP_Digest::acNc},
     {"opaque", &x_IFX_SIP_Digest::acOpaque},
     {"qop", &x_IFX_SIP_Digest::acQop},
     {"realm", &x_IFX_SIP_Digest::acRealm},
     {"response", &x_IFX_SIP_Digest::acResponse},
     {"uri", &x_IFX_SIP_Digest::acUri},
     {"username", &x_IFX_SIP_Digest::acUsername}}};

// "name=value," for every item held, the last "," (or the prefix's blank) dropped.
template <size_t N>
Result DecodeDigest(const Ctx& c, const char* pPrefix, const std::array<DigestItem, N>& items) {
  x_IFX_SIP_Digest digest{};
  if (IFX_SIP_HdrGetDigest(c.pHdr, &digest) != 0) return Result::Absent;
  *c.pOut = pPrefix;
  for (const DigestItem& item : items) {
    char* pValue = digest.*item.pField;
    pValue[IFX_SIP_DIGEST_ITEM_SIZE - 1] = '\0';
    // Values are written as the kit gives them, without adding quotes: nc "00000001" and qop
    // "auth" become "nc=00000001,qop=auth,". Empty fields are left out.
    if (pValue[0] != '\0') *c.pOut += Text(item.pName) + "=" + pValue + ",";
  }
  // When no item is held this removes the blank of "Digest ", leaving "Digest". With the empty
  // prefix there may be nothing to remove, hence the test.
  if (!c.pOut->empty()) c.pOut->pop_back();
  return Result::Done;
}
Result DecodeAuthItems(const Ctx& c) { return DecodeDigest(c, "", kAuthItems); }
Result DecodeCredentials(const Ctx& c) { return DecodeDigest(c, "Digest ", kCredentialItems); }

// Serves mainly as a marker: Qor_SipHeaderDecode compares the table entry with this function and
// returns before calling it.
Result DecodeSkip(const Ctx&) { return Result::Skip; }

using Decoder = Result (*)(const Ctx&);

// One decoder per value form, in the order of e_Qor_SipCodec.
constexpr std::array<Decoder, e_Qor_SipCodec_Count> kDecoders = {
    DecodeSkip,           // Absent
    DecodeAccessNetwork,  // AccessNetwork
    DecodeAddressParams,  // Address
    DecodeAddressParams,  // AddressList
    DecodeAuthItems,      // AuthItems
    nullptr,              // ByName: Qor_SipHeaderDecodeExtension
    DecodeCSeq,           // CSeq
    DecodeCoding,         // Coding
    DecodeContentType,    // ContentType
    DecodeCredentials,    // Credentials
    DecodeDate,           // Date
    DecodeIdentity,       // Identity
    DecodeMain,           // Language
    DecodeNumber,         // MaxForwards
    DecodeMediaRange,     // MediaRange
    DecodeNumber,         // Number
    DecodeNumberParams,   // NumberParams
    DecodeRetryAfter,     // RetryAfter
    DecodeRoute,          // RouteList
    DecodeWhole,          // Text
    DecodeMain,           // Token
    DecodeSkip,           // Unbuilt
    DecodeMainParams,     // Value
    DecodeMainParams,     // ValueList
    DecodeVia,            // Via
    DecodeSkip,           // VisitedNetwork
    DecodeWarning,        // Warning
};

// Of the forms that share DecodeSkip these two leave a trace, while Absent is passed over
// silently.
bool TracesUnbuilt(e_Qor_SipCodec eCodec) {
  return eCodec == e_Qor_SipCodec_Unbuilt || eCodec == e_Qor_SipCodec_VisitedNetwork;
}

// The last step of both decode functions: the UTF-8 text becomes a core string that the caller
// must destroy. On failure the caller's value is null.
T_Qor_Status HandOut(const Text& text, T_Qor_HString* phValue) {
  T_Qor_Status status =
      Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phValue);
  if (status != e_Qor_Status_Success) {
    *phValue = nullptr;
    return QOR_SIP_FAIL(e_Qor_SipFn_Decode, status);
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipHeaderDecodeExtension(const x_IFX_SIP_Message* pStackMessage,
                                          T_Qor_HString hName, T_Qor_UInt16 usRow,
                                          T_Qor_UInt16 usOccurrence, T_Qor_HString* phValue) {
  if (pStackMessage == nullptr || phValue == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_DecodeExtension, e_Qor_Status_InvalidHandle);
  }
  *phValue = nullptr;
  Text name;
  T_Qor_Status status = Qor_SipCodecHeaderName(hName, usRow, &name);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_DecodeExtension, status);
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  x_IFX_SIP_Header hdr{};
  // The compact name is tried only when the full name gives nothing and the row has one. A row
  // unknown to the table still works by the given name alone.
  if (IFX_SIP_GetHeaderByName(pStackMessage, name.c_str(), usOccurrence, &hdr) != 0 &&
      (pInfo == nullptr || pInfo->pCompact == nullptr ||
       IFX_SIP_GetHeaderByName(pStackMessage, pInfo->pCompact, usOccurrence, &hdr) != 0)) {
    return e_Qor_Status_NotFound;
  }
  Text value;
  // The result is not tested: a header that is present with an empty value gives Success and an
  // empty string, where DecodeWhole would call it absent.
  ReadOfValue(&hdr, [&hdr](char* p, uint32_t n) { return IFX_SIP_HdrGetValue(&hdr, p, n); },
              &value);
  return HandOut(value, phValue);
}

T_Qor_Status Qor_SipHeaderDecode(const x_IFX_SIP_Message* pStackMessage, T_Qor_HString hName,
                                 T_Qor_UInt16 usRow, T_Qor_UInt16 usOccurrence,
                                 T_Qor_HString* phValue) {
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  if (pStackMessage == nullptr || phValue == nullptr || pInfo == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_Decode, e_Qor_Status_InvalidHandle);
  }
  // This has to come before the table is used, since the entry for ByName is null and could not be
  // called. It is also the only path on which hName matters.
  if (pInfo->eCodec == e_Qor_SipCodec_ByName) {
    return Qor_SipHeaderDecodeExtension(pStackMessage, hName, usRow, usOccurrence, phValue);
  }
  if (kDecoders[pInfo->eCodec] == DecodeSkip) {
    // Forms the core never reads: the value is left as the caller set it.
    if (TracesUnbuilt(pInfo->eCodec))
      Qor_TraceText(e_Qor_Level_Cleanup, kQorSipModule, __LINE__, e_Qor_SipFn_Decode,
                    "Not Yet Implemented");
    return e_Qor_Status_Success;
  }
  *phValue = nullptr;
  x_IFX_SIP_Header hdr{};
  // A header the message does not have is an ordinary answer and returns NotFound directly. One
  // that is present but cannot be decoded gives the same status below, but goes through
  // QOR_SIP_FAIL.
  if (IFX_SIP_GetHeader(pStackMessage, pInfo->iStackId, usOccurrence, &hdr) != 0)
    return e_Qor_Status_NotFound;
  Text text;
  if (kDecoders[pInfo->eCodec](Ctx{&hdr, &text}) != Result::Done) {
    return QOR_SIP_FAIL(e_Qor_SipFn_Decode, e_Qor_Status_NotFound);
  }
  return HandOut(text, phValue);
}

namespace {
// Counts by asking for occurrence 1, 2, 3 and so on until the kit finds none. The limit of 65535
// matches the 16-bit occurrence number that the decoders take.
T_Qor_UInt32 CountByName(const x_IFX_SIP_Message* pStackMessage, const char* pName) {
  T_Qor_UInt32 count = 0;
  x_IFX_SIP_Header hdr{};
  while (count < 0xFFFF && IFX_SIP_GetHeaderByName(pStackMessage, pName, count + 1, &hdr) == 0)
    ++count;
  return count;
}
}  // namespace

T_Qor_UInt32 Qor_SipHeaderCountInStack(const x_IFX_SIP_Message* pStackMessage, T_Qor_HString hName,
                                       T_Qor_UInt16 usRow) {
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  if (pStackMessage == nullptr || pInfo == nullptr) return 0;
  // A row with its own kit id is counted by the kit directly. Only rows that share the generic id
  // have to be counted by name.
  if (pInfo->iStackId != kQorSipStackHeaderGeneric)
    return IFX_SIP_HeaderCount(pStackMessage, pInfo->iStackId);
  // The generic row counts the name asked for; the named rows their full
  // name and their compact form, which the kit counts apart.
  if (usRow == kQorSipHeaderExtensionRow) {
    Text name;
    // Without a usable name there is nothing to look for, so a missing name or a failed conversion
    // counts as 0 and not as an error.
    if (hName == nullptr || Qor_SipCodecUtf8(hName, &name) != e_Qor_Status_Success) return 0;
    return CountByName(pStackMessage, name.c_str());
  }
  T_Qor_UInt32 count = CountByName(pStackMessage, pInfo->pName);
  return pInfo->pCompact == nullptr ? count : count + CountByName(pStackMessage, pInfo->pCompact);
}
