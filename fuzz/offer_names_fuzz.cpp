// A peer's offered name and size, and the configuration's limit texts, as
// any bytes. The path stays one plain element inside the folder, valid
// UTF-8 without a control character; the safe name is cut down once for
// good; the markup form reads back to the name; a limit written back as
// a number reads the same; and the size check refuses exactly from the
// first kilobyte above the maximum.
#include <cstdint>
#include <string>

#include "fuzz_bytes.h"
#include "offer_names.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool ValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; i++)
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    at += length;
  }
  return true;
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
  return 0;
}
