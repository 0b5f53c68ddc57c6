// The core string: the text type of the whole IMS core. A handle owns a
// one-word cell that points at a shared text record (8-bit or UCS-2 units),
// so copies are cheap and an edit first gives the edited handle a record of
// its own. UCS-2 storage keeps characters beyond 16 bits as UTF-16
// surrogate pairs, so UTF-8 in gives the same UTF-8 out. 8-bit bytes widen
// to UCS-2 by value (0xE9 -> 0x00E9).
//
// Lengths and positions count 16-bit units; "not found" is kQorStringNotFound.
// Comparison results are -1, 0 or 1. A null handle answers 12.
#ifndef QOR_STRING_H
#define QOR_STRING_H

#include <string>

#include "qor_trace.h"  // T_Qor_HString
#include "qor_types.h"

constexpr T_Qor_UInt32 kQorStringNotFound = 0xFFFFFFFFu;
constexpr T_Qor_UInt32 kQorStringUpToNul = 0xFFFFFFFFu;  // UTF-8 byte count: read to the NUL

// ---- Creation and release ------------------------------------------------
T_Qor_Status Qor_StringCreateNullString(T_Qor_HString* phString);  // new empty string
T_Qor_Status Qor_StringCreateWithCapacity(T_Qor_UInt32 capacity,
                                          T_Qor_HString* phString);  // empty, room reserved
T_Qor_Status Qor_StringCreateFromAscii(const char* pText,
                                       T_Qor_HString* phString);  // 8-bit copy of a C text
T_Qor_Status Qor_StringCreateFromBytes(const void* pBytes, T_Qor_UInt32 count,
                                       T_Qor_HString* phString);  // up to count or the first NUL
T_Qor_Status Qor_StringCreateFromUtf8(const char* pText,
                                      T_Qor_HString* phString);  // decodes a C text
T_Qor_Status Qor_StringCreateFromUtf8Bytes(const void* pBytes, T_Qor_UInt32 count,
                                           T_Qor_HString* phString);  // decodes at most count bytes
T_Qor_Status Qor_StringCreateCopy(T_Qor_HString hSource,
                                  T_Qor_HString* phString);  // shares the source's text
T_Qor_Status Qor_StringDestroy(T_Qor_HString* phString);     // releases, sets null

// ---- Assignment (the target exists; its text is replaced) ----------------
T_Qor_Status Qor_StringAssignAscii(T_Qor_HString hString, const char* pText);  // 8-bit text
T_Qor_Status Qor_StringAssignBytes(T_Qor_HString hString, const void* pBytes,
                                   T_Qor_UInt32 count);  // exactly count bytes, NULs kept
T_Qor_Status Qor_StringAssignUtf8Bytes(T_Qor_HString hString, const void* pBytes,
                                       T_Qor_UInt32 count);  // decodes at most count bytes
T_Qor_Status Qor_StringAssignUtf8(T_Qor_HString hString, const char* pText);  // decodes a C text
T_Qor_Status Qor_StringAssign(T_Qor_HString hTarget,
                              T_Qor_HString hSource);  // shares the source's text
T_Qor_Status Qor_StringAssignSubstring(T_Qor_HString hTarget, T_Qor_HString hSource,
                                       T_Qor_UInt32 start,
                                       T_Qor_UInt32 count);  // source[start, start+count)
T_Qor_Status Qor_StringClear(T_Qor_HString hString);         // empty 8-bit text

// ---- Accessors -----------------------------------------------------------
T_Qor_Status Qor_StringGetLength(T_Qor_HString hString, T_Qor_UInt32* puiLength);  // units
T_Qor_Status Qor_StringIsNull(T_Qor_HString hString, T_Qor_Bool* pbIsNull);        // 1 when empty
T_Qor_Status Qor_StringGetCharAt(T_Qor_HString hString, T_Qor_UInt32 position,
                                 T_Qor_Char16* pcChar);  // one unit
T_Qor_Status Qor_StringGetUtf8Size(T_Qor_HString hString,
                                   T_Qor_UInt32* puiSize);  // UTF-8 bytes + NUL
T_Qor_Status Qor_StringGetAsciiSize(T_Qor_HString hString, T_Qor_UInt32* puiSize);  // length + 1

// ---- Conversions out (buffer of at least the matching size) --------------
T_Qor_Status Qor_StringConvertStringToUtf8(T_Qor_HString hString, char* pBuffer);  // UTF-8 + NUL
T_Qor_Status Qor_StringConvertStringToUtf8Text(T_Qor_HString hString,
                                               std::string* pText);  // UTF-8, for C++ callers
T_Qor_Status Qor_StringConvertStringToAscii(T_Qor_HString hString,
                                            char* pBuffer);  // non-ASCII as space, answers 7
T_Qor_Status Qor_StringConvertStringToAsciiQuiet(T_Qor_HString hString,
                                                 char* pBuffer);  // same, answers 10

// ---- Searching and counting ----------------------------------------------
T_Qor_Status Qor_StringFindChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                T_Qor_UInt32* puiPosition);  // first at or after from
T_Qor_Status Qor_StringFind(T_Qor_HString hString, T_Qor_HString hSought, T_Qor_UInt32 from,
                            T_Qor_UInt32* puiPosition);  // first match at or after from
T_Qor_Status Qor_StringFindAscii(T_Qor_HString hString, const char* pSought, T_Qor_UInt32 from,
                                 T_Qor_UInt32* puiPosition);  // same for a C text
T_Qor_Status Qor_StringFindCharReverse(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                       T_Qor_UInt32* puiPosition);  // last at or before from
T_Qor_Status Qor_StringFindAsciiReverse(T_Qor_HString hString, const char* pSought,
                                        T_Qor_UInt32 from,
                                        T_Qor_UInt32* puiPosition);  // last match at or before from
T_Qor_Status Qor_StringCountChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 from,
                                 T_Qor_UInt32* puiCount);  // occurrences in the whole text
T_Qor_Status Qor_StringCountString(T_Qor_HString hString, T_Qor_HString hSought, T_Qor_UInt32 from,
                                   T_Qor_UInt32* puiCount);  // non-overlapping occurrences

// ---- Comparing -----------------------------------------------------------
T_Qor_Status Qor_StringCompare(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_Int8* piResult);
T_Qor_Status Qor_StringCompareRange(T_Qor_HString hFirst, T_Qor_HString hSecond, T_Qor_UInt32 start,
                                    T_Qor_UInt32 count, T_Qor_Int8* piResult);
T_Qor_Status Qor_StringCompareNoCase(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                     T_Qor_Int8* piResult);  // ASCII letters folded
T_Qor_Status Qor_StringCompareAscii(T_Qor_HString hString, const char* pText, T_Qor_Int8* piResult);
T_Qor_Status Qor_StringCompareBytes(T_Qor_HString hString, const char* pText, T_Qor_UInt32 start,
                                    T_Qor_UInt32 count,
                                    T_Qor_Int8* piResult);  // positions start..start+count-1
T_Qor_Status Qor_StringCompareAsciiNoCase(T_Qor_HString hString, const char* pText,
                                          T_Qor_Int8* piResult);
T_Qor_Status Qor_StringCompareBytesNoCase(T_Qor_HString hString, const char* pText,
                                          T_Qor_UInt32 start, T_Qor_UInt32 count,
                                          T_Qor_Int8* piResult);

// ---- Editing (the edited handle gets a record of its own first) ----------
T_Qor_Status Qor_StringAppendChar(T_Qor_HString hString, T_Qor_Char16 c);
T_Qor_Status Qor_StringAppendAscii(T_Qor_HString hString, const char* pText);
T_Qor_Status Qor_StringAppendBytes(T_Qor_HString hString, const void* pBytes, T_Qor_UInt32 count);
T_Qor_Status Qor_StringAppendUtf8(T_Qor_HString hString, const char* pText);
T_Qor_Status Qor_StringAppendString(T_Qor_HString hString, T_Qor_HString hOther);
T_Qor_Status Qor_StringInsertChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 position);
T_Qor_Status Qor_StringInsertAscii(T_Qor_HString hString, const char* pText, T_Qor_UInt32 position);
T_Qor_Status Qor_StringInsertString(T_Qor_HString hString, T_Qor_HString hOther,
                                    T_Qor_UInt32 position);
T_Qor_Status Qor_StringRemove(T_Qor_HString hString, T_Qor_UInt32 position, T_Qor_UInt32 count);
T_Qor_Status Qor_StringCropToSubstring(T_Qor_HString hString, T_Qor_UInt32 position,
                                       T_Qor_UInt32 count);  // keeps [position, +count)
T_Qor_Status Qor_StringReplace(T_Qor_HString hString, T_Qor_HString hReplacement,
                               T_Qor_HString hSought, T_Qor_UInt32 from);  // first occurrence only
T_Qor_Status Qor_StringToUpper(T_Qor_HString hString);                     // ASCII letters
T_Qor_Status Qor_StringToLower(T_Qor_HString hString);
T_Qor_Status Qor_StringTrim(T_Qor_HString hString);  // drops chars < 33 at both ends

// ---- Numbers -------------------------------------------------------------
T_Qor_Status Qor_StringConvertStringToInteger(T_Qor_HString hString, T_Qor_Int32* piValue);
T_Qor_Status Qor_StringConvertStringToUnsigned(T_Qor_HString hString, T_Qor_UInt32* puiValue);
T_Qor_Status Qor_StringConvertStringToIntegerBase(T_Qor_HString hString, T_Qor_UInt32 base,
                                                  T_Qor_UInt32* puiValue);  // base 2, 4, 8, 10, 16
T_Qor_Status Qor_StringConvertIntegerToString(T_Qor_HString hString, T_Qor_Int32 value);
T_Qor_Status Qor_StringConvertUnsignedToString(T_Qor_HString hString, T_Qor_UInt32 value);
T_Qor_Status Qor_StringParseInteger(const char* pText, T_Qor_Int32* piValue);  // 8 when no number
T_Qor_Status Qor_StringParseUnsigned(const char* pText, T_Qor_UInt32* puiValue);  // 29 on a sign
T_Qor_Status Qor_StringStartsWithDigit(T_Qor_HString hString,
                                       T_Qor_Bool* pbResult);  // after an optional sign
T_Qor_Status Qor_StringAsciiStartsWithDigit(const char* pText, T_Qor_Bool* pbResult);
T_Qor_Status Qor_StringIsNumeric(T_Qor_HString hString, T_Qor_Bool* pbResult);  // [sign] digits+
T_Qor_Status Qor_StringHasControlChar(T_Qor_HString hString,
                                      T_Qor_Bool* pbResult);  // any char < 32

// ---- Text shaping for SIP texts --------------------------------------------
T_Qor_Status Qor_StringAppendNameAddress(T_Qor_HString hOutput, T_Qor_HString hDisplayName,
                                         T_Qor_HString hUri);        // "name"<uri>
// hOutput becomes the name-addr of the two trimmed texts: "name"<address>
// with only the quotes and brackets they lack and no blank between the
// halves, or the address alone for an empty name (null counts as empty).
T_Qor_Status Qor_StringUnquote(T_Qor_HString hOutput, T_Qor_HString hDisplayName,
                               T_Qor_HString hAddress);
T_Qor_Status Qor_StringStripToAngleBrackets(T_Qor_HString hString);  // text inside <...>
T_Qor_Status Qor_StringGetTextBeforeAngleBracket(T_Qor_HString hString, T_Qor_HString hOutput);
T_Qor_Status Qor_StringSplitAtChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_HString* phHead,
                                   T_Qor_HString* phTail);  // head c tail
T_Qor_Status Qor_StringMergeParameters(T_Qor_HString hString,
                                       T_Qor_HString* phOutput);  // a=1;a=2 -> a=2,1;
T_Qor_Status Qor_StringPercentDecode(T_Qor_HString hString);      // %XX -> byte, 8-bit result
T_Qor_Status Qor_StringXmlEscape(T_Qor_HString hString,
                                 T_Qor_HString hOutput);  // appends escaped text
T_Qor_Status Qor_StringHexToBytes(T_Qor_HString hString, T_Qor_UInt8* pBytes,
                                  T_Qor_UInt32 count);  // count digits -> count/2 bytes
T_Qor_Status Qor_StringFormat(T_Qor_HString hString, const char* pFormat, ...)
    __attribute__((format(printf, 2, 3)));  // printf, at most 999 chars

#endif
