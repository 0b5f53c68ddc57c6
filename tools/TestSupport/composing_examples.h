// RFC 3994's is-composing documents as its section 6 shows them: the
// samples every composing test reads first.
#pragma once

namespace composing_examples {

// Two complete XML documents as compile-time constants, one for each composing state; the adjacent
// literals join into a single null-terminated text with line breaks inside the root tag.
constexpr const char* kActive =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"\n"
    "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "  xsi:schemaLocation=\"urn:ietf:params:xml:ns:im-composing iscomposing.xsd\">\n"
    "  <state>active</state>\n  <contenttype>text/plain</contenttype>\n"
    "  <refresh>90</refresh>\n</isComposing>\n";
// Carries lastactive and no refresh, the reverse of the active sample, so a parser needs both to
// meet each optional element present and absent. The contenttype here is a bare "audio" with no
// subtype.
constexpr const char* kIdle =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"\n"
    "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "  xsi:schemaLocation=\"urn:ietf:params:xml:ns:im-composing iscomposing.xsd\">\n"
    "  <state>idle</state>\n  <lastactive>2003-01-27T10:43:00Z</lastactive>\n"
    "  <contenttype>audio</contenttype>\n</isComposing>\n";

}  // namespace composing_examples
