// The compressor dispatcher on its own: compartments are served only for
// the proxy that created them, and a compartment can come back after it
// was removed.
#include <gtest/gtest.h>

#include "listener.h"
#include "sigcomp_test_support.h"
#include "vorn_sigcomp_compressor_dispatcher.h"

namespace {

using vorn::vorn_sigcomp_entity_compressor_dispatcher;

using Proxy = Listener<vorn::vorn_sigcomp_message_user_compressed, vorn::kUserCompressed>;

// Results stay in the order the proxy received them, and the list grows for the whole test, so
// early checks compare the full list and later ones read back().
std::vector<int> Statuses(const Proxy& proxy) {
  std::vector<int> statuses;
  for (const auto& result : proxy.received) statuses.push_back(result.status);
  return statuses;
}

TEST(vorn_sigcomp_entity_compressor_dispatcher,
     ServesACompartmentOnlyForItsOwnerAndAnswersTheRestAtOnce) {
  vorn::Config config;
  vorn::Driver driver(config);
  auto store = std::make_shared<vorn::vorn_sigcomp_entity_state_handler>(driver, nullptr);
  auto dispatcher = std::make_shared<vorn_sigcomp_entity_compressor_dispatcher>(driver, store);
  auto owner = std::make_shared<Proxy>(driver), other = std::make_shared<Proxy>(driver);
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::created,
            dispatcher->create_compartment("1", 2048, 2, *owner));
  // The key is taken whoever asks for it, so a second proxy gets exists, and the first stays the
  // owner, as the not_owner answer below shows.
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::exists,
            dispatcher->create_compartment("1", 2048, 2, *other));
  // Running the driver before returning delivers the request and its answer, so the checks that
  // follow find the result already recorded.
  const auto request = [&](vorn::vorn_entity_base& from, const std::string& key) {
    auto message = std::make_shared<vorn::vorn_sigcomp_message_user_compression>();
    message->key = key;
    message->data = {'x'};
    from.send(message, *dispatcher);
    driver.run();
  };
  request(*owner, "1");
  request(*other, "1");
  request(*owner, "2");
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_COMPRESSED,
                              vorn_sigcomp_entity_compressor_dispatcher::no_compartment}),
            Statuses(*owner));
  EXPECT_EQ((std::vector<int>{vorn_sigcomp_entity_compressor_dispatcher::not_owner}),
            Statuses(*other));
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::removed,
            dispatcher->remove_compartment("1"));
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::unknown,
            dispatcher->remove_compartment("1"));
  request(*owner, "1");
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::no_compartment, Statuses(*owner).back());
  // Ownership went with the removed compartment: the proxy that was refused before can now create
  // the same key and be served under it.
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::created,
            dispatcher->create_compartment("1", 2048, 2, *other));
  request(*other, "1");
  // This proxy's list still begins with the earlier not_owner, so the new answer is the last
  // entry.
  EXPECT_EQ(VORN_SIGCOMP_COMPRESSED, Statuses(*other).back());
}

}  // namespace
