// Any UTF-16 text (the input's bytes in pairs) through the history page's
// argument writer: the literal reads back, strictly, to the same code
// units, carries no raw "</", line separator or control character, and a
// second write of what was read is the same literal. The input's bytes as
// a literal go through the strict reader, which must stay inside them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page_arguments.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void CheckNoRawBreaks(const std::string& literal) {
  Check(literal.find("</") == std::string::npos);
  Check(literal.find("\xe2\x80\xa8") == std::string::npos);
  Check(literal.find("\xe2\x80\xa9") == std::string::npos);
  for (char c : literal) Check(static_cast<unsigned char>(c) >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  const std::string literal = JsonStringLiteral(text);
  CheckNoRawBreaks(literal);
  std::u16string back;
  Check(ReadJsonStringLiteral(literal, &back));
  Check(back == text);
  Check(JsonStringLiteral(back) == literal);

  std::u16string any;
  if (ReadJsonStringLiteral(std::string_view(reinterpret_cast<const char*>(data), size), &any)) {
    std::u16string again;
    Check(ReadJsonStringLiteral(JsonStringLiteral(any), &again) && again == any);
  }
  return 0;
}
