// The state store on its own: the dictionary, lookup by partial
// identifier, memory accounting with eviction, sharing between
// compartments and the feedback it passes on.
#include <gtest/gtest.h>

#include "listener.h"
#include "sigcomp_test_support.h"
#include "vorn_sha1.h"
#include "vorn_sigcomp_state_handler.h"

namespace {

using vorn::vorn_sigcomp_entity_state_handler;

// Stands for a compartment's compressor.
using Sink = Listener<vorn::vorn_sigcomp_message_requested_feedback, vorn::kRequestedFeedback>;

// Drives the store by calling its handlers directly, with `sink` as the sender of each request.
// Create and Feedback change the store, Held asks it what is left, and what the store passes on
// ends up in sink->received.
class StateStore : public ::testing::Test {
 protected:
  StateStore()
      : driver(config),
        store(std::make_shared<vorn_sigcomp_entity_state_handler>(driver, nullptr)),
        sink(std::make_shared<Sink>(driver)) {}

  // Creates a state of `length` bytes of `fill` for the compartment.
  Bytes Create(const std::string& key, size_t length, uint8_t fill, uint16_t priority) {
    // The result says nothing about whether the store kept the state. It is the identifier worked
    // out here from the full value, so a state that the store cuts to fit is not found under it.
    vorn::vorn_sigcomp_message_state_creation_request creation;
    creation.key = key;
    creation.priority = priority;
    creation.minimum_access_length = 6;
    creation.value.assign(length, fill);
    store->handle(creation, *sink);
    return vorn::vorn_state_identifier(0, 0, 6, creation.value);
  }

  bool Held(const Bytes& id) const { return store->access_state(id, true, 0, 0).result == 0; }

  // The driver runs before this returns, so a test can look at sink->received straight away.
  void Feedback(const std::string& key, uint8_t s_bit) {
    vorn::vorn_sigcomp_message_requested_feedback feedback;
    feedback.key = key;
    feedback.s_bit = s_bit;
    store->handle(feedback, *sink);
    driver.run();
  }

  // Members are built in this order: the driver needs the config, and the store and the sink need
  // the driver.
  vorn::Config config;
  vorn::Driver driver;
  std::shared_ptr<vorn_sigcomp_entity_state_handler> store;
  std::shared_ptr<Sink> sink;
};

TEST_F(StateStore, TheDictionaryIsFoundByItsPrefixAndReadInRanges) {
  // With `true` the whole state comes back and the range is ignored, here a start of 4836 that
  // would otherwise be refused. With `false` the range must fit the 4836 bytes: 4830 + 6 just
  // does, 4830 + 7 does not, and a start of 4836 is refused even for 0 bytes.
  const Bytes prefix = Hex("fbe507dfe5e6");
  const vorn_sigcomp_entity_state_handler::Access whole =
      store->access_state(prefix, true, 4836, 9);
  ASSERT_EQ(vorn_sigcomp_entity_state_handler::found, whole.result);
  EXPECT_EQ(4836u, whole.value.size());
  EXPECT_EQ("0b0446040ce1", HexOf(store->access_state(prefix, false, 4830, 6).value));
  EXPECT_EQ(vorn_sigcomp_entity_state_handler::out_of_range,
            store->access_state(prefix, false, 4836, 0).result);
  EXPECT_EQ(vorn_sigcomp_entity_state_handler::out_of_range,
            store->access_state(prefix, false, 4830, 7).result);
  EXPECT_EQ(vorn_sigcomp_entity_state_handler::too_short,
            store->access_state(Hex("fbe507dfe5"), true, 0, 0).result);
  EXPECT_EQ(vorn_sigcomp_entity_state_handler::not_found,
            store->access_state(Hex("fbe507dfe5e7"), true, 0, 0).result);
  EXPECT_EQ(1u, store->local_state_ids().size());
  EXPECT_EQ("fbe507dfe5e6aa5af2abb914ceaa05f99ce61ba5", HexOf(store->local_state_ids()[0]));
}

TEST_F(StateStore, EvictsTheEarliestOfTheLowestPriorities) {
  store->register_compartment("1", 8192, sink);
  // A state costs its length plus 64 bytes, so two of 4000 take 8128 of the 8192. The declarators
  // run left to right, which makes `first` the older of two equal priorities and thus the one that
  // goes when `third` needs room.
  const Bytes first = Create("1", 4000, 1, 3), second = Create("1", 4000, 2, 3);
  const Bytes third = Create("1", 4000, 3, 5);
  EXPECT_FALSE(Held(first));
  EXPECT_TRUE(Held(second));
  EXPECT_TRUE(Held(third));
  const Bytes empty = Create("1", 0, 0, 1);  // costs the 64 bytes still free
  EXPECT_TRUE(Held(second));
  EXPECT_TRUE(Held(empty));
}

TEST_F(StateStore, ChargesAStateOncePerCompartmentAndFreesItWithItsLastHolder) {
  store->register_compartment("1", 8192, sink);
  store->register_compartment("2", 8192, sink);
  const Bytes shared = Create("1", 4000, 7, 1);
  // The same content gives the same identifier, so this repeat must not be charged again: 3 * 4064
  // = 12192 would not fit into 8192.
  Create("1", 4000, 7, 1);
  const Bytes other = Create("1", 4000, 8, 1);  // fits only if `shared` was charged once
  EXPECT_TRUE(Held(shared));
  EXPECT_TRUE(Held(other));
  Create("2", 4000, 7, 1);
  // Compartment 2 still holds `shared`, so only `other` goes with compartment 1.
  EXPECT_EQ(0, store->forget_compartment("1"));
  EXPECT_TRUE(Held(shared));
  EXPECT_FALSE(Held(other));
  store->forget_compartment("2");
  EXPECT_FALSE(Held(shared));
  EXPECT_EQ(vorn_sigcomp_entity_state_handler::unknown_compartment, store->forget_compartment("2"));
}

TEST_F(StateStore, OversizeStatesAreCutAndTinyStateMemoryKeepsNone) {
  store->register_compartment("1", 2048, sink);
  store->register_compartment("2", 63, sink);
  Create("1", 3000, 1, 1);
  // 2048 less the 64 bytes of overhead leaves 1984 bytes, and the identifier is that of the cut
  // value.
  EXPECT_TRUE(Held(vorn::vorn_state_identifier(0, 0, 6, Bytes(1984, 1))));
  Create("2", 0, 2, 1);
  // The two are the dictionary and the cut state; 63 bytes cannot pay even for an empty state.
  EXPECT_EQ(2u, store->state_count());
}

TEST_F(StateStore, StateNotNeededDropsTheStatesUntilThePeerWantsThemAgain) {
  store->register_compartment("1", 8192, sink);
  const Bytes id = Create("1", 100, 1, 1);
  Feedback("1", 1);
  EXPECT_FALSE(Held(id));
  // While the peer's last feedback has the bit set, new states are refused as well, not only the
  // old ones dropped.
  Create("1", 100, 1, 1);
  EXPECT_FALSE(Held(id));
  Feedback("1", 0);
  Create("1", 100, 1, 1);
  EXPECT_TRUE(Held(id));
  // One message for each of the two feedbacks. Both compartments share this sink, so the count
  // staying at 2 further down shows that compartment 2 passed nothing on.
  ASSERT_EQ(2u, sink->received.size());
  EXPECT_EQ(3 << 8, sink->received[1].parameters);  // 8192 bytes of state memory
  ASSERT_EQ(1u, sink->received[1].state_ids.size());
  EXPECT_EQ(store->local_state_ids()[0], sink->received[1].state_ids[0]);
  store->register_compartment("2", 10000, sink);  // no code for this size: nothing passed on
  Feedback("2", 0);
  EXPECT_EQ(2u, sink->received.size());
}

}  // namespace
