// A test of line 0 against kamailio: the veth link and the registrar made
// for each test (skipped without a network namespace or kamailio), and the
// world the test starts on them, destroyed before them.
#ifndef KAMAILIO_LINE_FIXTURE_H
#define KAMAILIO_LINE_FIXTURE_H

#include <gtest/gtest.h>

#include "kamailio_line_world.h"

namespace kamailio_line {

class KamailioLineFixture : public testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) {
      GTEST_SKIP() << "no network namespace here (" << NetworkRefusal() << ")";
    }
    if (!PeersInstalled()) GTEST_SKIP() << "kamailio is not installed";
    link_ = std::make_unique<Link>();
    ASSERT_TRUE(link_->Ok());
    registrar_ = std::make_unique<Registrar>(role_);
    ASSERT_TRUE(registrar_->Listening());
  }
  void TearDown() override {
    if (world_ != nullptr && world_->manager != nullptr) {
      EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    }
    world_.reset();
    registrar_.reset();
    link_.reset();
  }

  RegistrarRole role_;  // kamailio as the line's reg event server too, short bindings
  std::unique_ptr<Link> link_;
  std::unique_ptr<Registrar> registrar_;
  std::unique_ptr<World> world_;
  T_Qor_ServiceManager h = nullptr;
};

}  // namespace kamailio_line

#endif
