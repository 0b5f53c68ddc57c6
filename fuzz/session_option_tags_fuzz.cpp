// Arbitrary bytes as a Supported/Require value and as a P-Forward-History
// value. The option tags read are written back as a list and read again to
// the same tags; the unsupported ones found in that list are the same as in
// the original; history entries never reach outside the value.
#include <cstdint>
#include <string>
#include <vector>

#include "qor_session_text.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<std::string> Tags(std::string_view value) {
  std::vector<std::string> tags;
  QorSessionForEachOptionTag(value, [&](std::string_view tag) {
    Require(!tag.empty() && tag.find(',') == std::string_view::npos);
    tags.emplace_back(tag);
  });
  return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize) {
  const std::string input(reinterpret_cast<const char*>(pData), uiSize);
  const std::vector<std::string> first = Tags(input);
  std::string written;
  for (const std::string& tag : first) written += (written.empty() ? "" : ", ") + tag;
  Require(Tags(written) == first);
  std::string unsupported, again;
  QorSessionCollectUnsupported(input, &unsupported);
  QorSessionCollectUnsupported(written, &again);
  Require(unsupported == again);
  const char* const pBegin = input.data();
  QorSessionForEachHistoryEntry(input, [&](std::string_view entry) {
    Require(entry.data() >= pBegin && entry.data() + entry.size() <= pBegin + input.size());
  });
  return 0;
}
