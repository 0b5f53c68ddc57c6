// The RegProvider installed in the ServiceManager: the manager's
// registration wrappers reach it through the neighbour slots.
#include <gtest/gtest.h>

#include "registration_world.h"

namespace {

using registration_test::TakeList;

// Drives the manager's registration wrappers with a real provider behind them and checks the
// statuses and lists they return. The neighbour table starts as the fake one, and the provider
// fills in its entries before the world gets the table. The test then gives the manager a
// provider, plants a registration in that provider and asks again through the manager.
T_Qor_ServiceManagerNeighbours WithRegProvider() {
  T_Qor_ServiceManagerNeighbours neighbours = controller_test::FakeNeighbours();
  Qor_RegProviderFillNeighbours(&neighbours);
  return neighbours;
}

TEST(RegProviderInstall, ManagerWrappersAnswerWithTheProvider) {
  controller_test::World world("", WithRegProvider());
  ASSERT_EQ(world.createStatus, e_Qor_Status_Success);
  T_Qor_RegProvider hRegProvider = nullptr;
  ASSERT_EQ(Qor_RegProviderCreate(&hRegProvider), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ServiceManagerSetRegProvider(world.manager, hRegProvider), e_Qor_Status_Success);
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  // Nothing registered yet: the provider's own answer comes back.
  EXPECT_EQ(Qor_ServiceManagerGetRegPUIDList(world.manager, &phList, &count), 30u);
  T_Qor_Registration* p = nullptr;
  Qor_RegProviderCreateRegistration(&p, 0);
  Qor_StringCreateFromAscii("sip:alice@example.com", &p->hPuid);
  p->eState = e_Qor_RegState_Registered;
  // Pushed straight into the vector with no SIP exchange, so the identity and the state are set by
  // hand first.
  Qor_VectorAddItem(hRegProvider->hRegistrations, p);
  ASSERT_EQ(Qor_ServiceManagerGetRegPUIDList(world.manager, &phList, &count), 10u);
  EXPECT_EQ(TakeList(&phList, count), std::vector<std::string>{"sip:alice@example.com"});
  T_Qor_UInt16 id = 0;
  CoreText alice("sip:alice@example.com");
  EXPECT_EQ(Qor_ServiceManagerSubscribePUIDDeregistration(
                world.manager, alice, 0x10,
                [](T_Qor_UserData, T_Qor_HString, T_Qor_UInt32, T_Qor_Status) {}, nullptr, &id),
            10u);
  EXPECT_EQ(Qor_ServiceManagerUnsubscribePUIDDeregistration(world.manager, id), 10u);
  // Detached before it is destroyed, so the manager never holds a dead handle.
  Qor_ServiceManagerSetRegProvider(world.manager, nullptr);
  Qor_RegProviderDestroy(&hRegProvider);
}

}  // namespace
