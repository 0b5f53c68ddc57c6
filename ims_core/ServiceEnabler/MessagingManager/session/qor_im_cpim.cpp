// The CPIM envelope (RFC 3862) of chat content: written with the sender
// and recipient as name-addrs, its DateTime and the IMDN fields (RFC 5438)
// when given; read in that form and in the older one that opens with a
// "Content-type: Message/CPIM" line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qor_datetime.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_name_addr.h"
#include "qor_status.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
enum Function : T_Qor_UInt16 { fnWrap = 120, fnParse, fnDateTime };

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPreface = "Content-type: Message/CPIM";
constexpr std::string_view kImdnUrn = "urn:ietf:params:imdn";

std::string Text(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// A value with a line break or another control character could start a
// header, or a body, of its own.
bool IsSafeValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t') || u == 127;
  });
}

// A bare URI, or a name-addr that ends with its one bracketed URI; anything
// else would read back as another address.
bool IsAddress(const std::string& value) {
  const size_t open = value.find('<'), close = value.find('>');
  if (open == std::string::npos) return close == std::string::npos;
  return close == value.size() - 1 && close > open &&
         value.find('<', open + 1) == std::string::npos;
}

std::string NameAddr(const std::string& uri) {
  return uri.find('<') != std::string::npos ? uri : "<" + uri + ">";
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Cuts the next line off *pRest; false when no CR LF ends one.
bool NextLine(std::string_view* pRest, std::string_view* pLine) {
  const size_t end = pRest->find(kCrLf);
  if (end == std::string_view::npos) return false;
  *pLine = pRest->substr(0, end);
  pRest->remove_prefix(end + kCrLf.size());
  return true;
}

// The value of a "Name: value" line when the name matches (any case).
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* pValue) {
  if (line.size() <= name.size() || !StartsNoCase(line, name) || line[name.size()] != ':')
    return false;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  *pValue = value;
  return true;
}

// The URN of an NS value (imdn <urn:ietf:params:imdn>), or the value as it stands.
std::string_view Uri(std::string_view value) {
  const size_t open = value.find('<');
  const size_t close = open == std::string_view::npos ? open : value.find('>', open);
  return close == std::string_view::npos ? value : value.substr(open + 1, close - open - 1);
}

// The value as the envelope's fields keep it: bytes that are no UTF-8
// become what our strings make of them (the text ends before them), and
// the blanks that then close it go, as a line's last blanks do: what we
// read is what we would write again and read back. A value our strings
// refuse stays as it came (and is refused again when kept).
std::string AsKept(std::string_view value) {
  T_Qor_HString h = nullptr;
  std::string text(value);
  if (Qor_IsSuccess(Qor_StringCreateFromUtf8Bytes(value.data(), static_cast<T_Qor_UInt32>(value.size()), &h)))
    text = Text(h);
  Qor_StringDestroy(&h);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// The URI of a From or To value, past a display name that may hold
// brackets of its own ("Bob <boss>" <sip:b@c>). A value the name-addr
// reader refuses is taken whole, or without the brackets around it when
// it stands in one pair: as we write such a value in brackets, it reads
// back the same.
std::string AddressUri(std::string_view value) {
  const std::string kept = AsKept(value);
  T_Qor_NameAddr parts;
  if (Qor_IsSuccess(Qor_NameAddrRead(kept, &parts))) return parts.uri;
  const bool bBracketed = kept.size() >= 2 && kept.front() == '<' && kept.back() == '>' &&
                          kept.find_first_of("<>", 1) == kept.size() - 1;
  return bBracketed ? kept.substr(1, kept.size() - 2) : kept;
}

T_Qor_Status Keep(std::string_view value, T_Qor_HString* ph) {
  Qor_StringDestroy(ph);
  const std::string text = AsKept(value);
  return Qor_StringCreateFromUtf8(text.c_str(), ph);
}

// One header section up to its empty line; fn sees each line.
template <typename Fn>
T_Qor_Status ReadSection(std::string_view* pRest, Fn fn) {
  std::string_view line;
  while (NextLine(pRest, &line)) {
    if (line.empty()) return e_Qor_Status_Success;
    if (!IsSafeValue(line)) return e_Qor_Status_InvalidParameter;
    const T_Qor_Status status = fn(line);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_InvalidParameter;  // a section that never ends
}

// "NS: prefix <urn>": the prefix under which the envelope names the URN's headers.
bool NameSpace(std::string_view line, std::string_view urn, std::string_view* pPrefix) {
  std::string_view value;
  if (!HeaderValue(line, "NS", &value)) return false;
  const size_t open = value.find('<');
  if (open == std::string_view::npos || Uri(value) != urn) return false;
  std::string_view prefix = value.substr(0, open);
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
  *pPrefix = prefix;
  return !prefix.empty();
}

// A "prefix.Name: value" line of the name space.
bool PrefixedValue(std::string_view line, std::string_view prefix, std::string_view name,
                   std::string_view* pValue) {
  return line.size() > prefix.size() + 1 && StartsNoCase(line, prefix) &&
         line[prefix.size()] == '.' && HeaderValue(line.substr(prefix.size() + 1), name, pValue);
}

T_Qor_Status ReadMessageHeaders(std::string_view* pRest, T_Ims_CpimResult* pResult) {
  // NS declares its prefix before the headers that use it (RFC 3862 §4.6),
  // but a peer that writes it later is read all the same.
  std::vector<std::string_view> lines;
  T_Qor_Status status = ReadSection(pRest, [&](std::string_view l) {
    lines.push_back(l);
    return T_Qor_Status{e_Qor_Status_Success};
  });
  std::string_view imdn;
  for (std::string_view l : lines)
    if (imdn.empty()) NameSpace(l, kImdnUrn, &imdn);
  for (std::string_view l : lines) {
    if (Qor_IsFailure(status)) break;
    std::string_view value;
    if (HeaderValue(l, "From", &value)) {
      status = Keep(AddressUri(value), &pResult->hFrom);
    } else if (pResult->hTo == nullptr && HeaderValue(l, "To", &value)) {
      status = Keep(AddressUri(value), &pResult->hTo);
    } else if (HeaderValue(l, "DateTime", &value)) {
      status = Keep(value, &pResult->hDateTime);
    } else if (!imdn.empty() && PrefixedValue(l, imdn, "Message-ID", &value)) {
      status = Keep(value, &pResult->hImdnMessageId);
    } else if (!imdn.empty() && PrefixedValue(l, imdn, "Disposition-Notification", &value)) {
      status = Keep(value, &pResult->hDisposition);
    }
  }
  return status;
}

T_Qor_Status Parse(std::string_view rest, T_Ims_CpimResult* pResult) {
  std::string_view first = rest;
  std::string_view line;
  if (NextLine(&first, &line) && StartsNoCase(line, kPreface)) {
    // The older form: the MSRP content type repeated, then the envelope.
    rest = first;
    T_Qor_Status status = ReadSection(&rest, [](std::string_view) { return e_Qor_Status_Success; });
    if (Qor_IsFailure(status)) return status;
  }
  T_Qor_Status status = ReadMessageHeaders(&rest, pResult);
  if (Qor_IsSuccess(status))
    status = ReadSection(&rest, [&](std::string_view l) {
      std::string_view value;
      if (HeaderValue(l, "Content-Type", &value)) return Keep(value, &pResult->hContentType);
      if (HeaderValue(l, "Content-Disposition", &value))
        return Keep(value, &pResult->hContentDisposition);
      return T_Qor_Status{e_Qor_Status_Success};
    });
  if (Qor_IsSuccess(status) && pResult->hContentType == nullptr)
    status = e_Qor_Status_InvalidParameter;
  if (Qor_IsFailure(status) || rest.empty()) return status;
  status = Qor_AllocT(rest.size(), &pResult->pBody);
  if (Qor_IsFailure(status)) return status;
  std::memcpy(pResult->pBody, rest.data(), rest.size());
  pResult->uiBodyLength = static_cast<T_Qor_UInt32>(rest.size());
  return status;
}

// "Name: value" CR LF for a field that is given; false for one that is
// given but could start a line of its own.
bool PutField(std::string* pOut, std::string_view name, T_Qor_HString hValue) {
  if (hValue == nullptr) return true;
  const std::string value = Text(hValue);
  if (value.empty() || !IsSafeValue(value)) return false;
  pOut->append(name).append(": ").append(value).append(kCrLf);
  return true;
}

// The header sections of an envelope; empty when a value cannot go in one.
std::string Envelope(const std::string& from, const std::string& to, const std::string& type,
                     const T_Qor_ImCpimFields& f) {
  std::string out = "From: " + NameAddr(from) + "\r\nTo: " + NameAddr(to) + "\r\n";
  bool ok = PutField(&out, "DateTime", f.hDateTime);
  if (f.hImdnMessageId != nullptr || f.hDisposition != nullptr)
    out += "NS: imdn <" + std::string(kImdnUrn) + ">\r\n";
  ok = ok && PutField(&out, "imdn.Message-ID", f.hImdnMessageId) &&
       PutField(&out, "imdn.Disposition-Notification", f.hDisposition);
  // Names go out in their canonical spelling: some readers match no other.
  out += "\r\nContent-Type: " + type + "\r\n";
  ok = ok && PutField(&out, "Content-Disposition", f.hContentDisposition);
  return ok ? out + "\r\n" : std::string();
}

}  // namespace

T_Qor_Status Qor_ImCpimWrap(T_Qor_HString hFrom, T_Qor_HString hTo, T_Qor_MsrpContent* pContent) {
  return Qor_ImCpimWrapFields(hFrom, hTo, nullptr, pContent);
}

T_Qor_Status Qor_ImCpimWrapFields(T_Qor_HString hFrom, T_Qor_HString hTo,
                                  const T_Qor_ImCpimFields* pFields, T_Qor_MsrpContent* pContent) {
  if (hFrom == nullptr || hTo == nullptr || pContent == nullptr)
    return QOR_CATCH(kModule, fnWrap, e_Qor_Status_InvalidHandle);
  const std::string from = Text(hFrom), to = Text(hTo), type = Text(pContent->hContentType);
  if (from.empty() || to.empty() || type.empty() || !IsSafeValue(from) || !IsSafeValue(to) ||
      !IsSafeValue(type) || !IsAddress(from) || !IsAddress(to))
    return QOR_FAIL(kModule, fnWrap, e_Qor_Status_InvalidParameter);
  std::string envelope = Envelope(from, to, type, pFields != nullptr ? *pFields : T_Qor_ImCpimFields{});
  if (envelope.empty()) return QOR_FAIL(kModule, fnWrap, e_Qor_Status_InvalidParameter);
  envelope.append(reinterpret_cast<const char*>(pContent->pData), pContent->uiLength);
  T_Qor_HString hType = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii("message/CPIM", &hType);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpContentSetData(pContent, envelope.data(),
                                    static_cast<T_Qor_UInt32>(envelope.size()));
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hType);
    return QOR_FAIL(kModule, fnWrap, status);
  }
  Qor_StringDestroy(&pContent->hContentType);
  pContent->hContentType = hType;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImCpimDateTimeNow(T_Qor_HString* phText) {
  if (phText == nullptr) return QOR_CATCH(kModule, fnDateTime, e_Qor_Status_NullPointer);
  *phText = nullptr;
  T_Qor_Datetime hNow = nullptr;
  T_Qor_UInt16 day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  T_Qor_Status status = Qor_DatetimeCreate(&hNow);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetUtcTime(hNow);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetDate(hNow, &day, &month, &year);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetTime(hNow, &hour, &minute, &second, nullptr);
  Qor_DatetimeDestroy(&hNow);
  char text[64];  // room for any 16-bit values, whatever the clock says
  if (Qor_IsSuccess(status)) {
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", year, month, day, hour, minute,
             second);
    status = Qor_StringCreateFromAscii(text, phText);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnDateTime, status);
}

T_Qor_Status Ims_CpimParse(const void* pBytes, T_Qor_UInt32 uiLength, T_Ims_CpimResult* pResult) {
  if (pResult == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnParse, e_Qor_Status_InvalidHandle);
  *pResult = {};
  const T_Qor_Status status =
      Parse(std::string_view(static_cast<const char*>(pBytes), uiLength), pResult);
  if (Qor_IsSuccess(status)) return status;
  Ims_CpimResultClear(pResult);
  return QOR_FAIL(kModule, fnParse, status);
}

void Ims_CpimResultClear(T_Ims_CpimResult* pResult) {
  if (pResult == nullptr) return;
  Qor_StringDestroy(&pResult->hFrom);
  Qor_StringDestroy(&pResult->hTo);
  Qor_StringDestroy(&pResult->hContentType);
  Qor_StringDestroy(&pResult->hDateTime);
  Qor_StringDestroy(&pResult->hImdnMessageId);
  Qor_StringDestroy(&pResult->hDisposition);
  Qor_StringDestroy(&pResult->hContentDisposition);
  Qor_Free(&pResult->pBody);
  pResult->uiBodyLength = 0;
}

namespace {

struct AskName {
  const char* name;
  T_Qor_UInt32 bit;
};
constexpr AskName kAskNames[] = {{"positive-delivery", e_Qor_ImdnAsk_PositiveDelivery},
                                 {"negative-delivery", e_Qor_ImdnAsk_NegativeDelivery},
                                 {"display", e_Qor_ImdnAsk_Display},
                                 {"processing", e_Qor_ImdnAsk_Processing}};

}  // namespace

T_Qor_UInt32 Qor_ImdnAskParse(T_Qor_HString hValue) {
  const std::string value = Text(hValue);
  T_Qor_UInt32 uiAsk = 0;
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    for (const AskName& a : kAskNames)
      if (item.size() == std::strlen(a.name) && StartsNoCase(item, a.name)) uiAsk |= a.bit;
  }
  return uiAsk;
}

std::string Qor_ImdnAskText(T_Qor_UInt32 uiAsk) {
  std::string text;
  for (const AskName& a : kAskNames)
    if ((uiAsk & a.bit) != 0) text += (text.empty() ? "" : ", ") + std::string(a.name);
  return text;
}
