// SHA-1 with the misuse rules callers rely on: input after the result, or
// beyond 2^64 - 1 bits, marks the context corrupted and its result refused.
#include <cstring>

#include "qor_digest.h"
#include "qor_digest_bits.h"

namespace {

constexpr T_Qor_UInt32 kInitialHash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                          0xC3D2E1F0};
// One additive constant per group of twenty steps.
constexpr T_Qor_UInt32 kStepConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr int kLengthOffset = 56;  // where the 8-byte bit count goes in the last block

T_Qor_UInt32 StepFunction(int group, T_Qor_UInt32 b, T_Qor_UInt32 c, T_Qor_UInt32 d) {
  switch (group) {
    case 0: return (b & c) | (~b & d);
    case 2: return (b & c) | (b & d) | (c & d);
    default: return b ^ c ^ d;
  }
}

T_Qor_UInt32 LoadBigEndian(const T_Qor_UInt8* p) {
  return static_cast<T_Qor_UInt32>(p[0]) << 24 | static_cast<T_Qor_UInt32>(p[1]) << 16 |
         static_cast<T_Qor_UInt32>(p[2]) << 8 | static_cast<T_Qor_UInt32>(p[3]);
}

void StoreBigEndian(T_Qor_UInt32 x, T_Qor_UInt8* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<T_Qor_UInt8>(x >> (24 - 8 * i));
}

// The compression function over the full message block; empties the block.
void Qor_Sha1ProcessBlock(T_Qor_Sha1Context* pContext) {
  Qor_Sha1Block(pContext->auiIntermediateHash, pContext->aucMessageBlock);
  pContext->iMessageBlockIndex = 0;
}

// Adds the bytes to the 64-bit bit count; false when it would pass 2^64 - 1.
bool AddToLength(T_Qor_Sha1Context* pContext, T_Qor_UInt32 uiBytes) {
  const T_Qor_UInt64 bits = static_cast<T_Qor_UInt64>(uiBytes) << 3;
  const T_Qor_UInt64 length =
      static_cast<T_Qor_UInt64>(pContext->auiLength[1]) << 32 | pContext->auiLength[0];
  if (length + bits < length) return false;
  pContext->auiLength[0] = static_cast<T_Qor_UInt32>(length + bits);
  pContext->auiLength[1] = static_cast<T_Qor_UInt32>((length + bits) >> 32);
  return true;
}

// Fills the block with zeros from the current index up to the given end.
void ZeroBlockTo(T_Qor_Sha1Context* pContext, int end) {
  memset(pContext->aucMessageBlock + pContext->iMessageBlockIndex, 0,
         end - pContext->iMessageBlockIndex);
  pContext->iMessageBlockIndex = end;
}

// 0x80, zeros, then the bit count high byte first; a block too full for the
// count is processed first and a second block carries it.
void Qor_Sha1PadMessage(T_Qor_Sha1Context* pContext) {
  pContext->aucMessageBlock[pContext->iMessageBlockIndex++] = 0x80;
  if (pContext->iMessageBlockIndex > kLengthOffset) {
    ZeroBlockTo(pContext, QOR_DIGEST_BLOCK_SIZE);
    Qor_Sha1ProcessBlock(pContext);
  }
  ZeroBlockTo(pContext, kLengthOffset);
  StoreBigEndian(pContext->auiLength[1], pContext->aucMessageBlock + kLengthOffset);
  StoreBigEndian(pContext->auiLength[0], pContext->aucMessageBlock + kLengthOffset + 4);
  Qor_Sha1ProcessBlock(pContext);
}

}  // namespace

void Qor_Sha1Block(T_Qor_UInt32 auiChaining[5], const T_Qor_UInt8 aucBlock[QOR_DIGEST_BLOCK_SIZE]) {
  T_Qor_UInt32 w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(aucBlock + 4 * t);
  for (int t = 16; t < 80; ++t) {
    w[t] = Qor_DigestRotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }
  T_Qor_UInt32* h = auiChaining;
  T_Qor_UInt32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    const int group = t / 20;
    const T_Qor_UInt32 temp = Qor_DigestRotateLeft(a, 5) + StepFunction(group, b, c, d) + e + w[t] +
                              kStepConstants[group];
    e = d;
    d = c;
    c = Qor_DigestRotateLeft(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void Qor_Sha1Reset(T_Qor_Sha1Context* pContext) {
  memcpy(pContext->auiIntermediateHash, kInitialHash, sizeof kInitialHash);
  pContext->auiLength[0] = pContext->auiLength[1] = 0;
  pContext->iMessageBlockIndex = 0;
  pContext->iComputed = 0;
  pContext->iCorrupted = 0;
}

void Qor_Sha1Input(T_Qor_Sha1Context* pContext, const T_Qor_UInt8* pucInput,
                   T_Qor_UInt32 uiLength) {
  if (uiLength == 0) return;
  if (pContext->iComputed || pContext->iCorrupted || !AddToLength(pContext, uiLength)) {
    pContext->iCorrupted = 1;
    return;
  }
  while (uiLength > 0) {
    const T_Qor_UInt32 room = QOR_DIGEST_BLOCK_SIZE - pContext->iMessageBlockIndex;
    const T_Qor_UInt32 chunk = uiLength < room ? uiLength : room;
    memcpy(pContext->aucMessageBlock + pContext->iMessageBlockIndex, pucInput, chunk);
    pContext->iMessageBlockIndex += static_cast<T_Qor_Int32>(chunk);
    pucInput += chunk;
    uiLength -= chunk;
    if (pContext->iMessageBlockIndex == QOR_DIGEST_BLOCK_SIZE) Qor_Sha1ProcessBlock(pContext);
  }
}

T_Qor_Int32 Qor_Sha1Result(T_Qor_Sha1Context* pContext) {
  if (pContext->iCorrupted) return 0;
  if (!pContext->iComputed) {
    Qor_Sha1PadMessage(pContext);
    pContext->iComputed = 1;
  }
  return 1;
}
