// UTF-8 counting: how many characters a UTF-8 text holds and whether all of
// them are ASCII. The count ends at a NUL, at the byte limit, at a byte
// that is not the start of a well-formed character, and before a character
// cut short by the limit or a NUL.
#ifndef QOR_UTF8_H
#define QOR_UTF8_H

#include "qor_types.h"

constexpr T_Qor_UInt32 kQorUtf8NoLimit = 0xFFFFFFFFu;

T_Qor_Status Qor_Utf8CountCharacters(const void* pText, T_Qor_UInt32 maxBytes,
                                     T_Qor_UInt32* puiCount, T_Qor_Bool* pbAllAscii);

#endif
