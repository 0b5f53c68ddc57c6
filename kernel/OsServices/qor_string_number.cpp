// Core string numbers: decimal parsing and printing, digits of a base, the
// digit tests, and printf-style formatting.
#include <cstdarg>
#include <cstdio>

#include "qor_string_internal.h"

using namespace qor_string;

namespace {

enum : T_Qor_UInt16 {
  fnFormat = 67,
  fnToInteger = 69,
  fnIntegerToString = 70,
  fnToUnsigned = 71,
  fnToIntegerBase = 71,
  fnUnsignedToString = 72,
  fnStartsWithDigit = 99,
  fnAsciiStartsWithDigit = 100,
  fnIsNumeric = 101,
  fnParseInteger = 105,
  fnParseUnsigned = 106,
  fnHasControlChar = 107
};
// The size includes the terminating null, so Qor_StringFormat yields at most 999 characters;
// vsnprintf cuts longer output and the call still succeeds with the shortened text.
constexpr size_t kFormatBufferSize = 1000;

bool IsDigit(T_Qor_Char16 c) { return c >= '0' && c <= '9'; }
bool IsSign(T_Qor_Char16 c) { return c == '+' || c == '-'; }

// Position of the first digit after one optional sign; 0 when there is no sign.
T_Qor_UInt32 SkipSign(Units text) { return text.length > 0 && IsSign(text.At(0)) ? 1 : 0; }

// One sign may come before the digit: "-7x" passes, while "", "-", "+-7" and " 7" do not. Both
// parsers use this as their gate, so they can rely on at least one digit being there.
bool StartsWithDigit(Units text) {
  const T_Qor_UInt32 at = SkipSign(text);
  return at < text.length && IsDigit(text.At(at));
}

// Decimal digits from position at up to the first non-digit; false when
// the value passes 32 bits.
bool AccumulateDigits(Units text, T_Qor_UInt32 at, T_Qor_UInt32* puiValue) {
  // Wider than the result on purpose. The value is at most 0xFFFFFFFF before each step, so value *
  // 10 + 9 cannot overflow 64 bits before the check below sees it. For "4294967296" the last step
  // gives 429496729 * 10 + 6, one past the limit, and the function returns false with *puiValue
  // untouched.
  T_Qor_UInt64 value = 0;
  for (; at < text.length && IsDigit(text.At(at)); ++at) {
    value = value * 10 + (text.At(at) - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  *puiValue = static_cast<T_Qor_UInt32>(value);
  return true;
}

// A signed decimal in the full 32-bit range; trailing text is ignored.
T_Qor_Status ParseSigned(Units text, T_Qor_Int32* piValue, T_Qor_UInt16 function) {
  *piValue = 0;
  // Text that is not a number is returned as a plain status, while an out-of-range number goes
  // through QOR_FAIL. In both cases the caller's value is already 0.
  if (!StartsWithDigit(text)) return e_Qor_Status_NotANumber;
  const bool negative = text.At(0) == '-';
  T_Qor_UInt32 magnitude = 0;
  // The negative side reaches one further than the positive one. "-2147483648" has the magnitude
  // 0x80000000, which is allowed here, and 0u - magnitude gives the same bit pattern, the smallest
  // T_Qor_Int32. The subtraction is done unsigned because negating that value as a signed number
  // would overflow.
  const T_Qor_UInt32 limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (!AccumulateDigits(text, SkipSign(text), &magnitude) || magnitude > limit)
    return QOR_FAIL(kModule, function, e_Qor_Status_MathError);
  *piValue =
      negative ? static_cast<T_Qor_Int32>(0u - magnitude) : static_cast<T_Qor_Int32>(magnitude);
  return e_Qor_Status_Success;
}

T_Qor_Status ParseUnsignedUnits(Units text, T_Qor_UInt32* puiValue, T_Qor_UInt16 function) {
  *puiValue = 0;
  if (!StartsWithDigit(text)) return e_Qor_Status_NotANumber;
  // Tested after the digit check, so "-5" and "+5" are refused as an invalid parameter, but "-" or
  // "-x" is reported as not a number. Past this line the digits start at position 0.
  if (SkipSign(text) != 0) return QOR_FAIL(kModule, function, e_Qor_Status_InvalidParameter);
  if (!AccumulateDigits(text, 0, puiValue))
    return QOR_FAIL(kModule, function, e_Qor_Status_MathError);
  return e_Qor_Status_Success;
}

// Value of c as a digit of base, or base when it is none (hex in either case).
T_Qor_UInt32 DigitValue(T_Qor_Char16 c, T_Qor_UInt32 base) {
  // Base itself serves as the "no digit" answer, since a real digit is always smaller. Callers
  // therefore test the result with < base.
  T_Qor_UInt32 value = base;
  if (IsDigit(c))
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  // Also turns away digits too large for the base: '9' in base 8 has the value 9 and comes back as
  // 8.
  return value < base ? value : base;
}

bool IsSupportedBase(T_Qor_UInt32 base) {
  return base == 2 || base == 4 || base == 8 || base == 10 || base == 16;
}

// Takes 64 bits so that one function serves both signed and unsigned 32-bit values: 4294967295
// prints as such and not as -1.
T_Qor_Status AssignDecimal(T_Qor_HString h, T_Qor_Int64 value, T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  // The longest 64-bit decimal, "-9223372036854775808", takes 20 characters plus the terminating
  // null.
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  QOR_STRING_TRY(Qor_StringAssignAscii(h, text), function);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_StringConvertStringToInteger(T_Qor_HString hString, T_Qor_Int32* piValue) {
  QOR_STRING_NEED(hString, fnToInteger);
  QOR_STRING_NEED_OUT(piValue, fnToInteger);
  return ParseSigned(UnitsOf(hString), piValue, fnToInteger);
}

T_Qor_Status Qor_StringConvertStringToUnsigned(T_Qor_HString hString, T_Qor_UInt32* puiValue) {
  QOR_STRING_NEED(hString, fnToUnsigned);
  QOR_STRING_NEED_OUT(puiValue, fnToUnsigned);
  return ParseUnsignedUnits(UnitsOf(hString), puiValue, fnToUnsigned);
}

T_Qor_Status Qor_StringConvertStringToIntegerBase(T_Qor_HString hString, T_Qor_UInt32 base,
                                                  T_Qor_UInt32* puiValue) {
  QOR_STRING_NEED(hString, fnToIntegerBase);
  QOR_STRING_NEED_OUT(puiValue, fnToIntegerBase);
  const Units text = UnitsOf(hString);
  // The width is checked before the base, so a 16-bit string is refused as not supported whatever
  // the base is.
  if (!text.is8Bit) return QOR_FAIL(kModule, fnToIntegerBase, e_Qor_Status_NotSupported);
  if (!IsSupportedBase(base))
    return QOR_FAIL(kModule, fnToIntegerBase, e_Qor_Status_NotImplemented);
  T_Qor_UInt32 value = 0;
  // Stops at the first character that is no digit of the base and ignores the rest: "1Fz" in base
  // 16 gives 1 * 16 + 15 = 31. There is no sign handling and no need for a digit, so "-5" and an
  // empty text both give 0 with success.
  for (T_Qor_UInt32 i = 0; i < text.length && DigitValue(text.At(i), base) < base; ++i)
    value = value * base + DigitValue(text.At(i), base);
  *puiValue = value;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringConvertIntegerToString(T_Qor_HString hString, T_Qor_Int32 value) {
  return AssignDecimal(hString, value, fnIntegerToString);
}

T_Qor_Status Qor_StringConvertUnsignedToString(T_Qor_HString hString, T_Qor_UInt32 value) {
  return AssignDecimal(hString, value, fnUnsignedToString);
}

T_Qor_Status Qor_StringParseInteger(const char* pText, T_Qor_Int32* piValue) {
  QOR_STRING_NEED(pText, fnParseInteger);
  QOR_STRING_NEED_OUT(piValue, fnParseInteger);
  return ParseSigned(UnitsOfAscii(pText), piValue, fnParseInteger);
}

T_Qor_Status Qor_StringParseUnsigned(const char* pText, T_Qor_UInt32* puiValue) {
  QOR_STRING_NEED(pText, fnParseUnsigned);
  QOR_STRING_NEED_OUT(puiValue, fnParseUnsigned);
  return ParseUnsignedUnits(UnitsOfAscii(pText), puiValue, fnParseUnsigned);
}

T_Qor_Status Qor_StringStartsWithDigit(T_Qor_HString hString, T_Qor_Bool* pbResult) {
  return AnswerOf(hString, pbResult, fnStartsWithDigit, StartsWithDigit);
}

T_Qor_Status Qor_StringAsciiStartsWithDigit(const char* pText, T_Qor_Bool* pbResult) {
  QOR_STRING_NEED(pText, fnAsciiStartsWithDigit);
  QOR_STRING_NEED_OUT(pbResult, fnAsciiStartsWithDigit);
  *pbResult = StartsWithDigit(UnitsOfAscii(pText)) ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringIsNumeric(T_Qor_HString hString, T_Qor_Bool* pbResult) {
  return AnswerOf(hString, pbResult, fnIsNumeric, [](Units text) {
    T_Qor_UInt32 i = SkipSign(text);
    // An empty text or a lone sign has nothing left after the sign and is not numeric. Without
    // this test the final comparison would accept both.
    if (i == text.length) return false;
    while (i < text.length && IsDigit(text.At(i))) ++i;
    // True only if the digits run to the very end, so "-12" is numeric and "12a" or "1.5" is not,
    // although the parsers would read 12 and 1 from them.
    return i == text.length;
  });
}

T_Qor_Status Qor_StringHasControlChar(T_Qor_HString hString, T_Qor_Bool* pbResult) {
  return AnswerOf(hString, pbResult, fnHasControlChar, [](Units text) {
    // Counts every unit below the blank, tabs and line breaks included; 127 is not treated as a
    // control character.
    for (T_Qor_UInt32 i = 0; i < text.length; ++i)
      if (text.At(i) < 32) return true;
    return false;
  });
}

T_Qor_Status Qor_StringFormat(T_Qor_HString hString, const char* pFormat, ...) {
  constexpr T_Qor_UInt16 kFormatModule = e_Qor_Module_StringFormat;
  if (hString == nullptr || pFormat == nullptr)
    return QOR_CATCH(kFormatModule, fnFormat, e_Qor_Status_InvalidHandle);
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, pFormat);
  // The result is the length the full text would have had, and only a negative one, an encoding
  // error, is treated as failure. The text is null-terminated even when it was cut.
  const int written = vsnprintf(text, sizeof text, pFormat, args);
  va_end(args);
  if (written < 0) return QOR_FAIL(kFormatModule, fnFormat, e_Qor_Status_UnknownFailure);
  // The text is built completely in the local buffer first, so a formatting error returns before
  // hString is assigned.
  const T_Qor_Status status = Qor_StringAssignAscii(hString, text);
  if (Qor_IsFailure(status)) return QOR_FAIL(kFormatModule, fnFormat, status);
  return e_Qor_Status_Success;
}
