// MD5 and SHA-1 against their published vectors and against openssl's
// digests of random messages, whole and fed in pieces, plus the context
// rules that callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "qor_digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Feeds the message in pieces of the given sizes, cycling through them;
// empty pieces (with a null pointer) are part of the feeding on purpose.
template <typename Feed>
void FeedInPieces(const Bytes& message, const std::vector<size_t>& pieces, Feed feed) {
  size_t done = 0;
  for (size_t i = 0; done < message.size(); ++i) {
    const size_t piece = std::min(pieces[i % pieces.size()], message.size() - done);
    feed(piece == 0 ? nullptr : message.data() + done, static_cast<T_Qor_UInt32>(piece));
    done += piece;
  }
}

std::string Md5Hex(const Bytes& message, const std::vector<size_t>& pieces) {
  T_Qor_Md5Context context;
  Qor_Md5Init(&context);
  FeedInPieces(message, pieces,
               [&](const uint8_t* p, T_Qor_UInt32 n) { Qor_Md5Update(&context, p, n); });
  Bytes digest(QOR_MD5_DIGEST_SIZE);
  Qor_Md5Final(digest.data(), &context);
  return Oracle_ToHex(digest);
}

// The digest as callers write it: each hash word high byte first.
std::string Sha1WordsHex(const T_Qor_Sha1Context& context) {
  Bytes digest;
  for (T_Qor_UInt32 word : context.auiIntermediateHash) {
    for (int shift = 24; shift >= 0; shift -= 8) digest.push_back(uint8_t(word >> shift));
  }
  return Oracle_ToHex(digest);
}

std::string Sha1Hex(const Bytes& message, const std::vector<size_t>& pieces) {
  T_Qor_Sha1Context context;
  Qor_Sha1Reset(&context);
  FeedInPieces(message, pieces,
               [&](const uint8_t* p, T_Qor_UInt32 n) { Qor_Sha1Input(&context, p, n); });
  EXPECT_EQ(1, Qor_Sha1Result(&context));
  return Sha1WordsHex(context);
}

const std::vector<size_t> kWhole = {SIZE_MAX};

std::string OpensslDigestHex(const char* algorithm, const Bytes& message) {
  OracleTempFile file(message);
  std::string output;
  EXPECT_TRUE(Oracle_Run({"openssl", "dgst", algorithm, "-r", file.Path()}, &output))
      << "openssl dgst " << algorithm << " failed";
  return output.substr(0, output.find(' '));
}

struct Vector {
  std::string message;
  const char* hex;
};

TEST(Md5, GivesTheDigestsOfTheReferenceSuite) {
  const Vector kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : kSuite) EXPECT_EQ(v.hex, Md5Hex(BytesOf(v.message), kWhole)) << v.message;
}

TEST(Sha1, GivesTheDigestsOfTheStandardsExamples) {
  const Vector kExamples[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Vector& v : kExamples) {
    EXPECT_EQ(v.hex, Sha1Hex(BytesOf(v.message), kWhole)) << v.message.substr(0, 60);
  }
}

// Lengths around the padding boundaries (55/56 fit or spill the length
// field, 63/64/65 straddle a block) and a multi-block message; each is fed
// whole, byte by byte and in uneven pieces that include empty ones.
TEST(Digests, AgreeWithOpensslOnRandomMessagesHoweverTheyAreFed) {
  const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000};
  const std::vector<std::vector<size_t>> kFeedings = {kWhole, {1}, {0, 7, 64, 0, 13, 200}};
  std::mt19937 random(20261212);
  for (size_t length : kLengths) {
    Bytes message(length);
    for (uint8_t& b : message) b = static_cast<uint8_t>(random());
    const std::string md5 = OpensslDigestHex("-md5", message);
    const std::string sha1 = OpensslDigestHex("-sha1", message);
    for (const auto& pieces : kFeedings) {
      EXPECT_EQ(md5, Md5Hex(message, pieces)) << "length " << length;
      EXPECT_EQ(sha1, Sha1Hex(message, pieces)) << "length " << length;
    }
  }
}

TEST(Md5, FinalLeavesAnAllZeroContextThatMustBeInitialisedAgain) {
  T_Qor_Md5Context context;
  Qor_Md5Init(&context);
  Qor_Md5Update(&context, reinterpret_cast<const uint8_t*>("secret"), 6);
  uint8_t digest[QOR_MD5_DIGEST_SIZE];
  Qor_Md5Final(digest, &context);
  T_Qor_Md5Context zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, memcmp(&zero, &context, sizeof context));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5Hex(BytesOf("abc"), kWhole));
}

// The bit count is two 32-bit words; the low word must carry into the high.
TEST(Md5, BitCountCarriesIntoTheHighWord) {
  T_Qor_Md5Context context;
  Qor_Md5Init(&context);
  context.auiCount[0] = 0xFFFFFFF8;  // as after 2^29 - 1 bytes
  const uint8_t byte = 0;
  Qor_Md5Update(&context, &byte, 1);
  EXPECT_EQ(0u, context.auiCount[0]);
  EXPECT_EQ(1u, context.auiCount[1]);
}

TEST(Sha1, TheBlockStepAloneHashesAPaddedBlock) {
  // "abc", the 0x80 marker and the bit count 24: one block, padded by hand.
  uint8_t block[QOR_DIGEST_BLOCK_SIZE] = {'a', 'b', 'c', 0x80};
  block[QOR_DIGEST_BLOCK_SIZE - 1] = 24;
  T_Qor_UInt32 chaining[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Qor_Sha1Block(chaining, block);
  const T_Qor_UInt32 expected[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
  EXPECT_EQ(0, memcmp(expected, chaining, sizeof expected));
}

TEST(Sha1, TakingTheResultTwicePadsOnceAndAnswersTheSameDigest) {
  T_Qor_Sha1Context context;
  Qor_Sha1Reset(&context);
  Qor_Sha1Input(&context, reinterpret_cast<const uint8_t*>("abc"), 3);
  ASSERT_EQ(1, Qor_Sha1Result(&context));
  ASSERT_EQ(1, Qor_Sha1Result(&context));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Sha1WordsHex(context));
}

TEST(Sha1, InputAfterTheResultCorruptsTheContextAndTheResultIsRefused) {
  T_Qor_Sha1Context context;
  Qor_Sha1Reset(&context);
  Qor_Sha1Input(&context, reinterpret_cast<const uint8_t*>("abc"), 3);
  ASSERT_EQ(1, Qor_Sha1Result(&context));
  Qor_Sha1Input(&context, nullptr, 0);  // nothing to add: no misuse
  EXPECT_EQ(0, context.iCorrupted);
  Qor_Sha1Input(&context, reinterpret_cast<const uint8_t*>("d"), 1);
  EXPECT_EQ(1, context.iCorrupted);
  EXPECT_EQ(0, Qor_Sha1Result(&context));
  Qor_Sha1Reset(&context);
  EXPECT_EQ(1, Qor_Sha1Result(&context));
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Sha1WordsHex(context));
}

TEST(Sha1, BitCountCarriesAndOverflowPastSixtyFourBitsCorrupts) {
  T_Qor_Sha1Context context;
  Qor_Sha1Reset(&context);
  context.auiLength[0] = 0xFFFFFFF8;
  const uint8_t byte = 0;
  Qor_Sha1Input(&context, &byte, 1);
  EXPECT_EQ(0u, context.auiLength[0]);
  EXPECT_EQ(1u, context.auiLength[1]);
  EXPECT_EQ(0, context.iCorrupted);

  context.auiLength[0] = 0xFFFFFFF0;
  context.auiLength[1] = 0xFFFFFFFF;  // one more byte fits...
  Qor_Sha1Input(&context, &byte, 1);
  EXPECT_EQ(0, context.iCorrupted);
  Qor_Sha1Input(&context, &byte, 1);  // ...and the next passes 2^64 - 1 bits
  EXPECT_EQ(1, context.iCorrupted);
  EXPECT_EQ(0, Qor_Sha1Result(&context));
}

}  // namespace
