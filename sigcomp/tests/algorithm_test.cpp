// The algorithms' payloads for small inputs whose tokens can be worked out
// by hand, and the bytecode variant each picks for a peer's state memory.
#include <gtest/gtest.h>

#include "sigcomp_test_support.h"
#include "vorn_sigcomp_algorithm.h"

namespace {

TEST(Algorithm, CodesSmallInputsAsWorkedOutByHand) {
  struct Case {
    int algorithm;
    const char* input;
    const char* payload;
  } const cases[] = {
      // LZSS: window 4096, no parameters; a literal is 0 + byte, a match
      // 1 + 12-bit distance + 4-bit length - 3. Equal lengths go to the
      // nearest: the second match is distance 3, not 6.
      {2, "abcabcabc",
       "1000"
       "0000"
       "30988c7003080180"},
      // A match never overlaps what it produces: four literals.
      {2, "aaaa",
       "1000"
       "0000"
       "30984c2610"},
      {2, "ab",
       "1000"
       "0000"
       "309880"},
      // Cold start: window 512 and, as a compartment's own algorithm, an
      // empty feedback request before its parameters.
      {0, "abcabcabc",
       "0200"
       "0000"
       "0000"
       "30988c7003080180"},
      // DEFLATE: 145 is the 9-bit code 401; the last byte holds one bit, so
      // its lowest bit is set.
      {3, "\x91",
       "1000"
       "0000"
       "2681"},
      // LZW: memory 16384 for an unknown peer, 1024 codes, 4096-byte area;
      // a, b, then 256 (ab) twice.
      {1, "ababab",
       "4000"
       "0400"
       "1000"
       "0000"
       "1846240100"},
  };
  for (const Case& c : cases) {
    auto algorithm = vorn::vorn_make_algorithm(c.algorithm);
    const std::string text = c.input;
    Bytes out;
    algorithm->compress(Bytes(text.begin(), text.end()), out);
    EXPECT_EQ(c.payload, HexOf(out)) << c.algorithm << " " << c.input;
  }
}

TEST(Algorithm, ChoosesTheStatefulBytecodeForEnoughPeerStateMemory) {
  struct Case {
    uint8_t state_memory_code;
    size_t lzss, deflate, lzw, cold_start;
  } const cases[] = {
      {0, 101, 300, 210, 127}, {1, 101, 300, 210, 127},
      {2, 221, 425, 210, 127},  // 4096 bytes: LZW needs 8192
      {3, 221, 425, 352, 127}, {1, 101, 300, 210, 127},
  };
  std::unique_ptr<vorn::vorn_sigcomp_algorithm_base> algorithms[] = {
      vorn::vorn_make_algorithm(2), vorn::vorn_make_algorithm(3), vorn::vorn_make_algorithm(1),
      vorn::vorn_make_algorithm(0)};
  for (const Case& c : cases) {
    for (auto& algorithm : algorithms) {
      algorithm->update_peer(static_cast<uint8_t>(0x28 | c.state_memory_code), {}, {});
    }
    EXPECT_EQ(c.lzss, algorithms[0]->bytecode().size()) << int(c.state_memory_code);
    EXPECT_EQ(c.deflate, algorithms[1]->bytecode().size()) << int(c.state_memory_code);
    EXPECT_EQ(c.lzw, algorithms[2]->bytecode().size()) << int(c.state_memory_code);
    EXPECT_EQ(c.cold_start, algorithms[3]->bytecode().size()) << int(c.state_memory_code);
  }
}

}  // namespace
