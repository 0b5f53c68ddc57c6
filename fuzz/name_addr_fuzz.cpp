// Name-addr texts whose halves come from the wire (a caller's display name,
// its URI): joined into "display"<uri> by the core's composer, then read
// back with the core's readers of received name-addr texts. The URI read
// back is the URI joined, the display name read back is the one joined
// (surrounding quotes and blanks aside), whatever bytes either half holds,
// as long as the halves hold no angle brackets of their own: a display
// name's own quotes are escaped, so a reader still finds where it ends.
#include <cstdint>
#include <string>

#include "qor_name_addr.h"
#include "qor_string.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Text {
  T_Qor_HString h = nullptr;
  explicit Text(const std::string& bytes) {
    Require(Qor_StringCreateFromUtf8Bytes(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()),
                                          &h) == e_Qor_Status_Success);
  }
  Text() { Require(Qor_StringCreateNullString(&h) == e_Qor_Status_Success); }
  ~Text() { Qor_StringDestroy(&h); }
  std::string Utf8() const {
    std::string out;
    Require(Qor_StringConvertStringToUtf8Text(h, &out) == e_Qor_Status_Success);
    return out;
  }
};

std::string Trim(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) < 33) begin++;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) < 33) end--;
  return s.substr(begin, end - begin);
}

// A display name without one pair of quotes around it.
std::string Unquoted(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// A URI without its own surrounding angle brackets.
std::string Inner(std::string s) {
  if (!s.empty() && s.front() == '<') s.erase(0, 1);
  if (!s.empty() && s.back() == '>') s.pop_back();
  return s;
}

bool HoldsBracket(const std::string& s) { return s.find_first_of("<>") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = data[0] % (rest.size() + 1);
  const Text display(rest.substr(0, cut)), address(rest.substr(cut));
  // The decoder keeps the longest well-formed prefix: the halves as the core holds them.
  const std::string d = Trim(display.Utf8()), a = Trim(address.Utf8());
  Text joined;
  if (Qor_StringUnquote(joined.h, display.h, address.h) != e_Qor_Status_Success) return 0;
  const std::string out = joined.Utf8();
  // The halves themselves are left as they were.
  Require(Trim(display.Utf8()) == d && Trim(address.Utf8()) == a);
  if (d.empty()) {
    Require(out == a);
    return 0;
  }
  if (Trim(Inner(a)).empty() || HoldsBracket(d) || HoldsBracket(Inner(a))) return 0;
  Text uri(out);
  Require(Qor_StringStripToAngleBrackets(uri.h) == e_Qor_Status_Success);
  // Blanks and control bytes at the URI's edges are no part of it (RFC 3261
  // has none there), inside brackets as without.
  Require(uri.Utf8() == Trim(Inner(a)));
  // The name read back is the one joined, whatever quotes it held: a name
  // without quotes or backslashes of its own (a pair around it aside) is
  // read back as it is.
  T_Qor_NameAddr parts;
  Require(Qor_NameAddrRead(out, &parts) == e_Qor_Status_Success);
  const std::string name = Unquoted(d);
  if (name.find_first_of("\"\\") == std::string::npos) Require(Trim(parts.display) == Trim(name));
  return 0;
}
