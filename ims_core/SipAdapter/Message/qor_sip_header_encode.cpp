// Header value encoders: one core header text into one or more header
// instances of a kit message. List forms are cut into elements at commas
// outside quotes, elements into ";" items; the first item is the main value.
// Every cut works on the text's own length; over-long fields are refused,
// never cut short.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "qor_sip_codec_internal.h"

namespace {

using Text = std::string;

T_Qor_Status KitFailure() { return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_UnknownFailure); }

// The ";" items of one element, released with it.
class Items {
 public:
  explicit Items(const char* pText) { status_ = Qor_SipParamParse(pText, &vPairs_, &count_); }
  ~Items() { Qor_SipVectorClear(&vPairs_, Qor_SipParamPairFree, 0); }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  T_Qor_Status Status() const { return status_; }
  T_Qor_UInt16 Count() const { return count_; }
  const T_Qor_SipParamPair& At(T_Qor_UInt16 index) const {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vPairs_, index, &item);
    return *static_cast<const T_Qor_SipParamPair*>(item);
  }
  // The main value: the first item's name; an empty text when there is none.
  const char* Main() const { return count_ > 0 ? At(0).pName : ""; }

 private:
  T_Qor_Vector vPairs_ = nullptr;
  T_Qor_UInt16 count_ = 0;
  T_Qor_Status status_ = e_Qor_Status_Success;
};

struct Ctx {
  x_IFX_SIP_Message* pMsg;
  T_Qor_Int32 iStackId;
};

T_Qor_Status AddInstance(const Ctx& c, const Text& value, x_IFX_SIP_Header* pHdr) {
  return IFX_SIP_AddHeader(c.pMsg, c.iStackId, value.c_str(), pHdr) == 0 ? kQorSipOk : KitFailure();
}

// Items from the second on as parameters; with pOnly, just the item of that name.
T_Qor_Status AddParams(x_IFX_SIP_Header* pHdr, const Items& items, const char* pOnly = nullptr) {
  for (T_Qor_UInt16 i = 1; i < items.Count(); ++i) {
    const T_Qor_SipParamPair& pair = items.At(i);
    if (pOnly != nullptr && std::strcmp(pair.pName, pOnly) != 0) continue;
    if (IFX_SIP_HdrAddParam(pHdr, pair.pName, pair.pValue) != 0) return KitFailure();
  }
  return e_Qor_Status_Success;
}

T_Qor_Status MainAndParams(const Ctx& c, const Items& items, const Text& main,
                           const char* pOnly = nullptr) {
  if (items.Status() != e_Qor_Status_Success) return items.Status();
  x_IFX_SIP_Header hdr{};
  T_Qor_Status status = AddInstance(c, main, &hdr);
  return status == e_Qor_Status_Success ? AddParams(&hdr, items, pOnly) : status;
}

T_Qor_Status EncodeMainParams(const Ctx& c, const char* pText) {
  Items items(pText);
  return MainAndParams(c, items, items.Main());
}

T_Qor_Status EncodeCoding(const Ctx& c, const char* pText) {
  Items items(pText);
  return MainAndParams(c, items, items.Main(), "q");
}

// Route-like headers always carry their address in angle brackets.
T_Qor_Status EncodeRoute(const Ctx& c, const char* pText) {
  Items items(pText);
  Text main = items.Main();
  if (main.find('<') == Text::npos) main = "<" + main + ">";
  return MainAndParams(c, items, main);
}

T_Qor_Status EncodeWhole(const Ctx& c, const char* pText) {
  x_IFX_SIP_Header hdr{};
  return AddInstance(c, pText, &hdr);
}

// Leading decimal digits; 8 ("not a number") gives 0 and counts as success.
T_Qor_Status ParseUnsigned(const char* pText, T_Qor_UInt32* puiValue) {
  T_Qor_Status status = Qor_StringParseUnsigned(pText, puiValue);
  return Qor_SipFailed(status) ? QOR_SIP_FAIL(e_Qor_SipFn_Encode, status) : status;
}

T_Qor_Status EncodeNumberText(const Ctx& c, const char* pText, T_Qor_UInt32 uiMost) {
  T_Qor_UInt32 value = 0;
  T_Qor_Status status = ParseUnsigned(pText, &value);
  if (Qor_SipFailed(status)) return status;
  T_Qor_Status added = EncodeWhole(c, std::to_string(std::min(value, uiMost)).c_str());
  return Qor_SipFailed(added) ? added : status;
}
T_Qor_Status EncodeNumber(const Ctx& c, const char* pText) {
  return EncodeNumberText(c, pText, 0xFFFFFFFFu);
}
// Max-Forwards goes out as its value, never above 255: wrapping it (300 as
// 44) would give a request far fewer hops than it had.
T_Qor_Status EncodeMaxForwards(const Ctx& c, const char* pText) {
  return EncodeNumberText(c, pText, 255u);
}

// The number as the main value, then the items' parameters.
T_Qor_Status NumberAndParams(const Ctx& c, const Items& items, const char* pNumber) {
  T_Qor_UInt32 value = 0;
  T_Qor_Status status = ParseUnsigned(pNumber, &value);
  if (Qor_SipFailed(status)) return status;
  T_Qor_Status added = MainAndParams(c, items, std::to_string(value));
  return Qor_SipFailed(added) ? added : status;
}

T_Qor_Status EncodeNumberParams(const Ctx& c, const char* pText) {
  Items items(pText);
  return NumberAndParams(c, items, items.Main());
}

// "120;duration=3600", or a parenthesised comment alone for 0 seconds.
T_Qor_Status EncodeRetryAfter(const Ctx& c, const char* pText) {
  Items items(pText);
  Text main = items.Main();
  if (main.empty() || main[0] != '(') return NumberAndParams(c, items, main.c_str());
  Text comment = main.size() >= 2 ? main.substr(1, main.size() - 2) : Text();
  return MainAndParams(c, items, "0 (" + comment + ")");
}

// "SIP/2.0/UDP host:port": protocol, version (not passed), transport, host, port.
T_Qor_Status EncodeVia(const Ctx& c, const char* pText) {
  Items items(pText);
  if (items.Status() != e_Qor_Status_Success) return items.Status();
  Text first = items.Main();
  auto cut = [&first](size_t* pAt, const char* pStops) {
    size_t end = first.find_first_of(pStops, *pAt);
    Text part = first.substr(*pAt, end == Text::npos ? Text::npos : end - *pAt);
    *pAt = end == Text::npos ? first.size() : end + 1;
    return part;
  };
  size_t at = 0;
  Text protocol = cut(&at, "/");
  cut(&at, "/");
  Text transport = cut(&at, " ");
  at = std::min(first.size(), first.find_first_not_of(' ', at));
  Text host = cut(&at, ":");
  Text portText = first.substr(at);
  T_Qor_UInt32 port = 0;
  T_Qor_Status status = ParseUnsigned(portText.c_str(), &port);
  if (Qor_SipFailed(status)) return status;
  if (port > 0xFFFF) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_MathError);
  Text main = protocol + "/2.0/" + transport + " " + host;
  if (status == e_Qor_Status_Success) main += ":" + std::to_string(port);
  T_Qor_Status added = MainAndParams(c, items, main);
  return Qor_SipFailed(added) ? added : status;
}

// "code agent text with blanks", each element cut from its own start. The
// blank after a list comma stays in the element; it is skipped, or every
// warning but the first would lose its code.
T_Qor_Status EncodeWarning(const Ctx& c, const char* pText) {
  Text element = pText;
  element.erase(0, std::min(element.size(), element.find_first_not_of(' ')));
  size_t gap = element.find(' ');
  T_Qor_UInt32 code = 0;
  T_Qor_Status status = ParseUnsigned(element.substr(0, gap).c_str(), &code);
  if (Qor_SipFailed(status)) return status;
  Text rest = gap == Text::npos ? Text() : element.substr(gap + 1);
  size_t agentEnd = rest.find(' ');
  Text agent = rest.substr(0, agentEnd);
  Text text = agentEnd == Text::npos ? Text() : rest.substr(agentEnd + 1);
  return EncodeWhole(c, (std::to_string(code & 0xFFFFu) + " " + agent + " " + text).c_str());
}

// "number method"; a value without the blank has no method and is refused.
T_Qor_Status EncodeCSeq(const Ctx& c, const char* pText) {
  Text value = pText;
  size_t gap = value.find(' ');
  size_t method = gap == Text::npos ? Text::npos : value.find_first_not_of(' ', gap);
  if (method == Text::npos) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_UnknownFailure);
  T_Qor_UInt32 number = 0;  // CSeq numbers take all 32 bits
  T_Qor_Status status = Qor_StringParseUnsigned(value.substr(0, gap).c_str(), &number);
  if (Qor_SipFailed(status)) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, status);
  return EncodeWhole(c, (std::to_string(number) + " " + value.substr(method)).c_str());
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT": each field cut at its delimiter.
T_Qor_Status EncodeDate(const Ctx& c, const char* pText) {
  Text value = pText;
  size_t comma = value.find(',');
  if (comma == Text::npos || comma + 1 >= value.size() || value[comma + 1] != ' ') {
    return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_UnknownFailure);
  }
  static constexpr std::array<char, 6> kStops = {' ', ' ', ' ', ':', ':', 'G'};
  std::array<Text, 6> fields;
  size_t at = comma + 2;
  for (size_t i = 0; i < kStops.size(); ++i) {
    size_t end = value.find(kStops[i], at);
    if (end == Text::npos) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_UnknownFailure);
    fields[i] = value.substr(at, end - at);
    at = end + 1;
  }
  std::array<T_Qor_Int32, 6> numbers{};
  for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
    T_Qor_Status status = Qor_StringParseInteger(fields[i].c_str(), &numbers[i]);
    if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, status);
    if (numbers[i] < 0 || numbers[i] > 9999)
      return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_InvalidParameter);
  }
  // RFC 3261 dates are GMT only; another zone would move the clock.
  if (fields[1].size() > 3 || value.compare(at - 1, Text::npos, "GMT") != 0) {
    return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_InvalidParameter);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                value.substr(0, std::min<size_t>(comma, 3)).c_str(), numbers[0], fields[1].c_str(),
                numbers[2], numbers[3], numbers[4], numbers[5]);
  return EncodeWhole(c, text);
}

struct DigestItem {
  T_Qor_UInt32 uiId;
  char (x_IFX_SIP_Digest::*pField)[IFX_SIP_DIGEST_ITEM_SIZE];
};
constexpr std::array<DigestItem, 5> kAuthItems = {
    {{e_Qor_SipParam_Cnonce, &x_IFX_SIP_Digest::acCnonce},
     {e_Qor_SipParam_Nc, &x_IFX_SIP_Digest::acNc},
     {e_Qor_SipParam_Qop, &x_IFX_SIP_Digest::acQop},
     {e_Qor_SipParam_Nextnonce, &x_IFX_SIP_Digest::acNextnonce},
     {e_Qor_SipParam_Rspauth, &x_IFX_SIP_Digest::acRspauth}}};
constexpr std::array<DigestItem, 10> kCredentialItems = {
    {{e_Qor_SipParam_Username, &x_IFX_SIP_Digest::acUsername},
     {e_Qor_SipParam_Realm, &x_IFX_SIP_Digest::acRealm},
     {e_Qor_SipParam_Nonce, &x_IFX_SIP_Digest::acNonce},
     {e_Qor_SipParam_Cnonce, &x_IFX_SIP_Digest::acCnonce},
     {e_Qor_SipParam_Nc, &x_IFX_SIP_Digest::acNc},
     {e_Qor_SipParam_Algorithm, &x_IFX_SIP_Digest::acAlgorithm},
     {e_Qor_SipParam_Opaque, &x_IFX_SIP_Digest::acOpaque},
     {e_Qor_SipParam_Qop, &x_IFX_SIP_Digest::acQop},
     {e_Qor_SipParam_Uri, &x_IFX_SIP_Digest::acUri},
     {e_Qor_SipParam_Response, &x_IFX_SIP_Digest::acResponse}}};

// Sets the digest field of a known item. The kit writes items as it holds
// them, and a digest-uri or response without quotes is refused by servers:
// those two always go out quoted.
template <size_t N>
T_Qor_Status SetDigestItem(const T_Qor_SipParamPair& pair, const std::array<DigestItem, N>& items,
                           x_IFX_SIP_Digest* pDigest) {
  T_Qor_UInt32 id = e_Qor_SipParam_Unknown;
  Qor_SipParamGetId(pair.pName, &id);
  for (const DigestItem& item : items) {
    if (item.uiId != id) continue;
    Text value = pair.pValue != nullptr ? pair.pValue : "";
    bool quote = id == e_Qor_SipParam_Uri || id == e_Qor_SipParam_Response;
    if (quote && (value.empty() || value[0] != '"')) value = "\"" + value + "\"";
    if (value.size() >= IFX_SIP_DIGEST_ITEM_SIZE) return KitFailure();
    std::memcpy(pDigest->*item.pField, value.c_str(), value.size() + 1);
  }
  return e_Qor_Status_Success;
}

template <size_t N>
T_Qor_Status EncodeDigest(const Ctx& c, const char* pText, const char* pScheme,
                          const std::array<DigestItem, N>& items) {
  x_IFX_SIP_Digest digest{};
  std::memcpy(digest.acScheme, pScheme, std::strlen(pScheme) + 1);
  T_Qor_HString hRest = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(pText + std::strlen(pScheme), &hRest);
  T_Qor_Vector vElements = nullptr;
  T_Qor_UInt8 count = 0;
  if (status == e_Qor_Status_Success) status = Qor_SipHeaderSplitValues(hRest, &vElements, &count);
  Qor_StringDestroy(&hRest);
  for (T_Qor_UInt8 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vElements, i, &item);
    Items pairs(static_cast<const char*>(item));
    status = pairs.Status();
    if (status == e_Qor_Status_Success && pairs.Count() > 0)
      status = SetDigestItem(pairs.At(0), items, &digest);
  }
  Qor_SipVectorClear(&vElements, Qor_SipTextFree, 0);
  if (status != e_Qor_Status_Success) return status;
  x_IFX_SIP_Header hdr{};
  status = AddInstance(c, pScheme, &hdr);
  if (status != e_Qor_Status_Success) return status;
  return IFX_SIP_HdrSetDigest(&hdr, &digest) == 0 ? kQorSipOk : KitFailure();
}

T_Qor_Status EncodeAuthItems(const Ctx& c, const char* pText) {
  return EncodeDigest(c, pText, "", kAuthItems);
}

// Only Digest credentials exist; the scheme's letter case counts.
T_Qor_Status EncodeCredentials(const Ctx& c, const char* pText) {
  if (std::strncmp(pText, "Digest", 6) != 0)
    return QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_UnknownFailure);
  return EncodeDigest(c, pText, "Digest", kCredentialItems);
}

T_Qor_Status EncodeUnbuilt(const Ctx&, const char*) {
  Qor_TraceText(e_Qor_Level_Cleanup, kQorSipModule, __LINE__, e_Qor_SipFn_Encode,
                "Not Yet Implemented");
  return e_Qor_Status_Success;
}

// Not a real encoder: this header's failures all read as "not yet implemented".
T_Qor_Status EncodeVisitedNetwork(const Ctx& c, const char* pText) {
  x_IFX_SIP_Header hdr{};
  return IFX_SIP_AddHeader(c.pMsg, c.iStackId, pText, &hdr) == 0
             ? kQorSipOk
             : QOR_SIP_FAIL(e_Qor_SipFn_Encode, e_Qor_Status_NotImplemented);
}

using Encoder = T_Qor_Status (*)(const Ctx&, const char*);
struct Form {
  Encoder fn;
  bool bList;  // cut into comma-separated elements, one instance each
};

// One encoder per value form, in the order of e_Qor_SipCodec.
constexpr std::array<Form, e_Qor_SipCodec_Count> kEncoders = {{
    {EncodeUnbuilt, false},         // Absent
    {EncodeMainParams, false},      // AccessNetwork
    {EncodeWhole, false},           // Address
    {EncodeMainParams, true},       // AddressList
    {EncodeAuthItems, false},       // AuthItems
    {nullptr, false},               // ByName: Qor_SipHeaderEncodeExtension
    {EncodeCSeq, false},            // CSeq
    {EncodeCoding, true},           // Coding
    {EncodeMainParams, false},      // ContentType
    {EncodeCredentials, false},     // Credentials
    {EncodeDate, false},            // Date
    {EncodeWhole, true},            // Identity
    {EncodeCoding, true},           // Language
    {EncodeMaxForwards, false},     // MaxForwards
    {EncodeMainParams, true},       // MediaRange
    {EncodeNumber, false},          // Number
    {EncodeNumberParams, false},    // NumberParams
    {EncodeRetryAfter, false},      // RetryAfter
    {EncodeRoute, true},            // RouteList
    {EncodeWhole, false},           // Text
    {EncodeWhole, true},            // Token
    {EncodeUnbuilt, false},         // Unbuilt
    {EncodeMainParams, false},      // Value
    {EncodeMainParams, true},       // ValueList
    {EncodeVia, true},              // Via
    {EncodeVisitedNetwork, false},  // VisitedNetwork
    {EncodeWarning, true},          // Warning
}};

T_Qor_Status EncodeElements(const Ctx& c, T_Qor_HString hValue, Encoder fn) {
  T_Qor_Vector vElements = nullptr;
  T_Qor_UInt8 count = 0;
  T_Qor_Status result = Qor_SipHeaderSplitValues(hValue, &vElements, &count);
  for (T_Qor_UInt8 i = 0; i < count && !Qor_SipFailed(result); ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vElements, i, &item);
    result = fn(c, static_cast<const char*>(item));
  }
  Qor_SipVectorClear(&vElements, Qor_SipTextFree, 0);
  return result;
}

}  // namespace

T_Qor_Status Qor_SipCodecUtf8(T_Qor_HString hText, std::string* pText) {
  char* pUtf8 = nullptr;
  T_Qor_Status status = Qor_SipStringToUtf8(hText, &pUtf8);
  if (status == e_Qor_Status_Success) pText->assign(pUtf8);
  Qor_Free(&pUtf8);
  return status;
}

T_Qor_Status Qor_SipCodecHeaderName(T_Qor_HString hName, T_Qor_UInt16 usRow, std::string* pName) {
  if (hName != nullptr) return Qor_SipCodecUtf8(hName, pName);
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  if (pInfo == nullptr || pInfo->iCoreId < 0)
    return QOR_SIP_FAIL(e_Qor_SipFn_CodecName, e_Qor_Status_UnknownFailure);
  pName->assign(pInfo->pName);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipHeaderEncodeExtension(T_Qor_HString hName, T_Qor_HString hValue,
                                          T_Qor_UInt16 usRow, x_IFX_SIP_Message* pStackMessage) {
  if (hValue == nullptr || pStackMessage == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_EncodeExtension, e_Qor_Status_InvalidHandle);
  }
  Text name, value;
  T_Qor_Status status = Qor_SipCodecHeaderName(hName, usRow, &name);
  if (status == e_Qor_Status_Success) status = Qor_SipCodecUtf8(hValue, &value);
  if (status != e_Qor_Status_Success)
    return QOR_SIP_FAIL(e_Qor_SipFn_EncodeExtension, e_Qor_Status_UnknownFailure);
  x_IFX_SIP_Header hdr{};
  if (IFX_SIP_AddHeaderByName(pStackMessage, name.c_str(), value.c_str(), &hdr) != 0) {
    return QOR_SIP_FAIL(e_Qor_SipFn_EncodeExtension, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipHeaderEncode(T_Qor_HString hName, T_Qor_HString hValue, T_Qor_UInt16 usRow,
                                 x_IFX_SIP_Message* pStackMessage) {
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  if (hValue == nullptr || pStackMessage == nullptr || pInfo == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_Encode, e_Qor_Status_InvalidHandle);
  }
  if (pInfo->eCodec == e_Qor_SipCodec_ByName)
    return Qor_SipHeaderEncodeExtension(hName, hValue, usRow, pStackMessage);
  const Form& form = kEncoders[pInfo->eCodec];
  Ctx c{pStackMessage, pInfo->iStackId};
  if (form.bList) return EncodeElements(c, hValue, form.fn);
  Text value;
  T_Qor_Status status = Qor_SipCodecUtf8(hValue, &value);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_Encode, status);
  return form.fn(c, value.c_str());
}
