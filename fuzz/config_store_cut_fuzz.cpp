// A store is written, then its file is cut short or has one byte changed,
// as a crash or a bad disk would leave it. After a cut, whatever the reader
// takes is what was written: every entry it gives is the written entry of
// its place (a cut at a line end leaves fewer of them), or it refuses the
// file. A changed byte inside a value cannot be told from a chosen one (the
// file's layout is fixed, with no room for a checksum): what the reader takes
// then must at least write back and read again to the same entries.
//
// Input: entries as "key\trights\tvalue" lines up to a 0xFF byte; after it,
// one byte choosing the damage (even: a cut, odd: a change), four bytes of
// offset and one byte to change with.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qor_config_store_private.h"
#include "qor_string.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

using Texts = std::vector<std::string>;  // key, rights, value of every entry in turn

struct Entries {
  T_Qor_Vector h = nullptr;
  Entries() { Require(Qor_VectorCreate(&h) == e_Qor_Status_Success); }
  ~Entries() {
    qor_config_store::FreeEntries(h);
    Qor_VectorDestroy(&h);
  }
  Texts Read() const {
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(h, &count);
    Texts texts;
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(h, i, &item);
      const auto* entry = static_cast<const T_Qor_ConfigurationEntry*>(item);
      for (T_Qor_HString text : {entry->hKey, entry->hRights, entry->hValue}) {
        texts.emplace_back();
        Require(qor_config_store::TextOf(text, &texts.back()) == e_Qor_Status_Success);
      }
    }
    return texts;
  }
};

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

bool IsPrefixOf(const Texts& part, const Texts& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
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
    file.resize(offset);
  } else {
    if (file[offset] == changeTo) return 0;
    file[offset] = changeTo;
  }
  Entries loaded;
  T_Qor_UInt32 uiLine = 0;
  if (Qor_IsFailure(qor_config_store::ParseText(file.data(), file.size(), loaded.h, &uiLine)))
    return 0;
  const Texts read = loaded.Read();
  if (bCut) {
    Require(IsPrefixOf(read, saved.Read()));
    return 0;
  }
  std::string again;
  Require(qor_config_store::FormatText(loaded.h, &again) == e_Qor_Status_Success);
  Entries reread;
  Require(qor_config_store::ParseText(again.data(), again.size(), reread.h, &uiLine) ==
          e_Qor_Status_Success);
  Require(reread.Read() == read);
  return 0;
}
