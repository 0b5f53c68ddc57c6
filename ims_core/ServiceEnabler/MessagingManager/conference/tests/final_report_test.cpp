// Final delivery reports of a group message: which recipients had it and
// which did not, for which message; documents that say nothing usable are
// refused whole and leave the report empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_im_conference.h"
#include "uri_lists.h"

namespace {

using uri_lists::Texts;
using Uris = std::vector<std::string>;

// Runs XML text through the final-report parser and compares the outcome as plain strings. Parse
// copies status, id and both URI lists into a Read and frees the report before any test looks at
// them, so nothing compared depends on parser memory. Final supplies the usual wrapper; cases that
// need another root or a namespace write the document out.
struct Read {
  T_Qor_Status status;
  std::string messageId;
  Uris delivered, failed;
};

// The report is freed for refused documents too, and the two checks after the free hold for every
// document a test passes in: the id handle is null again and both lists count zero.
Read Parse(const std::string& doc) {
  T_Qor_ImFinalReport report{};
  const T_Qor_Status status =
      Qor_ImFinalReportParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &report);
  std::string id;
  // A report without an id handle reads as an empty id, which is what the case without Message-ID
  // expects.
  if (report.m_hMessageId != nullptr) Qor_StringConvertStringToUtf8Text(report.m_hMessageId, &id);
  Read r{status, id, Texts(report.m_stDelivered), Texts(report.m_stFailed)};
  Qor_ImFinalReportFree(&report);
  EXPECT_EQ(nullptr, report.m_hMessageId);
  EXPECT_EQ(0, report.m_stDelivered.m_usCount + report.m_stFailed.m_usCount);
  return r;
}

std::string Final(const std::string& attributes, const std::string& legs) {
  return "<?xml version=\"1.0\"?><final " + attributes + ">" + legs + "</final>";
}

TEST(FinalReport, LegsSplitIntoDeliveredAndFailedByStatus) {
  struct Case {
    const char* name;
    std::string doc;
    std::string id;
    Uris delivered, failed;
  };
  // In m2 the first leg lacks a status and the second a uri, so just the third is counted. In m3
  // both legs have a status attribute, and neither 202 nor the empty text is 200, so both count as
  // failed.
  const Case cases[] = {
      {"one of each", Final("Message-ID=\"m1\"",
                            "<leg uri=\"sip:b@x\" status=\"200\"/><leg uri=\"sip:c@x\" status=\"404\"/>"),
       "m1", {"sip:b@x"}, {"sip:c@x"}},
      {"a leg without status or uri says nothing",
       Final("Message-ID=\"m2\"", "<leg uri=\"sip:b@x\"/><leg status=\"200\"/><leg uri=\"sip:c@x\" status=\"200\"/>"),
       "m2", {"sip:c@x"}, {}},
      {"only 200 is delivered", Final("Message-ID=\"m3\"",
                                      "<leg uri=\"sip:b@x\" status=\"202\"/><leg uri=\"sip:c@x\" status=\"\"/>"),
       "m3", {}, {"sip:b@x", "sip:c@x"}},
      {"no Message-ID, no legs", Final("", ""), "", {}, {}},
      {"legs nested and in a namespace of their own",
       "<r:final xmlns:r=\"urn:example:report\" Message-ID=\"m4\"><r:legs><r:leg uri=\"tel:+1555\" "
       "status=\"200\"/><other uri=\"sip:d@x\" status=\"200\"/></r:legs></r:final>",
       "m4", {"tel:+1555"}, {}},
      {"a long URI is kept whole",
       Final("Message-ID=\"m5\"", "<leg uri=\"sip:" + std::string(2000, 'u') + "@x\" status=\"480\"/>"),
       "m5", {}, {"sip:" + std::string(2000, 'u') + "@x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = Parse(c.doc);
    ASSERT_EQ(e_Qor_Status_Success, r.status);
    EXPECT_EQ(c.id, r.messageId);
    EXPECT_EQ(c.delivered, r.delivered);
    EXPECT_EQ(c.failed, r.failed);
  }
}

TEST(FinalReport, DocumentsWithoutAReportAreRefusedWhole) {
  struct Case {
    const char* name;
    std::string doc;
    T_Qor_Status status;
  };
  const Case cases[] = {
      {"no final element", "<report><leg uri=\"sip:b@x\" status=\"200\"/></report>",
       e_Qor_Status_InvalidParameter},
      {"not well-formed", "<final Message-ID=\"m\"><leg uri=\"sip:b@x\" status=\"200\">",
       e_Qor_Status_UnknownFailure},
      {"empty", "", e_Qor_Status_UnknownFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = Parse(c.doc);
    EXPECT_EQ(c.status, Qor_StatusCode(r.status));
    // The document that is not well-formed holds one complete leg with status 200 before it breaks
    // off; this check shows that such a leg is not kept.
    EXPECT_TRUE(r.delivered.empty() && r.failed.empty() && r.messageId.empty());
  }
}

}  // namespace
