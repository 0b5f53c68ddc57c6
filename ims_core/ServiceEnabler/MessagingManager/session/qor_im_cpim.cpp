// The CPIM envelope (RFC 3862) of group-chat content: written with the
// sender and recipient as name-addrs, read in that form and in the older
// one that opens with a "Content-type: Message/CPIM" line.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
enum Function : T_Qor_UInt16 { fnWrap = 120, fnParse };

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPreface = "Content-type: Message/CPIM";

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

// The URI of a name-addr ("Alice" <sip:a@b>), or the value as it stands.
std::string_view Uri(std::string_view value) {
  const size_t open = value.find('<');
  const size_t close = open == std::string_view::npos ? open : value.find('>', open);
  return close == std::string_view::npos ? value : value.substr(open + 1, close - open - 1);
}

T_Qor_Status Keep(std::string_view value, T_Qor_HString* ph) {
  Qor_StringDestroy(ph);
  const std::string text(value);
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

T_Qor_Status Parse(std::string_view rest, T_Ims_CpimResult* pResult) {
  std::string_view first = rest;
  std::string_view line;
  if (NextLine(&first, &line) && StartsNoCase(line, kPreface)) {
    // The older form: the MSRP content type repeated, then the envelope.
    rest = first;
    T_Qor_Status status = ReadSection(&rest, [](std::string_view) { return e_Qor_Status_Success; });
    if (Qor_IsFailure(status)) return status;
  }
  T_Qor_Status status = ReadSection(&rest, [&](std::string_view l) {
    std::string_view value;
    if (HeaderValue(l, "From", &value)) return Keep(Uri(value), &pResult->hFrom);
    if (pResult->hTo == nullptr && HeaderValue(l, "To", &value))
      return Keep(Uri(value), &pResult->hTo);
    return T_Qor_Status{e_Qor_Status_Success};
  });
  if (Qor_IsSuccess(status))
    status = ReadSection(&rest, [&](std::string_view l) {
      std::string_view value;
      if (HeaderValue(l, "Content-type", &value)) return Keep(value, &pResult->hContentType);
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

}  // namespace

T_Qor_Status Qor_ImCpimWrap(T_Qor_HString hFrom, T_Qor_HString hTo, T_Qor_MsrpContent* pContent) {
  if (hFrom == nullptr || hTo == nullptr || pContent == nullptr)
    return QOR_CATCH(kModule, fnWrap, e_Qor_Status_InvalidHandle);
  const std::string from = Text(hFrom), to = Text(hTo), type = Text(pContent->hContentType);
  if (from.empty() || to.empty() || type.empty() || !IsSafeValue(from) || !IsSafeValue(to) ||
      !IsSafeValue(type) || !IsAddress(from) || !IsAddress(to))
    return QOR_FAIL(kModule, fnWrap, e_Qor_Status_InvalidParameter);
  std::string envelope = "From: " + NameAddr(from) + "\r\nTo: " + NameAddr(to) +
                         "\r\n\r\nContent-type: " + type + "\r\n\r\n";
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
  Qor_Free(&pResult->pBody);
  pResult->uiBodyLength = 0;
}
