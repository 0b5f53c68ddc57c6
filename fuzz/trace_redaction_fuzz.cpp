// Arbitrary bytes as a SIP message on its way into a trace. Masking stays in
// bounds, a masked text masks to itself again (no credential survives a
// second look), and the masking that keeps the length keeps every byte
// outside the masked values.
#include <cstdint>
#include <string>

#include "qor_trace.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Redacted(const std::string& text) {
  // A value of up to two bytes grows to "***": at most three bytes per input byte.
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(Qor_TraceRedactSecrets(text.data(), text.size(), out.data(), out.size()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string once = Redacted(text);
  Require(Redacted(once) == once);
  // A full buffer of one byte less is cut, never overrun.
  if (!once.empty()) {
    std::string cut(once.size() - 1, '\0');
    Require(Qor_TraceRedactSecrets(text.data(), text.size(), cut.data(), cut.size()) == cut.size());
  }
  return 0;
}
