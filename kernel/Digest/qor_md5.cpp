// MD5: 64 steps over a 64-byte block, four rounds of sixteen, each step
// driven by the rows of the tables below rather than by unrolled code.
#include <cstring>

#include "qor_digest.h"
#include "qor_digest_bits.h"

namespace {

// The integer parts of 2^32 * |sin(i + 1)|.
constexpr T_Qor_UInt32 kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts: four per round, repeated over the round's steps.
constexpr unsigned kShifts[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

// Each round walks the sixteen message words from a start word with a stride.
constexpr unsigned kWordStart[4] = {0, 1, 5, 0};
constexpr unsigned kWordStride[4] = {1, 5, 3, 7};

constexpr T_Qor_UInt32 kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

T_Qor_UInt32 RoundFunction(unsigned round, T_Qor_UInt32 b, T_Qor_UInt32 c, T_Qor_UInt32 d) {
  switch (round) {
    case 0: return (b & c) | (~b & d);
    case 1: return (b & d) | (c & ~d);
    case 2: return b ^ c ^ d;
    default: return c ^ (b | ~d);
  }
}

T_Qor_UInt32 LoadLittleEndian(const T_Qor_UInt8* p) {
  return static_cast<T_Qor_UInt32>(p[0]) | static_cast<T_Qor_UInt32>(p[1]) << 8 |
         static_cast<T_Qor_UInt32>(p[2]) << 16 | static_cast<T_Qor_UInt32>(p[3]) << 24;
}

void StoreLittleEndian(T_Qor_UInt32 x, T_Qor_UInt8* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<T_Qor_UInt8>(x >> (8 * i));
}

// The compression function: folds one 64-byte block into the chaining words.
void Qor_Md5Transform(const T_Qor_UInt8* pucBlock, T_Qor_Md5Context* pContext) {
  T_Qor_UInt32 words[16];
  for (int i = 0; i < 16; ++i) words[i] = LoadLittleEndian(pucBlock + 4 * i);
  T_Qor_UInt32 a = pContext->auiState[0], b = pContext->auiState[1];
  T_Qor_UInt32 c = pContext->auiState[2], d = pContext->auiState[3];
  for (unsigned step = 0; step < 64; ++step) {
    const unsigned round = step / 16, index = step % 16;
    const T_Qor_UInt32 word = words[(kWordStart[round] + kWordStride[round] * index) % 16];
    const T_Qor_UInt32 sum = a + RoundFunction(round, b, c, d) + kSineTable[step] + word;
    a = d;
    d = c;
    c = b;
    b = b + Qor_DigestRotateLeft(sum, kShifts[round][index % 4]);
  }
  pContext->auiState[0] += a;
  pContext->auiState[1] += b;
  pContext->auiState[2] += c;
  pContext->auiState[3] += d;
}

// Bytes already waiting in the block, from the bit count.
T_Qor_UInt32 BufferedBytes(const T_Qor_Md5Context* pContext) {
  return (pContext->auiCount[0] >> 3) % QOR_DIGEST_BLOCK_SIZE;
}

// The bit count is 64 bits wide in two words; it wraps modulo 2^64 as the
// algorithm defines.
void AddToBitCount(T_Qor_Md5Context* pContext, T_Qor_UInt32 uiBytes) {
  const T_Qor_UInt32 low = pContext->auiCount[0] + (uiBytes << 3);
  if (low < pContext->auiCount[0]) ++pContext->auiCount[1];
  pContext->auiCount[0] = low;
  pContext->auiCount[1] += uiBytes >> 29;
}

}  // namespace

void Qor_Md5Init(T_Qor_Md5Context* pContext) {
  memcpy(pContext->auiState, kInitialState, sizeof kInitialState);
  pContext->auiCount[0] = pContext->auiCount[1] = 0;
}

void Qor_Md5Update(T_Qor_Md5Context* pContext, const T_Qor_UInt8* pucInput, T_Qor_UInt32 uiLength) {
  if (uiLength == 0) return;
  T_Qor_UInt32 used = BufferedBytes(pContext);
  AddToBitCount(pContext, uiLength);
  const T_Qor_UInt32 room = QOR_DIGEST_BLOCK_SIZE - used;
  if (uiLength < room) {
    memcpy(pContext->aucBuffer + used, pucInput, uiLength);
    return;
  }
  memcpy(pContext->aucBuffer + used, pucInput, room);
  Qor_Md5Transform(pContext->aucBuffer, pContext);
  T_Qor_UInt32 done = room;
  for (; uiLength - done >= QOR_DIGEST_BLOCK_SIZE; done += QOR_DIGEST_BLOCK_SIZE) {
    Qor_Md5Transform(pucInput + done, pContext);
  }
  memcpy(pContext->aucBuffer, pucInput + done, uiLength - done);
}

void Qor_Md5Final(T_Qor_UInt8 aucDigest[QOR_MD5_DIGEST_SIZE], T_Qor_Md5Context* pContext) {
  T_Qor_UInt8 lengthBytes[8];
  StoreLittleEndian(pContext->auiCount[0], lengthBytes);
  StoreLittleEndian(pContext->auiCount[1], lengthBytes + 4);
  // 0x80, then zeros up to 56 bytes modulo 64, then the 8-byte bit count.
  static const T_Qor_UInt8 kPadding[QOR_DIGEST_BLOCK_SIZE] = {0x80};
  const T_Qor_UInt32 used = BufferedBytes(pContext);
  const T_Qor_UInt32 padLength = (used < 56) ? 56 - used : 120 - used;
  Qor_Md5Update(pContext, kPadding, padLength);
  Qor_Md5Update(pContext, lengthBytes, sizeof lengthBytes);
  for (int i = 0; i < 4; ++i) StoreLittleEndian(pContext->auiState[i], aucDigest + 4 * i);
  memset(pContext, 0, sizeof *pContext);
}
