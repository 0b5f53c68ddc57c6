// Arbitrary bytes as a per-identity value in identity form ("D|v|1|v") and
// as an identity list, as the configuration file can hold them. The parts
// a read answers must lie inside the text, a replaced pair must read back
// as written, and every listed identity must be longer than a pair key.
#include <cstdint>
#include <string>

#include "qor_config_provider_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool Inside(std::string_view part, std::string_view text) {
  return part.empty() ||
         (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Require(Inside(qor_config::DefaultPart(text), text));
  for (T_Qor_Int32 index = 0; index < 4; ++index) {
    std::string_view pair;
    if (!qor_config::FindPair(text, index, &pair)) continue;
    Require(Inside(pair, text));
    const std::string replaced = qor_config::ReplacePair(text, index, "new-value");
    Require(qor_config::FindPair(replaced, index, &pair) && pair == "new-value");
  }
  std::vector<qor_config::Identity> identities;
  if (qor_config::BuildIdentityList(text, &identities) == e_Qor_Status_Success) {
    for (const qor_config::Identity& identity : identities)
      Require(identity.uri.size() > 3 && identity.index >= 0);
  }
  return 0;
}
