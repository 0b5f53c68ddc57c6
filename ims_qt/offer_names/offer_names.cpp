/*
 * Turns the name and size a peer offers into a path, a text for a label and a verdict against two
 * limits. Names go through OfferSafeName first, so path and markup start from the same cut-down
 * form. For the limits a size is rounded down to whole kilobytes, while the text shown is worked
 * out from the bytes and rounded to the nearest hundredth. No state is kept between calls.
 */
#include "offer_names.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "chat_html.h"
#include "qor_im_file.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// lstat: a dangling link names an entry too, and writing through it
// would land somewhere else.
bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string OfferSafeName(std::string_view offered) {
  return Qor_ImFileSafeName(std::string(offered), "file");
}

// The numbering stops at the largest count: an offer never makes the
// desktop loop for ever on a folder someone filled.
std::string OfferSafePath(const std::string& folder, std::string_view offered,
                          const std::function<bool(const std::string&)>& taken) {
  const std::string name = OfferSafeName(offered);
  std::string path = folder + "/" + name;
  for (unsigned n = 1; taken(path) && n < UINT_MAX; n++)
    path = folder + "/" + Qor_ImFileNumberedName(name, n);
  return path;
}

std::string OfferSafePath(const std::string& folder, std::string_view offered) {
  return OfferSafePath(folder, offered, EntryExists);
}

std::string OfferSafeNameHtml(std::string_view offered) {
  return HtmlEscaped(OfferSafeName(offered));
}

uint64_t OfferKilobytes(uint64_t bytes) { return bytes / 1000; }

std::string OfferSizeText(uint64_t bytes) {
  static const char* const kUnits[] = {" KB", " MB", " GB"};
  if (bytes < 1000) return std::to_string(bytes) + " Bytes";
  double quotient = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  // The unit is chosen before rounding, so 999999 bytes stay at 999.999 KB and print as "1000 KB",
  // not "1 MB". GB is the last unit, however large the number gets.
  for (; unit < 2 && quotient >= 1000.0; ++unit) quotient /= 1000.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.15g%s", std::floor(quotient * 100 + 0.5) / 100, kUnits[unit]);
  return text;
}

int OfferLimitKilobytes(std::string_view text) {
  size_t at = 0, end = text.size();
  while (at < end && Blank(text[at])) at++;
  while (end > at && Blank(text[end - 1])) end--;
  const bool negative = at < end && text[at] == '-';
  if (at < end && (text[at] == '-' || text[at] == '+')) at++;
  if (at == end) return 0;
  long long value = 0;
  for (; at < end; at++) {
    if (text[at] < '0' || text[at] > '9') return 0;
    value = value * 10 + (text[at] - '0');
    // Checked after each digit, so value cannot overflow however long the text is. One past
    // INT_MAX is let through for "-2147483648"; without the minus the last check turns it down.
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  return value > INT_MAX || value < INT_MIN ? 0 : static_cast<int>(value);
}

OfferSizeCheck OfferCheckSize(uint64_t bytes, std::string_view maximum, std::string_view warning) {
  const uint64_t kilobytes = OfferKilobytes(bytes);
  const int max = OfferLimitKilobytes(maximum);
  // The maximum comes first, so a size above both limits is refused rather than asked about.
  // Testing max > 0 before the cast keeps a negative limit from becoming a huge unsigned one.
  if (max > 0 && kilobytes > static_cast<uint64_t>(max)) return OfferSizeCheck::AboveMaximum;
  const int warn = OfferLimitKilobytes(warning);
  if (warn > 0 && kilobytes > static_cast<uint64_t>(warn)) return OfferSizeCheck::AboveWarning;
  return OfferSizeCheck::Within;
}
