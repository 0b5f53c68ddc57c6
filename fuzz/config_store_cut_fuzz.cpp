// A store is written, then its file is cut short or has one byte changed,
// as a crash or a bad disk would leave it. A cut file, at the chosen byte
// and at every line end, is refused or gives every written entry (a cut
// can take only the last line end and keep them all): never some of them.
// A changed byte inside a value cannot be told from a chosen one (the file
// stays editable by hand, so it carries no checksum): what the reader takes
// then must at least write back and read again to the same entries.
//
// Input: entries as "key\trights\tvalue" lines up to a 0xFF byte; after it,
// one byte choosing the damage (even: a cut, odd: a change), four bytes of
// offset and one byte to change with.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config_store_entries.h"
#include "qor_string.h"

namespace {

// Adds an entry the way a set would: only texts a line can hold.
void AddIfItFits(Entries& entries, std::string_view line) {
  const size_t tab1 = line.find('\t');
  const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return;
  const std::string key(line.substr(0, tab1)), rights(line.substr(tab1 + 1, tab2 - tab1 - 1)),
      value(line.substr(tab2 + 1));
  T_Qor_HString h[3] = {};
  bool made = true;
  for (int i = 0; i < 3; ++i) {
    const std::string& text = i == 0 ? key : i == 1 ? rights : value;
    made = made && Qor_IsSuccess(Qor_StringCreateFromUtf8(text.c_str(), &h[i])) &&
           text.find('\0') == std::string::npos;
  }
  if (made && Qor_IsSuccess(qor_config_store::CheckLineFits(h[0], h[1], h[2])))
    Require(Qor_IsSuccess(qor_config_store::AppendEntry(entries.h, h[0], h[1], h[2])));
  for (T_Qor_HString& each : h) Qor_StringDestroy(&each);
}

void RequireCutSeen(const std::string& file, size_t length, const Entries& saved) {
  Entries loaded;
  T_Qor_UInt32 uiLine = 0;
  if (Qor_IsSuccess(qor_config_store::ParseText(file.data(), length, loaded.h, &uiLine)))
    Require(loaded.Texts() == saved.Texts());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\xff');
  if (end == std::string_view::npos || size - end < 7) return 0;
  Entries saved;
  for (std::string_view rest = input.substr(0, end); !rest.empty();) {
    const size_t nl = rest.find('\n');
    AddIfItFits(saved, rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string file;
  Require(qor_config_store::FormatText(saved.h, &file) == e_Qor_Status_Success);
  if (file.empty()) return 0;
  const bool bCut = (data[end + 1] & 1) == 0;
  uint32_t offset = 0;
  std::memcpy(&offset, data + end + 2, sizeof offset);
  offset %= file.size();
  const char changeTo = static_cast<char>(data[end + 6]);
  if (bCut) {
    RequireCutSeen(file, offset, saved);
    // Just before and just after every line end.
    for (size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 1)) {
      RequireCutSeen(file, at, saved);
      RequireCutSeen(file, at + 1, saved);
    }
    return 0;
  }
  if (file[offset] == changeTo) return 0;
  file[offset] = changeTo;
  Entries loaded;
  T_Qor_UInt32 uiLine = 0;
  if (Qor_IsFailure(qor_config_store::ParseText(file.data(), file.size(), loaded.h, &uiLine)))
    return 0;
  RequireRoundTrip(loaded);
  return 0;
}
