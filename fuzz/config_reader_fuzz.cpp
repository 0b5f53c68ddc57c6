// Arbitrary bytes as the text of "IMS_Config.ini". The reader must stay in
// bounds and either refuse the text or give entries that the writer puts
// back as a file the reader reads to the same entries.
#include <cstdint>

#include "config_store_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Entries first;
  T_Qor_UInt32 uiLine = 0;
  if (Qor_IsFailure(qor_config_store::ParseText(reinterpret_cast<const char*>(data), size, first.h,
                                                &uiLine))) {
    return 0;
  }
  RequireRoundTrip(first);
  return 0;
}
