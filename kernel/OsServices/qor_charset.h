// Text of a declared character set (a MIME charset parameter: RFC 2046
// names such as "ISO-8859-1", "utf-16", "windows-1252", in any case) made
// UTF-8, the core's text everywhere.
#ifndef QOR_CHARSET_H
#define QOR_CHARSET_H

#include <string>

#include "qor_types.h"

// The uiLength bytes as UTF-8 in *pUtf8 (replaced): 10; 32 for a set not
// known here or a name that is no charset name (nothing written). No name
// (null or empty) reads UTF-8. A sequence the set does not allow becomes
// U+FFFD: the text arrives whole, never cut at a stray byte.
T_Qor_Status Qor_CharsetToUtf8(const char* pszCharset, const void* pBytes, T_Qor_UInt32 uiLength,
                               std::string* pUtf8);

#endif
