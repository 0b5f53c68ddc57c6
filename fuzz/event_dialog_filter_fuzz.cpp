// Arbitrary bytes as the Event header of a dialog SUBSCRIBE. The criterion
// and the filter stay inside the input; a filter written back as an Event
// header reads as the same values; the same bytes as the document's entity
// never add markup of their own.
#include <cctype>
#include <cstdint>
#include <string>

#include "qor_event_dialog_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A value that survives being written as a parameter: no separator, no
// quote and no white space at its ends (the reader trims and unquotes).
bool Writable(const std::string& value) {
  if (value.find_first_of(";\"") != std::string::npos) return false;
  return value.empty() || (!std::isspace(static_cast<unsigned char>(value.front())) &&
                           !std::isspace(static_cast<unsigned char>(value.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string event(reinterpret_cast<const char*>(data), size);
  const bool bDialog = Qor_DialogEventIsDialogEvent(event);
  Require(bDialog == Qor_DialogEventIsDialogEvent(event + ";x=1"));

  const T_Qor_DialogFilter filter = Qor_DialogEventReadFilter(event);
  if (Writable(filter.sCallId) && Writable(filter.sFromTag) && Writable(filter.sToTag)) {
    const T_Qor_DialogFilter again = Qor_DialogEventReadFilter(
        "dialog;call-id=" + filter.sCallId + ";from-tag=" + filter.sFromTag +
        ";to-tag=" + filter.sToTag);
    Require(again.sCallId == filter.sCallId && again.sFromTag == filter.sFromTag &&
            again.sToTag == filter.sToTag);
  }

  // The entity is escaped: the only '<' are the document's own seven tags.
  const std::string doc = Qor_DialogEventDocument(1, true, event, {{1, 4}});
  size_t uiTags = 0;
  for (char c : doc) uiTags += c == '<';
  Require(uiTags == 7);
  const size_t uiEntity = doc.find("entity=\"") + 8;
  Require(doc.find('"', uiEntity) == doc.find("\">\n<dialog id"));
  return 0;
}
