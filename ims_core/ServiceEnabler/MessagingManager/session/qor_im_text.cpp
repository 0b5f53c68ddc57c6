// Text bodies as the application gets them: UTF-8 whatever charset their
// sender declared (RFC 2046 §4.1.2; without one a MESSAGE's or a chat
// line's text is UTF-8), read whole.
#include <algorithm>
#include <cctype>

#include "qor_charset.h"
#include "qor_im_session.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;  // the messaging manager's module number
constexpr T_Qor_UInt16 fnTextToUtf8 = 150;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string Qor_ImMediaType(std::string_view contentType) {
  return Lower(Trimmed(contentType.substr(0, contentType.find(';'))));
}

std::string Qor_ImContentTypeParameter(std::string_view contentType, std::string_view name) {
  for (size_t at = contentType.find(';'); at != std::string_view::npos;) {
    const size_t next = contentType.find(';', at + 1);
    const std::string_view item = contentType.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos && Lower(Trimmed(item.substr(0, equals))) == Lower(name)) {
      std::string_view value = Trimmed(item.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    at = next;
  }
  return std::string();
}

T_Qor_Status Qor_ImTextToUtf8(std::string_view contentType, const void* pBytes,
                              T_Qor_UInt32 uiLength, std::string* pUtf8) {
  if (pUtf8 == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnTextToUtf8, e_Qor_Status_NullPointer);
  const std::string charset = Qor_ImContentTypeParameter(contentType, "charset");
  std::string text;
  if (Qor_IsFailure(Qor_CharsetToUtf8(charset.c_str(), pBytes, uiLength, &text)))
    return QOR_FAIL(kModule, fnTextToUtf8, e_Qor_Status_InvalidMediaType);
  // Our texts end at their first NUL, as the core's strings do.
  text.resize(std::min(text.size(), text.find('\0')));
  *pUtf8 = std::move(text);
  return e_Qor_Status_Success;
}
