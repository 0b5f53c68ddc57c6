// One compartment's compressor on its own, fed the feedback a state store
// would pass it: the headers and parameter blocks it writes, and when it
// leaves cold start.
#include <gtest/gtest.h>

#include "listener.h"
#include "sigcomp_test_support.h"
#include "vorn_sigcomp_compressor.h"
#include "vorn_sigcomp_data.h"

namespace {

using vorn::vorn_sigcomp_entity_compressor;

using Parent = Listener<vorn::vorn_sigcomp_message_user_compressed, vorn::kUserCompressed>;
using Store = Listener<vorn::vorn_message_base, 0>;

std::vector<std::pair<int, uint32_t>>& Events() {
  static std::vector<std::pair<int, uint32_t>> events;
  return events;
}
void RecordEvent(int code, uint32_t id) { Events().push_back({code, id}); }

const std::string kColdStartCode =
    HexOf(Bytes(vorn_bytecodes[kColdStartLzss].bytes, vorn_bytecodes[kColdStartLzss].bytes + 127));
const char kDictionaryId[] = "fbe507dfe5e6aa5af2abb914";

struct Fixture {
  explicit Fixture(int algorithm = 2)
      : driver(config),
        parent(std::make_shared<Parent>(driver)),
        store(std::make_shared<Store>(driver)) {
    config.decompression_memory_size = 32768;
    config.cycles_per_bit = 32;
    config.sigcomp_version = 2;
    compressor = std::make_shared<vorn_sigcomp_entity_compressor>(
        driver, *parent, *store, "7", 8192,
        std::vector<Bytes>{Hex("fbe507dfe5e6aa5af2abb914ceaa05f99ce61ba5")}, algorithm);
  }
  void requested(const Bytes& item, bool i_flag) {
    auto m = std::make_shared<vorn::vorn_sigcomp_message_requested_feedback>();
    m->item = item;
    m->i_bit = i_flag;
    store->send(m, *compressor);
    driver.run();
  }
  void returned(uint8_t parameters) {
    auto m = std::make_shared<vorn::vorn_sigcomp_message_returned_feedback>();
    m->parameters = parameters;
    m->version = 2;
    store->send(m, *compressor);
    driver.run();
  }
  std::string compress(const std::string& text) {
    auto m = std::make_shared<vorn::vorn_sigcomp_message_user_compression>();
    m->key = "7";
    m->data.assign(text.begin(), text.end());
    parent->send(m, *compressor);
    driver.run();
    return HexOf(parent->received.back().data);
  }
  vorn::Config config;
  vorn::Driver driver;
  std::shared_ptr<Parent> parent;
  std::shared_ptr<Store> store;
  std::shared_ptr<vorn_sigcomp_entity_compressor> compressor;
};

// The first message uploads the cold-start bytecode; its payload is the
// 512-byte window and the header block: a request for the one-byte item 0,
// then the returned parameters once the peer asked for feedback.
TEST(ColdStart, WritesTheHeadersAndParameterBlocksOfEachSituation) {
  struct Case {
    const char* situation;
    Bytes item;  // the peer's requested feedback, none when empty
    bool i_flag;
    std::string header, returned_parameters;
  } const cases[] = {
      {"first message", {}, false, "f807f1", "0000"},
      {"after feedback 0x05, I set", {0x05}, true, "fc0507f1", "00026b02"},
      {"after feedback 0x05, I clear",
       {0x05},
       false,
       "fc0507f1",
       "000f6b020c" + std::string(kDictionaryId)},
      {"after a long-form item", {0x82, 0xAB, 0xCD}, true, "fc82abcd07f1", "00026b02"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (!c.item.empty()) f.requested(c.item, c.i_flag);
    // Window 512, the request for item 0, the parameters, then "I" (0x49)
    // as a literal: a 0 bit and the byte, zero padded.
    const std::string expected =
        c.header + kColdStartCode + "0200" + "0003048100" + c.returned_parameters + "2480";
    EXPECT_EQ(expected, f.compress("I")) << c.situation;
    EXPECT_EQ("f807f1", f.compress("I").substr(0, 6)) << c.situation << ", the message after";
  }
}

// Returned parameters too small for LZSS (6144 bytes) keep cold start and
// say why; enough memory ends it.
TEST(ColdStart, EndsOnlyWhenThePeerHasRoomForTheAlgorithm) {
  struct Case {
    uint8_t parameters;
    int event;
    const char* code_len;  // of the next message's bytecode, and its destination
  } const cases[] = {
      {0x08, vorn_sigcomp_entity_compressor::memory_short, "07f1"},  // 2048 bytes: cold start
      {0x18, vorn_sigcomp_entity_compressor::compatible, "0651"},    // 8192: stateless LZSS
      {0x6B, vorn_sigcomp_entity_compressor::compatible, "0dd1"},    // and state memory: stateful
  };
  for (const Case& c : cases) {
    Fixture f;
    f.compressor->select_algorithm(2, RecordEvent);
    f.compress(std::string(2000, 'a'));
    Events().clear();
    f.returned(c.parameters);
    ASSERT_EQ(1u, Events().size());
    EXPECT_EQ(c.event, Events()[0].first);
    EXPECT_EQ(7u, Events()[0].second);
    const std::string next = f.compress("INVITE");
    EXPECT_EQ(c.code_len, next.substr(2, 4)) << int(c.parameters);
  }
}

TEST(SelectAlgorithm, RefusesAnUnknownNumberAndKeepsTheLastValidOneForAReset) {
  Fixture f(3);
  EXPECT_FALSE(f.compressor->select_algorithm(4, RecordEvent));
  EXPECT_EQ(vorn_sigcomp_entity_compressor::unknown_algorithm, Events().back().first);
  f.returned(0x6B);
  EXPECT_EQ("f81a94", f.compress("x").substr(0, 6));  // stateful DEFLATE: 425 bytes to 320
  f.compressor->reset();
  EXPECT_EQ("f807f1", f.compress("x").substr(0, 6));  // cold start again
  f.returned(0x6B);
  EXPECT_EQ("f81a94", f.compress("x").substr(0, 6));
}

}  // namespace
