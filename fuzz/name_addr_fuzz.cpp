// Name-addr texts whose halves come from the wire (a caller's display name,
// its URI): joined into "display"<uri> by the core's composer, then read
// back with the core's readers of received name-addr texts. The URI read
// back is the URI joined, the display name read back is the one joined
// (surrounding quotes and blanks aside), whatever bytes either half holds,
// as long as the halves hold no angle brackets of their own.
#include <cstdint>
#include <string>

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

// A display name without one pair of surrounding quotes, trimmed.
std::string Bare(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return Trim(s);
}

// The display name a reader finds before the "<": its closing quote is
// the character the reader drops, so only the opening one remains.
std::string ReadBack(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  return Trim(s);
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
  if (a.empty() || HoldsBracket(d) || HoldsBracket(Inner(a))) return 0;
  Text uri(out), name;
  Require(Qor_StringStripToAngleBrackets(uri.h) == e_Qor_Status_Success);
  Require(uri.Utf8() == Inner(a));
  Require(Qor_StringGetTextBeforeAngleBracket(joined.h, name.h) == e_Qor_Status_Success);
  Require(ReadBack(name.Utf8()) == Bare(d));
  return 0;
}
