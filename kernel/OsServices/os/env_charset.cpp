#include "env_charset.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

class Converter {
 public:
  explicit Converter(const char* pszCharset) : m_cd(iconv_open("UTF-8", pszCharset)) {}
  ~Converter() {
    if (Open()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Open() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

}  // namespace

bool Env_CharsetToUtf8(const char* pszCharset, const void* pBytes, size_t length,
                       std::string* pUtf8) {
  Converter converter(pszCharset);
  if (!converter.Open()) return false;
  char* in = const_cast<char*>(static_cast<const char*>(pBytes));
  size_t left = length;
  char room[1024];
  while (left > 0) {
    char* out = room;
    size_t free = sizeof room;
    const size_t done = iconv(converter.Get(), &in, &left, &out, &free);
    const int error = done == static_cast<size_t>(-1) ? errno : 0;
    pUtf8->append(room, static_cast<size_t>(out - room));
    if (error == EILSEQ) {
      pUtf8->append(kReplacement);
      ++in;  // past the byte that begins no character of the set
      --left;
    } else if (error == EINVAL) {
      pUtf8->append(kReplacement);  // a character cut short by the end
      left = 0;
    } else if (error != 0 && error != E2BIG) {
      left = 0;
    }
  }
  // A stateful set (ISO-2022-JP) may still owe the bytes that close its shift.
  char* out = room;
  size_t free = sizeof room;
  iconv(converter.Get(), nullptr, nullptr, &out, &free);
  pUtf8->append(room, static_cast<size_t>(out - room));
  return true;
}
