// Text of a named character set made UTF-8, by the C library's converter.
#ifndef ENV_CHARSET_H
#define ENV_CHARSET_H

#include <cstddef>
#include <string>

// Appends the length bytes, read in the character set named, to *pUtf8 as
// UTF-8: true when done, false when the set is not known here (nothing
// appended). A sequence the set does not allow, or one cut short at the
// end, becomes U+FFFD and the rest is read on.
bool Env_CharsetToUtf8(const char* pszCharset, const void* pBytes, size_t length,
                       std::string* pUtf8);

#endif
