// Text scanning, the measuring sink and the identifiers of the MSRP stack.
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>

#include "qor_datetime.h"
#include "qor_msrp_private.h"
#include "qor_random.h"

namespace qor_msrp {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsWhitespace(T_Qor_UInt8 c) { return c == ' ' || c == '\t' || c == '\n'; }

// Bytes 1 to 127 read the same in every form a string takes.
bool IsPlainAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\0' || static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

// Random bytes drawn from the system 4 KiB at a time: every chunk of a file
// takes a fresh id, and a getrandom() call for each was a fair share of its
// cost. Each thread keeps its own pool; a forked child draws afresh.
std::atomic<unsigned> forks{0};

T_Qor_Status PooledRandom(void* pBuffer, size_t length) {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { forks++; });
  (void)registered;
  thread_local struct {
    T_Qor_UInt8 bytes[4096];
    size_t used = sizeof bytes;
    unsigned generation = 0;
  } pool;
  if (pool.used + length > sizeof pool.bytes || pool.generation != forks.load()) {
    QOR_MSRP_TRY(Qor_RandomFill(pool.bytes, sizeof pool.bytes), fnGenerateId);
    pool.used = 0;
    pool.generation = forks.load();
  }
  std::memcpy(pBuffer, pool.bytes + pool.used, length);
  std::memset(pool.bytes + pool.used, 0, length);  // each byte is handed out once
  pool.used += length;
  return e_Qor_Status_Success;
}

// Texts a thread reuses, so that their room is allocated once rather than
// for every id written or compared. Slot 1 only for SameText's second text.
std::string& Scratch(unsigned slot) {
  thread_local std::string texts[2];
  return texts[slot];
}

// TextOf into a scratch text: valid until the thread's next use of the slot.
std::string_view ScratchTextOf(T_Qor_HString hText, unsigned slot) { return TextIn(hText, &Scratch(slot)); }

// Lower-case hexadecimal digits of a value, at least `digits` of them.
char* PutHex(char* p, T_Qor_UInt32 value, int digits) {
  int count = 1;
  while (count < 8 && (value >> (4 * count)) != 0) count++;
  if (count < digits) count = digits;
  for (int i = count - 1; i >= 0; i--) *p++ = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  return p;
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

void Cursor::SkipSpaces() {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
}

std::string_view Cursor::TakeToken() {
  size_t n = 0;
  while (n < rest.size() && rest[n] != ' ' && rest[n] != '\n' && rest[n] != '\r') n++;
  std::string_view token = rest.substr(0, n);
  rest.remove_prefix(n);
  return token;
}

bool Cursor::TakeLine(std::string_view* pLine) {
  const size_t at = rest.find(kCrLf);
  if (at == std::string_view::npos) return false;
  *pLine = rest.substr(0, at);
  rest.remove_prefix(at + kCrLf.size());
  return true;
}

void Sink::Put(std::string_view text) {
  if (length + text.size() <= capacity) std::memcpy(buffer + length, text.data(), text.size());
  length += text.size();
}

void Sink::PutNumber(T_Qor_UInt64 value) {
  char digits[20];
  T_Qor_UInt32 count = 0;
  Qor_MsrpUtilFormatUnsigned(value, digits, &count);
  Put(std::string_view(digits, count));
}

T_Qor_Status Sink::PutText(T_Qor_HString hText) {
  if (hText == nullptr) return e_Qor_Status_Success;
  std::string& text = Scratch(0);
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hText, &text);
  if (Qor_IsFailure(status)) return status;
  Put(text);
  return e_Qor_Status_Success;
}

T_Qor_Status Sink::PutHeader(std::string_view name, T_Qor_HString hValue) {
  Put(name);
  Put(": ");
  T_Qor_Status status = PutText(hValue);
  Put(kCrLf);
  return status;
}

void Sink::PutHeader(std::string_view name, std::string_view value) {
  Put(name);
  Put(": ");
  Put(value);
  Put(kCrLf);
}

T_Qor_Status SetText(std::string_view bytes, T_Qor_HString* phText) {
  T_Qor_HString hNew = nullptr;
  const auto count = static_cast<T_Qor_UInt32>(bytes.size());
  const bool plain = IsPlainAscii(bytes);  // most header values: nothing to decode or check
  T_Qor_Status status = bytes.empty() ? Qor_StringCreateNullString(&hNew)
                        : plain       ? Qor_StringCreateFromBytes(bytes.data(), count, &hNew)
                                      : Qor_StringCreateFromUtf8Bytes(bytes.data(), count, &hNew);
  if (Qor_IsFailure(status)) return status;
  // The decoder stops at a NUL or a byte that is no UTF-8: a value it would
  // cut short is refused rather than taken with another meaning.
  if (!plain && TextOf(hNew) != bytes) {
    Qor_StringDestroy(&hNew);
    return e_Qor_Status_MsrpHeaderParser;
  }
  if (*phText != nullptr) Qor_StringDestroy(phText);
  *phText = hNew;
  return e_Qor_Status_Success;
}

T_Qor_Status CopyText(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  if (hSource == nullptr) return e_Qor_Status_Success;
  // The copy shares the source's text until either changes.
  T_Qor_HString hCopy = nullptr;
  const T_Qor_Status status = Qor_StringCreateCopy(hSource, &hCopy);
  if (Qor_IsFailure(status)) return status;
  if (*phCopy != nullptr) Qor_StringDestroy(phCopy);
  *phCopy = hCopy;
  return e_Qor_Status_Success;
}

std::string_view TextIn(T_Qor_HString hText, std::string* pRoom) {
  pRoom->clear();
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, pRoom);
  return *pRoom;
}

std::string TextOf(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

bool SameText(T_Qor_HString a, T_Qor_HString b) {
  return TextIs(a, ScratchTextOf(b, 1));
}

bool TextIs(T_Qor_HString hText, std::string_view text) {
  return ScratchTextOf(hText, 0) == text;
}

bool IsDigits(std::string_view text) {
  T_Qor_Bool all = 0;
  Qor_MsrpUtilIsAllDigits(text.data(), static_cast<T_Qor_UInt32>(text.size()), &all);
  return !text.empty() && all != 0;
}

// One pass that checks and adds up each digit: every chunk received has
// five numbers read, and a check of all the digits before the sum was most
// of their cost.
bool ReadNumber(std::string_view digits, T_Qor_UInt64* puiValue) {
  if (digits.empty()) return false;
  T_Qor_UInt64 value = 0;
  for (const char c : digits) {
    const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
      return false;
    }
  }
  *puiValue = value;
  return true;
}

}  // namespace qor_msrp

using namespace qor_msrp;

T_Qor_Status Qor_MsrpUtilFindTextInBytes(const void* pBytes, const char* pszPattern,
                                         T_Qor_Int32* piIndex, T_Qor_UInt32 uiLength) {
  if (pBytes == nullptr || pszPattern == nullptr || piIndex == nullptr) {
    return QOR_MSRP_FAIL(fnText, e_Qor_Status_NullPointer);
  }
  const std::string_view bytes(static_cast<const char*>(pBytes), uiLength);
  const size_t at = bytes.find(pszPattern);
  *piIndex = at == std::string_view::npos || at > INT32_MAX ? -1 : static_cast<T_Qor_Int32>(at);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpUtilCountWhitespace(const void* pText, T_Qor_UInt32 uiLength,
                                         T_Qor_UInt32 uiStopAt, T_Qor_UInt32* puiCount) {
  if (pText == nullptr || puiCount == nullptr) return QOR_MSRP_FAIL(fnText, e_Qor_Status_NullPointer);
  const auto* p = static_cast<const T_Qor_UInt8*>(pText);
  T_Qor_UInt32 i = 0;
  while (i < uiLength && IsWhitespace(p[i])) i++;
  for (; i < uiLength; i++) {
    if (!IsWhitespace(p[i])) continue;
    ++*puiCount;
    if (uiStopAt != 0 && *puiCount == uiStopAt) break;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpUtilIsAllDigits(const void* pText, T_Qor_UInt32 uiLength,
                                     T_Qor_Bool* pbAllDigits) {
  if (pbAllDigits == nullptr || (pText == nullptr && uiLength != 0)) {
    return QOR_MSRP_FAIL(fnText, e_Qor_Status_NullPointer);
  }
  const auto* p = static_cast<const T_Qor_UInt8*>(pText);
  *pbAllDigits = 1;
  for (T_Qor_UInt32 i = 0; i < uiLength; i++) {
    if (p[i] < '0' || p[i] > '9') *pbAllDigits = 0;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpUtilFormatUnsigned(T_Qor_UInt64 uiValue, char* pBuffer,
                                        T_Qor_UInt32* puiLength) {
  if (pBuffer == nullptr || puiLength == nullptr) return QOR_MSRP_FAIL(fnText, e_Qor_Status_NullPointer);
  // Two digits at a time: every chunk sent writes two or three numbers. The
  // caller gives room for 20, as many as a 64-bit number has.
  const std::to_chars_result written = std::to_chars(pBuffer, pBuffer + 20, uiValue);
  *puiLength = static_cast<T_Qor_UInt32>(written.ptr - pBuffer);
  return e_Qor_Status_Success;
}

T_Qor_Status qor_msrp::GenerateIdentText(char* pText, T_Qor_UInt32 uiLength) {
  static constexpr char kAlphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr unsigned kCount = sizeof kAlphanum - 1;
  // Bytes from 248 up are drawn again: 248 is the largest multiple of 62
  // in a byte, so every character is equally likely.
  constexpr unsigned kBelow = 256 / kCount * kCount;
  T_Qor_UInt32 filled = 0;
  while (filled < uiLength) {
    T_Qor_UInt8 random[kQorMsrpMaxIdentLength];
    QOR_MSRP_TRY(PooledRandom(random, uiLength - filled), fnGenerateId);
    for (T_Qor_UInt32 i = 0, wanted = uiLength - filled; i < wanted; i++) {
      if (random[i] < kBelow) pText[filled++] = kAlphanum[random[i] % kCount];
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpGenerateIdent(T_Qor_HString hString, T_Qor_UInt32 uiLength) {
  if (hString == nullptr) return QOR_MSRP_FAIL(fnGenerateId, e_Qor_Status_InvalidHandle);
  if (uiLength < 4 || uiLength > kQorMsrpMaxIdentLength) return QOR_MSRP_FAIL(fnGenerateId, e_Qor_Status_IllegalArgument);
  char text[kQorMsrpMaxIdentLength];
  QOR_MSRP_TRY(GenerateIdentText(text, uiLength), fnGenerateId);
  QOR_MSRP_TRY(Qor_StringAssignBytes(hString, text, uiLength), fnGenerateId);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpGenerateId(T_Qor_HString hString) {
  if (hString == nullptr) return QOR_MSRP_FAIL(fnGenerateId, e_Qor_Status_InvalidHandle);
  // 96 bits: a session id is all that binds a connection to its session, so
  // it must be out of a guesser's reach (RFC 4975 §14.1 asks for 80).
  T_Qor_UInt32 random[3] = {};
  QOR_MSRP_TRY(PooledRandom(random, sizeof random), fnGenerateId);
  T_Qor_Datetime hNow = nullptr;
  QOR_MSRP_TRY(Qor_DatetimeCreate(&hNow), fnGenerateId);
  T_Qor_UInt16 day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, ms = 0;
  T_Qor_Status status = Qor_DatetimeGetUtcTime(hNow);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetDate(hNow, &day, &month, &year);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetTime(hNow, &hour, &minute, &second, &ms);
  if (Qor_IsSuccess(status)) {
    // As "%x%02x%02x%02x%02x%02x%02x%08x%08x%08x" would write it, without a
    // format to read for every chunk.
    char text[64];
    char* p = text;
    for (const auto& [value, digits] : {std::pair<T_Qor_UInt32, int>{hour, 1}, {day, 2}, {second, 2}, {year, 2},
                                        {minute, 2}, {month, 2}, {ms, 2}, {random[0], 8}, {random[1], 8},
                                        {random[2], 8}}) {
      p = PutHex(p, value, digits);
    }
    status = Qor_StringAssignBytes(hString, text, static_cast<T_Qor_UInt32>(p - text));
  }
  Qor_DatetimeDestroy(&hNow);
  if (Qor_IsFailure(status)) return QOR_MSRP_FAIL(fnGenerateId, status);
  return e_Qor_Status_Success;
}
