// A peer's offered name and size, and the configuration's limit texts, as
// any bytes. The path stays one plain element inside the folder, valid
// UTF-8 without a control character; the safe name is cut down once for
// good; the markup form reads back to the name; a limit written back as
// a number reads the same; the size check refuses exactly from the
// first kilobyte above the maximum; and the size as shown reads back to
// the size within its rounding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_bytes.h"
#include "fuzz_utf8.h"
#include "offer_names.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Unescaped(const std::string& html) {
  const struct {
    const char* entity;
    char raw;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string raw;
  for (size_t at = 0; at < html.size();) {
    Require(html[at] != '<' && html[at] != '>' && html[at] != '"');
    if (html[at] != '&') {
      raw += html[at++];
      continue;
    }
    bool known = false;
    for (const auto& e : kEntities) {
      const std::string entity = e.entity;
      if (html.compare(at, entity.size(), entity) == 0) {
        raw += e.raw;
        at += entity.size();
        known = true;
        break;
      }
    }
    Require(known);
  }
  return raw;
}

void CheckPlainElement(const std::string& name) {
  Require(!name.empty() && name != "." && name != ".." && name[0] != '.');
  Require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  for (char c : name) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  Require(ValidUtf8(name));
}

// "N Bytes" exactly; "x KB", "x MB", "x GB" rounded to two places.
void CheckSizeText(uint64_t bytes) {
  const std::string text = OfferSizeText(bytes);
  double shown = 0;
  char unit[8] = {};
  Require(std::sscanf(text.c_str(), "%lf %7s", &shown, unit) == 2);
  if (std::strcmp(unit, "Bytes") == 0) {
    Require(bytes < 1000 && text == std::to_string(bytes) + " Bytes");
    return;
  }
  const double factor = std::strcmp(unit, "KB") == 0   ? 1e3
                        : std::strcmp(unit, "MB") == 0 ? 1e6
                        : std::strcmp(unit, "GB") == 0 ? 1e9
                                                       : 0;
  Require(factor > 0);
  Require(std::fabs(shown * factor - static_cast<double>(bytes)) <=
          0.0051 * factor + static_cast<double>(bytes) * 1e-12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in(data, size);
  const unsigned takenCount = in.Byte() % 4;
  const uint64_t bytes = (static_cast<uint64_t>(static_cast<uint32_t>(in.Word())) << 32) |
                         static_cast<uint32_t>(in.Word());
  const std::string maximum = in.Text();
  const std::string warning = in.Text();
  std::string offered;
  while (in.More()) offered += static_cast<char>(in.Byte());

  const std::string safe = OfferSafeName(offered);
  CheckPlainElement(safe);
  Require(safe.size() <= 200);
  Require(OfferSafeName(safe) == safe);
  Require(Unescaped(OfferSafeNameHtml(offered)) == safe);

  // The first takenCount candidates are taken.
  unsigned asked = 0;
  const std::string folder = "/downloads/Ostrel";
  const std::string path =
      OfferSafePath(folder, offered, [&](const std::string&) { return asked++ < takenCount; });
  Require(path.compare(0, folder.size() + 1, folder + "/") == 0);
  CheckPlainElement(path.substr(folder.size() + 1));
  Require(takenCount > 0 || path == folder + "/" + safe);

  for (const std::string& text : {maximum, warning}) {
    const int limit = OfferLimitKilobytes(text);
    Require(OfferLimitKilobytes(std::to_string(limit)) == limit);
  }
  const int max = OfferLimitKilobytes(maximum);
  const int warn = OfferLimitKilobytes(warning);
  const OfferSizeCheck check = OfferCheckSize(bytes, maximum, warning);
  const bool aboveMax = max > 0 && bytes >= (static_cast<uint64_t>(max) + 1) * 1000;
  const bool aboveWarn = warn > 0 && bytes >= (static_cast<uint64_t>(warn) + 1) * 1000;
  Require((check == OfferSizeCheck::AboveMaximum) == aboveMax);
  Require((check == OfferSizeCheck::AboveWarning) == (!aboveMax && aboveWarn));
  CheckSizeText(bytes);
  return 0;
}
