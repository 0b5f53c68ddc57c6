// Text helpers of the generator and the parser: a core string as UTF-8 and
// the boundary parameter of a Content-Type value.
#include <algorithm>
#include <cctype>

#include "qor_mime_private.h"

namespace qor_mime {

namespace {

constexpr std::string_view kBoundaryWord = "boundary";
constexpr size_t kMaxBoundary = 70;  // the longest boundary a multipart may carry

size_t FindNoCase(std::string_view text, std::string_view word) {
  auto at = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
}

}  // namespace

T_Qor_UInt32 BoundaryOf(std::string_view value, std::string_view* pBoundary) {
  const size_t word = FindNoCase(value, kBoundaryWord);
  if (word == std::string_view::npos) return e_Qor_MimeError_NoBoundary;
  std::string_view rest = value.substr(word + kBoundaryWord.size());
  if (rest.empty() || rest[0] != '=') return e_Qor_MimeError_Syntax;
  rest.remove_prefix(1);
  std::string_view boundary;
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return e_Qor_MimeError_Syntax;
    boundary = rest.substr(1, close - 1);
  } else {
    boundary = rest.substr(0, rest.find_first_of(";\r\n"));
    while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) {
      boundary.remove_suffix(1);
    }
  }
  if (boundary.empty() || boundary.size() > kMaxBoundary) return e_Qor_MimeError_BoundaryLength;
  *pBoundary = boundary;
  return e_Qor_MimeError_None;
}

}  // namespace qor_mime
