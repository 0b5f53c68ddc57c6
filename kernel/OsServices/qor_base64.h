// Base64 of RFC 4648 (standard alphabet, "=" filling the last group), as
// AKA nonces and AUTS travel in Digest parameters.
#ifndef QOR_BASE64_H
#define QOR_BASE64_H

#include "qor_types.h"

// A new NUL-terminated text (Qor_Alloc; the caller frees it) of 4 characters
// per started group of 3 bytes; an empty input gives no text (null, length 0).
T_Qor_Status Qor_Base64Encode(const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength, char** ppText,
                              T_Qor_UInt32* puiTextLength);
// New bytes (Qor_Alloc; the caller frees them) from a text: characters
// outside the alphabet, "=" included, are skipped; a last group of one
// character carries no whole byte and is dropped. Null output for nothing.
T_Qor_Status Qor_Base64Decode(const char* pText, T_Qor_UInt32 uiLength, T_Qor_UInt8** ppBytes,
                              T_Qor_UInt32* puiByteLength);

#endif
