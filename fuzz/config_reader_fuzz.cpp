// Arbitrary bytes as the text of "IMS_Config.ini". The reader must stay in
// bounds and either refuse the text or give entries that the writer puts
// back as a file the reader reads to the same entries.
#include <cstdint>
#include <string>
#include <vector>

#include "qor_config_store_private.h"
#include "qor_string.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Entries {
  T_Qor_Vector h = nullptr;
  Entries() { Require(Qor_VectorCreate(&h) == e_Qor_Status_Success); }
  ~Entries() {
    qor_config_store::FreeEntries(h);
    Qor_VectorDestroy(&h);
  }
  std::vector<std::string> Texts() const {
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(h, &count);
    std::vector<std::string> texts;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Entries first;
  T_Qor_UInt32 uiLine = 0;
  if (Qor_IsFailure(qor_config_store::ParseText(reinterpret_cast<const char*>(data), size, first.h,
                                                &uiLine))) {
    return 0;
  }
  std::string written;
  Require(qor_config_store::FormatText(first.h, &written) == e_Qor_Status_Success);
  Entries second;
  Require(qor_config_store::ParseText(written.data(), written.size(), second.h, &uiLine) ==
          e_Qor_Status_Success);
  Require(first.Texts() == second.Texts());
  return 0;
}
