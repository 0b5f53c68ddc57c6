/*
 * Decodes, counts and encodes UTF-8 one character at a time. ScanText calls DecodeOne repeatedly,
 * moving on by the size it returns, until a size of 0 ends the scan; the public counting call
 * checks its pointers and hands out two of the totals gathered there. The UTF-16 and encoding
 * helpers work from a code point and write to a buffer that the caller must have made large
 * enough. Nothing here keeps state between calls.
 */
#include "qor_utf8.h"

#include "qor_trace.h"
#include "qor_utf8_codec.h"

namespace qor_utf8 {
namespace {

// Per lead byte: sequence length and the range its first continuation byte
// must fall in (the narrower ranges exclude overlong forms, the encoded
// surrogates D800..DFFF and code points above 10FFFF).
struct LeadRule {
  T_Qor_UInt8 first;
  T_Qor_UInt8 last;
  T_Qor_UInt32 length;
  T_Qor_UInt8 mask;
  T_Qor_UInt8 secondMin;
  T_Qor_UInt8 secondMax;
};

// Lead bytes in none of these ranges, such as 0x80 to 0xC1 and 0xF5 upwards, find no rule and are
// refused.
constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF}, {0xED, 0xED, 3, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};

const LeadRule* FindLeadRule(T_Qor_UInt8 lead) {
  for (const LeadRule& rule : kLeadRules)
    if (lead >= rule.first && lead <= rule.last) return &rule;
  return nullptr;
}

bool IsContinuation(T_Qor_UInt8 b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded DecodeOne(const T_Qor_UInt8* pBytes, T_Qor_UInt32 available) {
  if (available == 0 || pBytes[0] == 0) return {0, 0};
  if (pBytes[0] < 0x80) return {pBytes[0], 1};
  const LeadRule* rule = FindLeadRule(pBytes[0]);
  if (rule == nullptr || available < rule->length) return {0, 0};
  // Bytes are checked in order and the first bad one ends the decoding, so a NUL inside a sequence
  // is not read past, even when available is far larger than the text.
  if (pBytes[1] < rule->secondMin || pBytes[1] > rule->secondMax) return {0, 0};
  T_Qor_UInt32 codePoint = pBytes[0] & rule->mask;
  // Each round appends six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  for (T_Qor_UInt32 i = 1; i < rule->length; ++i) {
    if (!IsContinuation(pBytes[i])) return {0, 0};
    codePoint = (codePoint << 6) | (pBytes[i] & 0x3F);
  }
  return {codePoint, rule->length};
}

Scan ScanText(const T_Qor_UInt8* pBytes, T_Qor_UInt32 maxBytes) {
  Scan scan{0, 0, 0, true};
  for (;;) {
    Decoded d = DecodeOne(pBytes + scan.bytes, maxBytes - scan.bytes);
    if (d.size == 0) return scan;
    scan.bytes += d.size;
    scan.characters += 1;
    scan.units += d.codePoint > 0xFFFF ? 2 : 1;
    scan.allAscii = scan.allAscii && d.size == 1;
  }
}

T_Qor_UInt32 ToUtf16(T_Qor_UInt32 codePoint, T_Qor_Char16* pUnits) {
  if (codePoint <= 0xFFFF) {
    pUnits[0] = static_cast<T_Qor_Char16>(codePoint);
    return 1;
  }
  // 0x1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
  T_Qor_UInt32 v = codePoint - 0x10000;
  pUnits[0] = static_cast<T_Qor_Char16>(0xD800 | (v >> 10));
  pUnits[1] = static_cast<T_Qor_Char16>(0xDC00 | (v & 0x3FF));
  return 2;
}

T_Qor_UInt32 Utf8Size(T_Qor_UInt32 codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  return codePoint < 0x10000 ? 3 : 4;
}

T_Qor_UInt32 EncodeOne(T_Qor_UInt32 codePoint, T_Qor_UInt8* pOut) {
  static constexpr T_Qor_UInt8 kLeadMarks[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  T_Qor_UInt32 size = Utf8Size(codePoint);
  // Fills from the last byte back, because the lowest six bits belong there; what is left fits
  // beside the lead mark. 0x20AC writes AC, then 82, then E2.
  for (T_Qor_UInt32 i = size - 1; i > 0; --i) {
    pOut[i] = static_cast<T_Qor_UInt8>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  pOut[0] = static_cast<T_Qor_UInt8>(kLeadMarks[size] | codePoint);
  return size;
}

}  // namespace qor_utf8

T_Qor_Status Qor_Utf8CountCharacters(const void* pText, T_Qor_UInt32 maxBytes,
                                     T_Qor_UInt32* puiCount, T_Qor_Bool* pbAllAscii) {
  if (pText == nullptr) return QOR_CATCH(e_Qor_Module_String, 0, e_Qor_Status_InvalidHandle);
  if (puiCount == nullptr || pbAllAscii == nullptr)
    return QOR_CATCH(e_Qor_Module_String, 0, e_Qor_Status_NullPointer);
  qor_utf8::Scan scan = qor_utf8::ScanText(static_cast<const T_Qor_UInt8*>(pText), maxBytes);
  *puiCount = scan.characters;
  *pbAllAscii = scan.allAscii ? 1 : 0;
  return e_Qor_Status_Success;
}
