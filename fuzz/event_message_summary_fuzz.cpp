// Arbitrary bytes as a message-summary NOTIFY body. The reader stays inside
// the text; what it accepts, written back in the grammar's plain form,
// reads again to the same values.
#include <cstdint>
#include <string>

#include "qor_event_manager_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Indexes the table unchecked, so eClass must lie in 0 to 4 and the names must stand in the enum's
// order. The entry point checks the range before Write gets here.
const char* ClassName(T_Qor_Int32 eClass) {
  static const char* const kNames[] = {"Voice-Message", "Fax-Message", "Pager-Message",
                                       "Multimedia-Message", "Text-Message"};
  return kNames[eClass];
}

std::string Write(const T_Qor_MessageSummary& summary) {
  std::string text =
      std::string("Messages-Waiting: ") + (summary.bMessagesWaiting ? "yes" : "no") + "\r\n";
  if (summary.account) text += "Message-Account: " + *summary.account + "\r\n";
  for (const T_Qor_MessageClassSummary& line : summary.classes) {
    // All four counts are written, zeros included: 2 new, 8 old, none new urgent and 1 old urgent
    // give "2/8 (0/1)".
    text += std::string(ClassName(line.eClass)) + ": " + std::to_string(line.uiNew) + "/" +
            std::to_string(line.uiOld) + " (" + std::to_string(line.uiNewUrgent) + "/" +
            std::to_string(line.uiOldUrgent) + ")\r\n";
  }
  // A blank line parts the class lines from the header blocks. With no class lines, the first
  // block follows the status or account line directly.
  if (!summary.classes.empty() && !summary.headers.empty()) text += "\r\n";
  for (size_t i = 0; i < summary.headers.size(); ++i) {
    const T_Qor_MessageHeaderBlock& block = summary.headers[i];
    // Only later blocks get a blank line in front, so two blocks have one between them; the first
    // is already dealt with above.
    if (i > 0) text += "\r\n";
    // All six fields are written even when empty, so each block has the same shape.
    text += "To: " + block.sTo + "\r\nFrom: " + block.sFrom + "\r\nSubject: " + block.sSubject +
            "\r\nDate: " + block.sDate + "\r\nPriority: " + block.sPriority +
            "\r\nMessage-ID: " + block.sMessageId + "\r\n";
  }
  return text;
}

bool Same(const T_Qor_MessageSummary& a, const T_Qor_MessageSummary& b) {
  // Comparing the sizes first keeps the loops below, which index both lists by a's length, inside
  // b as well.
  if (a.bMessagesWaiting != b.bMessagesWaiting || a.account != b.account ||
      a.classes.size() != b.classes.size() || a.headers.size() != b.headers.size())
    return false;
  for (size_t i = 0; i < a.classes.size(); ++i) {
    const T_Qor_MessageClassSummary& x = a.classes[i];
    const T_Qor_MessageClassSummary& y = b.classes[i];
    if (x.eClass != y.eClass || x.uiNew != y.uiNew || x.uiOld != y.uiOld ||
        x.uiNewUrgent != y.uiNewUrgent || x.uiOldUrgent != y.uiOldUrgent)
      return false;
  }
  for (size_t i = 0; i < a.headers.size(); ++i) {
    const T_Qor_MessageHeaderBlock& x = a.headers[i];
    const T_Qor_MessageHeaderBlock& y = b.headers[i];
    if (x.sTo != y.sTo || x.sFrom != y.sFrom || x.sSubject != y.sSubject || x.sDate != y.sDate ||
        x.sPriority != y.sPriority || x.sMessageId != y.sMessageId)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<T_Qor_MessageSummary> summary;
  const T_Qor_Status status = Qor_EventManagerReadMessageSummary(text, &summary);
  // Success and a summary must come together; the dereferences below rely on it.
  Require(Qor_IsSuccess(status) == (summary != nullptr));
  if (summary == nullptr) return 0;
  // Must run before Write, which turns each class into a table index.
  for (const T_Qor_MessageClassSummary& line : summary->classes)
    Require(line.eClass >= e_Qor_MessageClass_Voice && line.eClass <= e_Qor_MessageClass_Text);
  std::unique_ptr<T_Qor_MessageSummary> again;
  Require(Qor_IsSuccess(Qor_EventManagerReadMessageSummary(Write(*summary), &again)));
  // Values are compared, not texts, so the input may be spelled differently from what Write
  // produces.
  Require(Same(*summary, *again));
  return 0;
}
