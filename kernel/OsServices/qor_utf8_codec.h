// The UTF-8 and UTF-16 steps shared by the UTF-8 counting and the core
// string. The decoder accepts only well-formed UTF-8 (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF) so that decoding and encoding
// again gives back exactly the bytes that were read.
#ifndef QOR_UTF8_CODEC_H
#define QOR_UTF8_CODEC_H

#include "qor_types.h"

namespace qor_utf8 {

// One decoded character; size 0 when the bytes at hand do not start one
// (a NUL, a malformed or cut-short sequence, or no bytes left).
struct Decoded {
  T_Qor_UInt32 codePoint;
  T_Qor_UInt32 size;
};

Decoded DecodeOne(const T_Qor_UInt8* pBytes, T_Qor_UInt32 available);

// What a UTF-8 text decodes to, up to where decoding stops.
struct Scan {
  T_Qor_UInt32 bytes;       // bytes consumed
  T_Qor_UInt32 characters;  // code points
  T_Qor_UInt32 units;       // UTF-16 units (characters beyond 16 bits take two)
  bool allAscii;
};

Scan ScanText(const T_Qor_UInt8* pBytes, T_Qor_UInt32 maxBytes);

constexpr T_Qor_UInt32 kReplacement = 0xFFFD;  // stands for a lone surrogate on output

inline bool IsHighSurrogate(T_Qor_UInt32 u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(T_Qor_UInt32 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 units of a code point: one or two written to pUnits; answers the count.
T_Qor_UInt32 ToUtf16(T_Qor_UInt32 codePoint, T_Qor_Char16* pUnits);

// Encoded size and encoding of a code point (1 to 4 bytes).
T_Qor_UInt32 Utf8Size(T_Qor_UInt32 codePoint);
T_Qor_UInt32 EncodeOne(T_Qor_UInt32 codePoint, T_Qor_UInt8* pOut);

}  // namespace qor_utf8

#endif
