/*
 * Escapes a typed user name for the user part of a SIP URI and reverses that escaping. Both
 * directions work byte by byte, so a UTF-8 character becomes several escapes and is put together
 * again by reading them back. Each builds its result in a local string and writes the output only
 * at the end, so a failure leaves the caller's string as it was.
 */
#include "sip_user_name.h"

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHex = "0123456789ABCDEF";

// unreserved and user-unreserved of RFC 3261, but ";", "?" and ",": a
// reader that looks for a URI's parameters and headers, or the next address
// of a list, before its "@" would take them for their start. Everything
// else is escaped.
bool StaysAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.!~*'()&=+$/").find(static_cast<char>(c)) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

SipUserNameCheck SipUserNameEscape(std::string_view utf8, std::string* pEscaped) {
  const std::string_view name = Trimmed(utf8);
  if (name.empty()) return SipUserNameCheck::Empty;
  // The limit counts raw bytes; escaping can make the result up to three times as long.
  if (name.size() > kSipUserNameMaxBytes) return SipUserNameCheck::TooLong;
  std::string escaped;
  for (const char ch : name) {
    // As a signed value, a byte above 0x7f would give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return SipUserNameCheck::ControlCharacter;
    if (StaysAsIs(c)) {
      escaped += ch;
    } else {
      escaped += '%';
      // The high half comes first: "@" is 0x40 and becomes "%40".
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0f];
    }
  }
  *pEscaped = escaped;
  return SipUserNameCheck::Ok;
}

bool SipUserNameUnescape(std::string_view escaped, std::string* pUtf8) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // Both hex digits must lie inside the text, so "%4" is refused before anything is read past
    // its end.
    if (i + 2 >= escaped.size()) return false;
    const int high = HexValue(escaped[i + 1]);
    const int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    // The loop's own step adds the third character of the escape.
    i += 2;
  }
  *pUtf8 = out;
  return true;
}
