// The configuration store's entries for its fuzz targets: a vector that
// frees itself, read back as the key, rights and value texts of every
// entry in turn.
#ifndef FUZZ_CONFIG_STORE_ENTRIES_H
#define FUZZ_CONFIG_STORE_ENTRIES_H

#include <string>
#include <vector>

#include "qor_config_store_private.h"

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

using EntryTexts = std::vector<std::string>;

struct Entries {
  T_Qor_Vector h = nullptr;
  Entries() { Require(Qor_VectorCreate(&h) == e_Qor_Status_Success); }
  ~Entries() {
    qor_config_store::FreeEntries(h);
    Qor_VectorDestroy(&h);
  }
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  EntryTexts Texts() const {
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(h, &count);
    EntryTexts texts;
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

// What the writer makes of the entries reads back to the same entries.
inline void RequireRoundTrip(const Entries& entries) {
  std::string written;
  Require(qor_config_store::FormatText(entries.h, &written) == e_Qor_Status_Success);
  Entries again;
  T_Qor_UInt32 uiLine = 0;
  Require(qor_config_store::ParseText(written.data(), written.size(), again.h, &uiLine) ==
          e_Qor_Status_Success);
  Require(again.Texts() == entries.Texts());
}

#endif
