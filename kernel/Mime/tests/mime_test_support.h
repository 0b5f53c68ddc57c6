// Helpers of the multipart tests: parsed parts in readable form, and one
// call that parses a body into them.
#ifndef MIME_TEST_SUPPORT_H
#define MIME_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core_text.h"
#include "qor_mime.h"

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parsed part: its header lines and its bytes, cut from the body.
struct ParsedPart {
  // In the order of the vector they were read from, repeated names included; the comparison below
  // depends on that order.
  HeaderList headers;
  std::string bytes;
  bool operator==(const ParsedPart& other) const {
    return headers == other.headers && bytes == other.bytes;
  }
};

// Status is what the parse call returned, error what the parser reported afterwards; parts own
// copies of their text.
struct ParseOutcome {
  T_Qor_Status status = 0;
  T_Qor_UInt32 error = 0;
  std::vector<ParsedPart> parts;
};

// Uses a new parser and result for each call, so no state passes from one parse to the next and
// threads can call it at the same time.
inline ParseOutcome ParseMultipart(const std::string& contentType, const std::string& body) {
  ParseOutcome outcome;
  T_Qor_SParserMain* hParser = nullptr;
  T_Qor_SMimeParser* hResult = nullptr;
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_EQ(Qor_MimeParserCreate(&hParser), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MimeParserCreateInfo(&hResult), e_Qor_Status_Success);
  CoreText value(contentType.c_str());
  T_Qor_SMimeHeaderInfo header = {nullptr, value.h};
  outcome.status = Qor_MimeParserParse(hParser, &header, body.data(),
                                       static_cast<T_Qor_UInt32>(body.size()), hResult);
  // Must come before the parser is destroyed below, since the code is read from it.
  Qor_MimeParserGetError(hParser, &outcome.error);
  T_Qor_UInt32 count = 0;
  // Read after a failed parse too, so parts left behind by a failure reach the caller.
  Qor_VectorGetSize(hResult->m_sMimeInfoVector, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hResult->m_sMimeInfoVector, i, &item);
    auto* pPart = static_cast<T_Qor_SMimePartInfo*>(item);
    ParsedPart part;
    // The offset counts from the start of the body passed in; one beyond its end makes substr
    // throw.
    part.bytes = body.substr(pPart->m_uiOffset, pPart->m_uiLength);
    T_Qor_UInt32 headers = 0;
    Qor_VectorGetSize(pPart->m_sMimePartInfo, &headers);
    for (T_Qor_UInt32 h = 0; h < headers; h++) {
      // Reusing item is fine here, as pPart already holds the part.
      Qor_VectorGetItemAt(pPart->m_sMimePartInfo, h, &item);
      auto* pPair = static_cast<T_Qor_SMimeNameValueInfo*>(item);
      part.headers.emplace_back(Utf8Of(pPair->m_name), Utf8Of(pPair->m_value));
    }
    outcome.parts.push_back(part);
  }
  Qor_MimeParserDestroyInfo(&hResult);
  Qor_MimeParserDestroy(&hParser);
  // Both destroy calls must also set the caller's handle to null.
  EXPECT_EQ(hResult, nullptr);
  EXPECT_EQ(hParser, nullptr);
  return outcome;
}

#endif
