/*
 * Converts a port range between its stored and its shown or typed form. Both directions eat a
 * string_view from the front, port by port, and accept the text only if nothing is left at the
 * end. The helpers may have skipped blanks even when they fail, so a caller gives up at the first
 * failure and does not read on from the same view.
 */
#include "port_range.h"

#include <string>

namespace {

constexpr std::string_view kEnDash = "\xE2\x80\x93";
constexpr std::string_view kEmDash = "\xE2\x80\x94";

void SkipBlanks(std::string_view* text) {
  while (!text->empty() && (text->front() == ' ' || text->front() == '\t')) text->remove_prefix(1);
}

// A port of at most five digits, 1 to 65535, taken off the front of text.
bool TakePort(std::string_view* text, unsigned* pPort) {
  SkipBlanks(text);
  size_t digits = 0;
  unsigned port = 0;
  // Stopping at six digits keeps port from overflowing, and a sixth digit is already enough to
  // refuse.
  while (digits < text->size() && digits < 6 && (*text)[digits] >= '0' && (*text)[digits] <= '9')
    port = port * 10 + static_cast<unsigned>((*text)[digits++] - '0');
  if (digits == 0 || digits > 5 || port == 0 || port > 65535) return false;
  text->remove_prefix(digits);
  SkipBlanks(text);
  *pPort = port;
  return true;
}

bool TakeSeparator(std::string_view* text) {
  for (std::string_view separator : {std::string_view("-"), std::string_view(","), kEnDash, kEmDash}) {
    // The dashes take three bytes in UTF-8, so whole prefixes are compared; substr clips at the
    // end of a short text.
    if (text->substr(0, separator.size()) != separator) continue;
    text->remove_prefix(separator.size());
    return true;
  }
  return false;
}

}  // namespace

std::string PortRangeShown(std::string_view stored) {
  unsigned first = 0, last = 0;
  std::string_view rest = stored;
  if (!TakePort(&rest, &first) || rest.substr(0, 1) != ",") return std::string(stored);
  rest.remove_prefix(1);
  if (!TakePort(&rest, &last) || !rest.empty()) return std::string(stored);
  return std::to_string(first) + std::string(kEnDash) + std::to_string(last);
}

bool PortRangeFromTyped(std::string_view typed, std::string* pStored) {
  unsigned first = 0, last = 0;
  if (!TakePort(&typed, &first)) return false;
  if (typed.empty()) {
    *pStored = std::to_string(first);
    return true;
  }
  // The order matters: each step works on what the one before left, and last is compared only once
  // it is filled. "6000-6199-6300" fails because "-6300" remains.
  if (!TakeSeparator(&typed) || !TakePort(&typed, &last) || !typed.empty() || first > last)
    return false;
  *pStored = std::to_string(first) + "," + std::to_string(last);
  return true;
}
