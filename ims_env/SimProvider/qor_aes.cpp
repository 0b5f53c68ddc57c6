// AES encryption: the key expansion and the cipher rounds, on a byte state
// held column by column. Only encryption is needed: Milenage runs the
// cipher forwards only.
#include <cstring>

#include "qor_milenage.h"

namespace {

constexpr uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Round constants: successive powers of x in GF(2^8), in the top byte of a word.
constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1b, 0x36};

uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(kSBox[w >> 24]) << 24 |
         static_cast<uint32_t>(kSBox[(w >> 16) & 0xff]) << 16 |
         static_cast<uint32_t>(kSBox[(w >> 8) & 0xff]) << 8 | kSBox[w & 0xff];
}

uint32_t RotWord(uint32_t w) { return (w << 8) | (w >> 24); }

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
uint8_t TimesX(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00)); }

// The state is column-major: byte (row r, column c) at index 4c + r.
void AddRoundKey(uint8_t state[16], const uint32_t* roundKey) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r)
      state[4 * c + r] ^= static_cast<uint8_t>(roundKey[c] >> (24 - 8 * r));
  }
}

// S-box substitution, then row r shifted left by r columns, in place so that
// no copy of the state is left behind on the stack.
void SubBytesShiftRows(uint8_t state[16]) {
  for (int i = 0; i < 16; ++i) state[i] = kSBox[state[i]];
  for (int r = 1; r < 4; ++r) {
    for (int step = 0; step < r; ++step) {
      const uint8_t first = state[r];
      for (int c = 0; c < 3; ++c) state[4 * c + r] = state[4 * (c + 1) + r];
      state[12 + r] = first;
    }
  }
}

// Each column times the fixed polynomial {03}x^3 + {01}x^2 + {01}x + {02}.
void MixColumns(uint8_t state[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    const uint8_t all = col[0] ^ col[1] ^ col[2] ^ col[3];
    const uint8_t first = col[0];
    for (int r = 0; r < 4; ++r) {
      const uint8_t next = (r == 3) ? first : col[r + 1];
      col[r] ^= all ^ TimesX(col[r] ^ next);
    }
  }
}

}  // namespace

int Qor_AesKeySchedule(const uint8_t* pucKey, size_t keyLength, T_Qor_AesKeySchedule* pSchedule) {
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) return 1;
  const unsigned keyWords = static_cast<unsigned>(keyLength / 4);
  pSchedule->uiRounds = keyWords + 6;
  uint32_t* w = pSchedule->auiRoundKeys;
  for (unsigned i = 0; i < keyWords; ++i) {
    w[i] = static_cast<uint32_t>(pucKey[4 * i]) << 24 |
           static_cast<uint32_t>(pucKey[4 * i + 1]) << 16 |
           static_cast<uint32_t>(pucKey[4 * i + 2]) << 8 | pucKey[4 * i + 3];
  }
  const unsigned totalWords = 4 * (pSchedule->uiRounds + 1);
  for (unsigned i = keyWords; i < totalWords; ++i) {
    uint32_t temp = w[i - 1];
    if (i % keyWords == 0) {
      temp = SubWord(RotWord(temp)) ^ static_cast<uint32_t>(kRoundConstants[i / keyWords - 1])
                                          << 24;
    } else if (keyWords > 6 && i % keyWords == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - keyWords] ^ temp;
  }
  return 0;
}

void Qor_AesEncryptBlock(const uint8_t aucInput[QOR_AES_BLOCK_SIZE],
                         const T_Qor_AesKeySchedule* pSchedule,
                         uint8_t aucOutput[QOR_AES_BLOCK_SIZE]) {
  uint8_t state[QOR_AES_BLOCK_SIZE];
  memcpy(state, aucInput, sizeof state);
  const uint32_t* roundKey = pSchedule->auiRoundKeys;
  AddRoundKey(state, roundKey);
  for (uint32_t round = 1; round <= pSchedule->uiRounds; ++round) {
    SubBytesShiftRows(state);
    if (round != pSchedule->uiRounds) MixColumns(state);
    AddRoundKey(state, roundKey + 4 * round);
  }
  memcpy(aucOutput, state, sizeof state);
  // An inner state together with the output gives away a round key, and
  // from any round key the cipher key follows.
  Qor_SecureWipe(state, sizeof state);
}
