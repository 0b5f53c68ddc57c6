// AES encryption against the standard's worked examples and against
// openssl's ECB encryption of random blocks under random keys.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "qor_milenage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each 16-byte block is encrypted on its own under one key schedule, which is ECB mode and so
// comparable with openssl's -ecb ciphers. The plaintext must be a whole number of blocks, or the
// last round would read and write past the vectors.
Bytes EncryptBlocks(const Bytes& key, const Bytes& plain) {
  T_Qor_AesKeySchedule schedule;
  EXPECT_EQ(0, Qor_AesKeySchedule(key.data(), key.size(), &schedule));
  Bytes cipher(plain.size());
  for (size_t i = 0; i < plain.size(); i += QOR_AES_BLOCK_SIZE) {
    Qor_AesEncryptBlock(plain.data() + i, &schedule, cipher.data() + i);
  }
  return cipher;
}

Bytes RandomBytes(std::mt19937& random, size_t count) {
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Aes, EncryptsTheStandardsExampleForEachKeySize) {
  struct Example {
    const char* key;
    const char* cipher;
  };
  const Example kExamples[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = Oracle_FromHex("00112233445566778899aabbccddeeff");
  for (const Example& e : kExamples) {
    EXPECT_EQ(e.cipher, Oracle_ToHex(EncryptBlocks(Oracle_FromHex(e.key), plain))) << e.key;
  }
}

TEST(Aes, AgreesWithOpensslOnRandomKeysAndBlocks) {
  const char* const kCiphers[] = {"-aes-128-ecb", "-aes-192-ecb", "-aes-256-ecb"};
  // The fixed seed makes a failing key and block come up again on the next run.
  std::mt19937 random(197);
  for (size_t size = 0; size < 3; ++size) {
    for (int trial = 0; trial < 4; ++trial) {
      // Sizes 0, 1 and 2 give keys of 16, 24 and 32 bytes, so the order of kCiphers must stay 128,
      // 192, 256.
      const Bytes key = RandomBytes(random, 16 + 8 * size);
      const Bytes plain = RandomBytes(random, 8 * QOR_AES_BLOCK_SIZE);
      OracleTempFile input(plain);
      std::string expected;
      // Without -nopad openssl would append a whole padding block, 144 bytes for these 128, and
      // the comparison would fail.
      ASSERT_TRUE(Oracle_Run({"openssl", "enc", kCiphers[size], "-nopad", "-K", Oracle_ToHex(key),
                              "-in", input.Path()},
                             &expected));
      EXPECT_EQ(Oracle_ToHex(Bytes(expected.begin(), expected.end())),
                Oracle_ToHex(EncryptBlocks(key, plain)))
          << kCiphers[size] << " key " << Oracle_ToHex(key);
    }
  }
}

TEST(Aes, KeyScheduleRefusesKeyLengthsOtherThan16_24_32AndComputesNothing) {
  // Forty bytes back even the longest length tried, so no call is told of more key than exists.
  const Bytes key(40, 0x5a);
  for (size_t length : {0, 1, 15, 17, 20, 31, 33, 40}) {
    T_Qor_AesKeySchedule schedule;
    // The fill pattern makes a write to the schedule visible: after a refusal its bytes must still
    // equal the copy taken before the call.
    memset(&schedule, 0xEE, sizeof schedule);
    const T_Qor_AesKeySchedule before = schedule;
    EXPECT_EQ(1, Qor_AesKeySchedule(key.data(), length, &schedule)) << length;
    EXPECT_EQ(0, memcmp(&before, &schedule, sizeof schedule)) << length;
  }
}

}  // namespace
