// Core string searching, counting and comparing. Units of both widths are
// compared by value (a byte 0xE9 equals the UCS-2 character 0x00E9).
#include <algorithm>
#include <cstring>

#include "qor_memory.h"
#include "qor_string_internal.h"

using namespace qor_string;

namespace {

enum : T_Qor_UInt16 {
  fnCompare = 73,
  fnCompareRange = 74,
  fnCompareNoCase = 75,
  fnCompareAscii = 77,
  fnCompareBytes = 78,
  fnCompareAsciiNoCase = 79,
  fnCompareBytesNoCase = 80,
  fnFindChar = 83,
  fnFind = 84,
  fnFindAscii = 85,
  fnFindCharReverse = 86,
  fnFindAsciiReverse = 88,
  fnCountChar = 92,
  fnCountString = 93
};
constexpr T_Qor_UInt32 kWholeText = 0xFFFFFFFFu;

// Compares unsigned unit values and gives 1, 0 or -1, the convention of all compare results here.
T_Qor_Int8 Sign(T_Qor_Char16 a, T_Qor_Char16 b) { return a > b ? 1 : (a < b ? -1 : 0); }

// The caller must make sure that at + sought.length does not pass the end of the text; there is no
// bounds check here.
bool MatchesAt(Units text, Units sought, T_Qor_UInt32 at) {
  for (T_Qor_UInt32 i = 0; i < sought.length; ++i)
    if (text.At(at + i) != sought.At(i)) return false;
  return true;
}

// Forward search for sought starting at or after from; kQorStringNotFound when absent.
T_Qor_UInt32 FindUnits(Units text, Units sought, T_Qor_UInt32 from) {
  // An empty sought text is never found. The length test also protects the unsigned subtraction in
  // the loop bound, which would wrap to a huge value if sought were the longer one.
  if (sought.length == 0 || sought.length > text.length) return kQorStringNotFound;
  // A from too close to the end for sought to fit simply skips the loop and gives "not found".
  for (T_Qor_UInt32 at = from; at <= text.length - sought.length; ++at)
    if (MatchesAt(text, sought, at)) return at;
  return kQorStringNotFound;
}

// Backward search for sought starting at or before last.
T_Qor_UInt32 FindUnitsReverse(Units text, Units sought, T_Qor_UInt32 last) {
  if (sought.length == 0 || sought.length > text.length) return kQorStringNotFound;
  // Starts one above the first candidate because at-- tests the old value and then lowers it; this
  // way position 0 is still tried and the loop ends without an unsigned "at >= 0" test. For "ab"
  // in "abcab" with last = 4, the start is min(4, 3) + 1 = 4, so the first position tried is 3,
  // which matches.
  for (T_Qor_UInt32 at = std::min(last, text.length - sought.length) + 1; at-- > 0;)
    if (MatchesAt(text, sought, at)) return at;
  return kQorStringNotFound;
}

// A 16-bit view of one character, which lets the character searches share the text searches. It
// points at the caller's variable, so that variable must outlive the view; the lambdas below
// capture c by reference and run before their function returns.
Units OneUnit(const T_Qor_Char16& c) { return {&c, 1, false}; }

// The common frame of the find and count operations. Finds answer "not
// found" on an empty text and refuse a from beyond the text with "CATCH"
// only; counts refuse it (an empty text included) with an error record.
enum class Scan { kFind, kCount };

// The answer callback runs only after the handle, the output pointer and from have been checked,
// so it may assume a non-empty text and from < text.length. It returns the value to store and
// cannot report an error.
template <typename Answer>
T_Qor_Status ScanFrame(T_Qor_HString h, T_Qor_UInt32 from, T_Qor_UInt32* puiOut,
                       T_Qor_UInt16 function, Scan kind, Answer answer) {
  QOR_STRING_NEED(h, function);
  QOR_STRING_NEED_OUT(puiOut, function);
  const Units text = UnitsOf(h);
  // Must come before the bounds test, which would otherwise refuse an empty text even with from =
  // 0.
  if (kind == Scan::kFind && text.length == 0) {
    *puiOut = kQorStringNotFound;
    return e_Qor_Status_Success;
  }
  // A from equal to the length is refused too: for "abc" the last valid one is 2.
  if (from >= text.length)
    return kind == Scan::kFind ? QOR_CATCH(kModule, function, e_Qor_Status_OutOfBounds)
                               : QOR_FAIL(kModule, function, e_Qor_Status_OutOfBounds);
  *puiOut = answer(text);
  return e_Qor_Status_Success;
}

T_Qor_UInt32 CountOccurrences(Units text, Units sought) {
  T_Qor_UInt32 count = 0;
  // Continues behind each match, so occurrences do not overlap: "aa" in "aaa" is found at 0, the
  // next search starts at 2, and the count is 1. An empty sought text gives 0, because FindUnits
  // reports it as not found; this also keeps the loop from standing still.
  for (T_Qor_UInt32 at = FindUnits(text, sought, 0); at != kQorStringNotFound;
       at = at + sought.length < text.length ? FindUnits(text, sought, at + sought.length)
                                             : kQorStringNotFound)
    ++count;
  return count;
}

// Start must lie inside the text, except that 0 is accepted for an empty one, so that empty
// strings can be compared.
bool StartFits(T_Qor_UInt32 start, T_Qor_UInt32 length) {
  return (start == 0 && length == 0) || start < length;
}

// Range compare of two strings over [start, start + count).
T_Qor_Status RangeCompare(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_UInt32 start,
                          T_Qor_UInt32 count, bool fold, T_Qor_Int8* piResult) {
  const Units a = UnitsOf(hFirst);
  const Units b = UnitsOf(hSecond);
  if (!StartFits(start, a.length) || !StartFits(start, b.length))
    return QOR_FAIL(kModule, fnRangeCompare, e_Qor_Status_OutOfBounds);
  // Summed in 64 bits, so a large count meaning "to the end" cannot wrap round to a small range
  // end.
  const T_Qor_UInt64 rangeEnd = T_Qor_UInt64{start} + count;
  // The end of the part both strings have. If it equals rangeEnd, the whole range was compared and
  // equal units mean 0. If it is smaller, at least one string ended inside the range and the
  // longer one is greater: "abc" against "ab" with start 0 and count 3 has end 2, and after two
  // equal units the lengths decide for 1.
  const T_Qor_UInt32 end =
      static_cast<T_Qor_UInt32>(std::min<T_Qor_UInt64>({a.length, b.length, rangeEnd}));
  for (T_Qor_UInt32 i = start; i < end; ++i) {
    // With fold set, both sides go through FoldAscii, so the order as well as equality follows the
    // folded values.
    const T_Qor_Int8 sign =
        fold ? Sign(FoldAscii(a.At(i)), FoldAscii(b.At(i))) : Sign(a.At(i), b.At(i));
    if (sign != 0) {
      *piResult = sign;
      return e_Qor_Status_Success;
    }
  }
  *piResult = rangeEnd == end ? 0
                              : Sign(static_cast<T_Qor_Char16>(a.length > b.length),
                                     static_cast<T_Qor_Char16>(b.length > a.length));
  return e_Qor_Status_Success;
}

T_Qor_Status CompareStrings(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_UInt32 start,
                            T_Qor_UInt32 count, bool fold, T_Qor_Int8* piResult,
                            T_Qor_UInt16 function) {
  // Checked before RangeCompare, which reads both handles and writes the result without tests of
  // its own.
  QOR_STRING_NEED(hFirst, function);
  QOR_STRING_NEED(hSecond, function);
  QOR_STRING_NEED_OUT(piResult, function);
  QOR_STRING_TRY(RangeCompare(hFirst, hSecond, start, count, fold, piResult), function);
  return e_Qor_Status_Success;
}

T_Qor_Status CompareWholeStrings(T_Qor_HString hFirst, T_Qor_HString hSecond, bool fold,
                                 T_Qor_Int8* piResult, T_Qor_UInt16 function) {
  // The longer length as count makes the range cover both strings, so a string that is a prefix of
  // the other compares as smaller. The lengths are read only when both handles are set; a null one
  // leaves 0 here and is refused by CompareStrings.
  const T_Qor_UInt32 count =
      hFirst && hSecond ? std::max(hFirst->record->length, hSecond->record->length) : 0;
  return CompareStrings(hFirst, hSecond, 0, count, fold, piResult, function);
}

// Text compare of a string against a C text over [start, start + count).
T_Qor_Status CompareText(T_Qor_HString h, const char* pText, T_Qor_UInt32 start, T_Qor_UInt32 count,
                         bool fold, T_Qor_Int8* piResult, T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  QOR_STRING_NEED(pText, function);
  QOR_STRING_NEED_OUT(piResult, function);
  const Units s = UnitsOf(h);
  // Read as unsigned bytes, since a plain char may be signed and 0xE9 would then become negative
  // instead of equal to the unit 0x00E9.
  const auto* text = reinterpret_cast<const T_Qor_UInt8*>(pText);
  // The same rule as StartFits: an empty string is accepted only with start 0.
  if ((s.length != 0 || start > 0) && start >= s.length)
    return QOR_FAIL(kModule, function, e_Qor_Status_OutOfBounds);
  // The C text must also reach beyond start, otherwise text[start] would lie behind its
  // terminator. strnlen looks at no more than start + 1 bytes, and the sum is 64-bit so that it
  // cannot wrap. For "abc" and start 3 it gives 3, which is refused.
  if (start > 0 && strnlen(pText, T_Qor_UInt64{start} + 1) <= start)
    return QOR_FAIL(kModule, function, e_Qor_Status_OutOfBounds);
  const T_Qor_UInt64 rangeEnd = T_Qor_UInt64{start} + count;
  T_Qor_UInt32 i = start;
  // The terminator of the C text is found on the way, so its length is never measured in full and
  // no byte behind it is read.
  for (; i < s.length && i < rangeEnd && text[i] != 0; ++i) {
    const T_Qor_Int8 sign =
        fold ? Sign(FoldAscii(s.At(i)), FoldAscii(text[i])) : Sign(s.At(i), text[i]);
    if (sign != 0) {
      *piResult = sign;
      return e_Qor_Status_Success;
    }
  }
  // No difference was found, so what stopped the loop decides. The end of the range comes first
  // and means equal, whatever follows in either text. Otherwise remaining C text makes the string
  // smaller, as with "ab" against "abc", and remaining string text makes it greater.
  if (i == rangeEnd)
    *piResult = 0;
  else if (text[i] != 0)
    *piResult = -1;
  else
    *piResult = i < s.length ? 1 : 0;
  return e_Qor_Status_Success;
}

}  // namespace

// ---- Searching and counting ----------------------------------------------

T_Qor_Status Qor_StringFindChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                T_Qor_UInt32* puiPosition) {
  return ScanFrame(hString, from, puiPosition, fnFindChar, Scan::kFind,
                   [&](Units text) { return FindUnits(text, OneUnit(c), from); });
}

T_Qor_Status Qor_StringFind(T_Qor_HString hString, T_Qor_HString hSought, T_Qor_UInt32 from,
                            T_Qor_UInt32* puiPosition) {
  // ScanFrame checks only the searched string and the output, so the sought text is checked here,
  // before the lambda uses it.
  QOR_STRING_NEED(hSought, fnFind);
  return ScanFrame(hString, from, puiPosition, fnFind, Scan::kFind,
                   [&](Units text) { return FindUnits(text, UnitsOf(hSought), from); });
}

T_Qor_Status Qor_StringFindAscii(T_Qor_HString hString, const char* pSought, T_Qor_UInt32 from,
                                 T_Qor_UInt32* puiPosition) {
  QOR_STRING_NEED(pSought, fnFindAscii);
  return ScanFrame(hString, from, puiPosition, fnFindAscii, Scan::kFind,
                   [&](Units text) { return FindUnits(text, UnitsOfAscii(pSought), from); });
}

T_Qor_Status Qor_StringFindCharReverse(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                       T_Qor_UInt32* puiPosition) {
  // In the reverse searches from is the highest position a match may start at, and it must still
  // be inside the text. Searching "abca" for 'a' with from = 2 gives 0, with from = 3 it gives 3.
  return ScanFrame(hString, from, puiPosition, fnFindCharReverse, Scan::kFind,
                   [&](Units text) { return FindUnitsReverse(text, OneUnit(c), from); });
}

T_Qor_Status Qor_StringFindAsciiReverse(T_Qor_HString hString, const char* pSought,
                                        T_Qor_UInt32 from, T_Qor_UInt32* puiPosition) {
  QOR_STRING_NEED(pSought, fnFindAsciiReverse);
  return ScanFrame(hString, from, puiPosition, fnFindAsciiReverse, Scan::kFind,
                   [&](Units text) { return FindUnitsReverse(text, UnitsOfAscii(pSought), from); });
}

T_Qor_Status Qor_StringCountChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                 T_Qor_UInt32* puiCount) {
  return ScanFrame(hString, from, puiCount, fnCountChar, Scan::kCount,
                   [&](Units text) { return CountOccurrences(text, OneUnit(c)); });
}

T_Qor_Status Qor_StringCountString(T_Qor_HString hString, T_Qor_HString hSought, T_Qor_UInt32 from,
                                   T_Qor_UInt32* puiCount) {
  QOR_STRING_NEED(hSought, fnCountString);
  return ScanFrame(hString, from, puiCount, fnCountString, Scan::kCount,
                   [&](Units text) { return CountOccurrences(text, UnitsOf(hSought)); });
}

// ---- Comparing -----------------------------------------------------------

T_Qor_Status Qor_StringCompare(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_Int8* piResult) {
  return CompareWholeStrings(hFirst, hSecond, false, piResult, fnCompare);
}

T_Qor_Status Qor_StringCompareRange(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_UInt32 start,
                                    T_Qor_UInt32 count, T_Qor_Int8* piResult) {
  return CompareStrings(hFirst, hSecond, start, count, false, piResult, fnCompareRange);
}

T_Qor_Status Qor_StringCompareNoCase(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                     T_Qor_Int8* piResult) {
  return CompareWholeStrings(hFirst, hSecond, true, piResult, fnCompareNoCase);
}

T_Qor_Status Qor_StringCompareAscii(T_Qor_HString hString, const char* pText,
                                    T_Qor_Int8* piResult) {
  // kWholeText as count lets the end of the string or of the C text end the comparison, so its
  // length need not be known.
  return CompareText(hString, pText, 0, kWholeText, false, piResult, fnCompareAscii);
}

T_Qor_Status Qor_StringCompareBytes(T_Qor_HString hString, const char* pText, T_Qor_UInt32 start,
                                    T_Qor_UInt32 count, T_Qor_Int8* piResult) {
  return CompareText(hString, pText, start, count, false, piResult, fnCompareBytes);
}

T_Qor_Status Qor_StringCompareAsciiNoCase(T_Qor_HString hString, const char* pText,
                                          T_Qor_Int8* piResult) {
  return CompareText(hString, pText, 0, kWholeText, true, piResult, fnCompareAsciiNoCase);
}

T_Qor_Status Qor_StringCompareBytesNoCase(T_Qor_HString hString, const char* pText,
                                          T_Qor_UInt32 start, T_Qor_UInt32 count,
                                          T_Qor_Int8* piResult) {
  return CompareText(hString, pText, start, count, true, piResult, fnCompareBytesNoCase);
}
