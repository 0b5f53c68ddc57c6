// Base64 (RFC 4648): the encoder and a lenient decoder.
#include "qor_base64.h"

#include "qor_memory.h"

namespace {

// The position of a character is the 6-bit value it stands for; SextetOf is the inverse and must
// change together with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for any other byte.
int SextetOf(unsigned char c) {
  // The three ranges follow each other in value: 'A' gives 0, 'a' gives 26 and '0' gives 52.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

T_Qor_Status Qor_Base64Encode(const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength, char** ppText,
                              T_Qor_UInt32* puiTextLength) {
  if (ppText == nullptr || puiTextLength == nullptr || (pBytes == nullptr && uiLength > 0))
    return e_Qor_Status_NullPointer;
  *ppText = nullptr;
  *puiTextLength = 0;
  if (uiLength == 0) return e_Qor_Status_Success;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  const size_t textLength = (static_cast<size_t>(uiLength) + 2) / 3 * 4;
  char* pText = nullptr;
  const T_Qor_Status status = Qor_AllocT(textLength + 1, &pText);
  if (Qor_IsFailure(status)) return status;
  size_t out = 0;
  for (T_Qor_UInt32 in = 0; in < uiLength; in += 3) {
    const T_Qor_UInt32 left = uiLength - in;
    // Packs up to three bytes into 24 bits, with zeros for absent ones. The single byte 0x4D gives
    // 0x4D0000, whose sextets 19 and 16 become "TQ", and two "=" follow.
    const T_Qor_UInt32 group = (T_Qor_UInt32{pBytes[in]} << 16) |
                               (left > 1 ? T_Qor_UInt32{pBytes[in + 1]} << 8 : 0) |
                               (left > 2 ? T_Qor_UInt32{pBytes[in + 2]} : 0);
    pText[out++] = kAlphabet[(group >> 18) & 63];
    pText[out++] = kAlphabet[(group >> 12) & 63];
    pText[out++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    pText[out++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  *ppText = pText;
  *puiTextLength = static_cast<T_Qor_UInt32>(textLength);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_Base64Decode(const char* pText, T_Qor_UInt32 uiLength, T_Qor_UInt8** ppBytes,
                              T_Qor_UInt32* puiByteLength) {
  if (ppBytes == nullptr || puiByteLength == nullptr || (pText == nullptr && uiLength > 0))
    return e_Qor_Status_NullPointer;
  *ppBytes = nullptr;
  *puiByteLength = 0;
  // Every 4 alphabet characters give 3 bytes, a shorter tail at most 2.
  const size_t room = static_cast<size_t>(uiLength) / 4 * 3 + 3;
  T_Qor_UInt8* pBytes = nullptr;
  const T_Qor_Status status = Qor_AllocT(room, &pBytes);
  if (Qor_IsFailure(status)) return status;
  size_t out = 0;
  T_Qor_UInt32 bits = 0;
  int pending = 0;
  for (T_Qor_UInt32 i = 0; i < uiLength; ++i) {
    const int sextet = SextetOf(static_cast<unsigned char>(pText[i]));
    // Skipped characters leave bits and pending alone, so line breaks inside a group do no harm.
    if (sextet < 0) continue;
    bits = (bits << 6) | static_cast<T_Qor_UInt32>(sextet);
    pending += 6;
    // Eight collected bits make a byte. For "TQ==", 19 and 16 give bits 1232 with 12 pending; 1232
    // >> 4 is 0x4D, and 4 bits are left over.
    if (pending >= 8) {
      pending -= 8;
      pBytes[out++] = static_cast<T_Qor_UInt8>(bits >> pending);
      // Drops the bits already written, so the accumulator stays small however long the text is.
      bits &= (1u << pending) - 1;
    }
  }
  // Nothing decoded is still a success: the buffer goes back and the outputs keep the null and 0
  // set above.
  if (out == 0) {
    Qor_Free(&pBytes);
    return e_Qor_Status_Success;
  }
  *ppBytes = pBytes;
  *puiByteLength = static_cast<T_Qor_UInt32>(out);
  return e_Qor_Status_Success;
}
