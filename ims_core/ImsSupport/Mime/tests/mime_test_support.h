// Helpers of the multipart tests: core strings with a scope, header vectors
// from tables, and one call that parses a body into readable parts.
#ifndef MIME_TEST_SUPPORT_H
#define MIME_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qor_mime.h"

// Turns the parser's handles and vectors into standard strings and lists, so that tests can
// compare whole results by value. ParseMultipart wraps the content type in a Text, parses the
// body, and copies each part's headers and bytes out before it destroys the result and the parser.
// Nothing in the returned outcome therefore refers to core memory.
inline std::string Utf8Of(T_Qor_HString hText) {
  T_Qor_UInt32 size = 0;
  Qor_StringGetUtf8Size(hText, &size);
  std::string out(size, '\0');
  Qor_StringConvertStringToUtf8(hText, out.data());
  // The size includes the terminating zero, so a size of 4 leaves 3 characters. A size of 0 is
  // kept apart because subtracting 1 would wrap the unsigned value.
  out.resize(size == 0 ? 0 : size - 1);
  return out;
}

class Text {
 public:
  explicit Text(const std::string& text) { Qor_StringCreateFromUtf8(text.c_str(), &m_h); }
  ~Text() { Qor_StringDestroy(&m_h); }
  // Each object destroys its own handle; a copy would destroy the same one twice.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  T_Qor_HString Get() const { return m_h; }
  std::string   Utf8() const { return Utf8Of(m_h); }

 private:
  T_Qor_HString m_h = nullptr;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parsed part: its header lines and its bytes, cut from the body.
struct ParsedPart {
  HeaderList  headers;
  std::string bytes;
  // Header order matters, since the lists are compared element by element.
  bool operator==(const ParsedPart& other) const {
    return headers == other.headers && bytes == other.bytes;
  }
};

struct ParseOutcome {
  T_Qor_Status            status = 0;
  T_Qor_UInt32            error = 0;
  std::vector<ParsedPart> parts;
};

inline ParseOutcome ParseMultipart(const std::string& contentType, const std::string& body) {
  ParseOutcome outcome;
  T_Qor_SParserMain* hParser = nullptr;
  T_Qor_SMimeParser* hResult = nullptr;
  EXPECT_EQ(Qor_MimeParserCreate(&hParser), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MimeParserCreateInfo(&hResult), e_Qor_Status_Success);
  Text value(contentType);
  T_Qor_SMimeHeaderInfo header = {nullptr, value.Get()};
  outcome.status = Qor_MimeParserParse(hParser, &header, body.data(),
                                       static_cast<T_Qor_UInt32>(body.size()), hResult);
  Qor_MimeParserGetError(hParser, &outcome.error);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hResult->m_sMimeInfoVector, &count);
  // Runs whatever the parse status was, so parts already in the vector of a failed parse are
  // reported too.
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hResult->m_sMimeInfoVector, i, &item);
    auto* pPart = static_cast<T_Qor_SMimePartInfo*>(item);
    ParsedPart part;
    // The offset counts from the start of the body, not from the previous part.
    part.bytes = body.substr(pPart->m_uiOffset, pPart->m_uiLength);
    T_Qor_UInt32 headers = 0;
    Qor_VectorGetSize(pPart->m_sMimePartInfo, &headers);
    for (T_Qor_UInt32 h = 0; h < headers; h++) {
      Qor_VectorGetItemAt(pPart->m_sMimePartInfo, h, &item);
      auto* pPair = static_cast<T_Qor_SMimeNameValueInfo*>(item);
      part.headers.emplace_back(Utf8Of(pPair->m_name), Utf8Of(pPair->m_value));
    }
    outcome.parts.push_back(part);
  }
  Qor_MimeParserDestroyInfo(&hResult);
  Qor_MimeParserDestroy(&hParser);
  EXPECT_EQ(hResult, nullptr);
  EXPECT_EQ(hParser, nullptr);
  return outcome;
}

#endif
