// The status line of a "message/sipfrag" NOTIFY body: how far the party we
// transferred got with the request our REFER triggered.
#include <string>
#include <string_view>

#include "qor_ms_readers_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsStateMachine;
constexpr T_Qor_UInt16 fnReadSipfrag = 40;
constexpr T_Qor_UInt16 fnWriteSipfrag = 41;

// The phrases of the reports a transfer session sends on its own.
struct Phrase {
  T_Qor_UInt16 code;
  const char* text;
};
const Phrase kPhrases[] = {
    {100, "Trying"},
    {200, "OK"},
    {487, "Request Terminated"},
    {603, "Declined"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3261 §25.1: a reason phrase is text, blanks and tabs; any other control
// character means the body is not a status line.
bool IsReasonChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// The protocol name is case-insensitive (RFC 3261 §7.1), the version is not.
bool StartsWithVersion(std::string_view line) {
  return line.size() >= 8 && Qor_MSEqualsNoCase(line.substr(0, 3), "SIP") &&
         line.substr(3, 5) == "/2.0 ";
}

}  // namespace

T_Qor_Status Qor_MSSipfragReadStatus(const char* pBody, T_Qor_UInt32 length, T_Qor_UInt16* pusCode,
                                     std::string* pText) {
  if (pusCode == nullptr || pText == nullptr || (pBody == nullptr && length != 0)) {
    return QOR_FAIL(kModule, fnReadSipfrag, e_Qor_Status_NullPointer);
  }
  const std::string_view body(pBody, length);
  // The line ends at CRLF, or at a bare LF as some peers send it (baresip's
  // transfer reports).
  std::string_view line = body.substr(0, body.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // "SIP/2.0" SP 3DIGIT SP Reason-Phrase
  constexpr size_t kCodeAt = 8;
  if (!StartsWithVersion(line) || line.size() < kCodeAt + 4 || line[kCodeAt + 3] != ' ') {
    return QOR_FAIL(kModule, fnReadSipfrag, e_Qor_Status_InvalidParameter);
  }
  const std::string_view code = line.substr(kCodeAt, 3);
  if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]) || code[0] < '1' ||
      code[0] > '6') {
    return QOR_FAIL(kModule, fnReadSipfrag, e_Qor_Status_InvalidParameter);
  }
  for (const char c : line.substr(kCodeAt + 4)) {
    if (!IsReasonChar(static_cast<unsigned char>(c))) {
      return QOR_FAIL(kModule, fnReadSipfrag, e_Qor_Status_InvalidParameter);
    }
  }
  *pusCode =
      static_cast<T_Qor_UInt16>((code[0] - '0') * 100 + (code[1] - '0') * 10 + code[2] - '0');
  pText->assign(line.substr(kCodeAt));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSipfragWriteStatus(T_Qor_UInt16 usCode, const char* pReason,
                                      std::string* pBody) {
  if (pBody == nullptr) return QOR_FAIL(kModule, fnWriteSipfrag, e_Qor_Status_NullPointer);
  std::string_view reason = pReason != nullptr ? pReason : "";
  for (const Phrase& phrase : kPhrases) {
    if (reason.empty() && phrase.code == usCode) reason = phrase.text;
  }
  bool clean = usCode >= 100 && usCode <= 699;
  for (const char c : reason) clean = clean && IsReasonChar(static_cast<unsigned char>(c));
  if (!clean) return QOR_FAIL(kModule, fnWriteSipfrag, e_Qor_Status_InvalidParameter);
  *pBody = "SIP/2.0 " + std::to_string(usCode) + " " + std::string(reason);
  return e_Qor_Status_Success;
}
