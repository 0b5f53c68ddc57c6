// Arbitrary bytes as a final delivery report. The reader has no writer, so
// its meaning is checked instead: the same bytes read the same; a refused
// report leaves nothing; an accepted one had a "final" element and names no
// more recipients than it has "leg" elements, each list's count matching
// its array.
#include <cstdint>
#include <string>
#include <vector>

#include "uri_list_texts.h"

namespace {

struct Reading {
  T_Qor_Status status;
  std::string id;
  bool hasId;
  std::vector<std::string> delivered, failed;
  bool operator==(const Reading& o) const {
    return status == o.status && id == o.id && hasId == o.hasId && delivered == o.delivered &&
           failed == o.failed;
  }
};

Reading Read(const uint8_t* data, size_t size) {
  T_Qor_ImFinalReport report{};
  const T_Qor_Status status = Qor_ImFinalReportParse(data, static_cast<T_Qor_UInt32>(size), &report);
  Reading r{status, "", report.m_hMessageId != nullptr, CheckedTexts(report.m_stDelivered),
            CheckedTexts(report.m_stFailed)};
  if (r.hasId) Qor_StringConvertStringToUtf8Text(report.m_hMessageId, &r.id);
  Qor_ImFinalReportFree(&report);
  Require(report.m_hMessageId == nullptr && report.m_stDelivered.m_usCount == 0 &&
          report.m_stFailed.m_usCount == 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const Reading first = Read(data, size);
  Require(first == Read(data, size));
  if (first.status != e_Qor_Status_Success) {
    Require(!first.hasId && first.delivered.empty() && first.failed.empty());
    return 0;
  }
  Require(first.hasId && Occurrences(data, size, "final") > 0);
  Require(first.delivered.size() + first.failed.size() <= Occurrences(data, size, "leg"));
  return 0;
}
