// The compressor dispatcher on its own: compartments are served only for
// the proxy that created them, and a compartment can come back after it
// was removed.
#include <gtest/gtest.h>

#include "sigcomp_test_support.h"
#include "vorn_sigcomp_compressor_dispatcher.h"

namespace {

using vorn::CompressorDispatcher;

// Stands for a proxy compressor and keeps the statuses it is sent.
class Proxy : public vorn::Entity {
 public:
  explicit Proxy(vorn::Driver& driver) : Entity(driver, nullptr) {}
  void handle(const vorn::Message& message, vorn::Entity&) override {
    if (message.type == vorn::kUserCompressed) {
      statuses.push_back(static_cast<const vorn::UserCompressed&>(message).status);
    }
  }
  std::vector<int> statuses;
};

TEST(CompressorDispatcher, ServesACompartmentOnlyForItsOwnerAndAnswersTheRestAtOnce) {
  vorn::Config config;
  vorn::Driver driver(config);
  auto store = std::make_shared<vorn::StateHandler>(driver, nullptr);
  auto dispatcher = std::make_shared<CompressorDispatcher>(driver, store);
  auto owner = std::make_shared<Proxy>(driver), other = std::make_shared<Proxy>(driver);
  EXPECT_EQ(CompressorDispatcher::created, dispatcher->create_compartment("1", 2048, 2, *owner));
  EXPECT_EQ(CompressorDispatcher::exists, dispatcher->create_compartment("1", 2048, 2, *other));
  const auto request = [&](vorn::Entity& from, const std::string& key) {
    auto message = std::make_shared<vorn::UserCompression>();
    message->key = key;
    from.send(message, *dispatcher);
    driver.run();
  };
  request(*owner, "1");
  request(*other, "1");
  request(*owner, "2");
  EXPECT_EQ((std::vector<int>{vorn::StandInCompressor::kCompressUnavailable,
                              CompressorDispatcher::no_compartment}),
            owner->statuses);
  EXPECT_EQ((std::vector<int>{CompressorDispatcher::not_owner}), other->statuses);
  EXPECT_EQ(CompressorDispatcher::removed, dispatcher->remove_compartment("1"));
  EXPECT_EQ(CompressorDispatcher::unknown, dispatcher->remove_compartment("1"));
  request(*owner, "1");
  EXPECT_EQ(CompressorDispatcher::no_compartment, owner->statuses.back());
  EXPECT_EQ(CompressorDispatcher::created, dispatcher->create_compartment("1", 2048, 2, *other));
  request(*other, "1");
  EXPECT_EQ(vorn::StandInCompressor::kCompressUnavailable, other->statuses.back());
}

}  // namespace
