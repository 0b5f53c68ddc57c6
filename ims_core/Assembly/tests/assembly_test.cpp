// The assembly fills the slots of the components that are built and keeps
// what the base record already had.
#include <gtest/gtest.h>

#include "qor_assembly.h"

namespace {

T_Qor_Status BaseValidate(T_Qor_HString) { return e_Qor_Status_Success; }

TEST(Assembly, FillsTheBuiltComponentsSlotsAndKeepsTheBase) {
  T_Qor_ServiceManagerNeighbours n{};
  n.pfnSipUriValidateString = BaseValidate;
  Qor_AssemblyFillNeighbours(&n);
  EXPECT_EQ(n.pfnSipUriValidateString, BaseValidate);
  EXPECT_NE(nullptr, n.pfnSipAdapterStart);
  EXPECT_NE(nullptr, n.pfnSipAdapterStop);
  EXPECT_NE(nullptr, n.pfnSipAdapterAddLine);
  EXPECT_NE(nullptr, n.pfnStunDiscoverAsync);
  EXPECT_NE(nullptr, n.pfnStartNatTraversal);
  EXPECT_NE(nullptr, n.pfnBearerManagerCreate);
  EXPECT_NE(nullptr, n.pfnSdpProviderCreate);
  EXPECT_NE(nullptr, n.pfnRtpAdapterStart);
  EXPECT_NE(nullptr, n.pfnRtpAdapterStop);
  EXPECT_NE(nullptr, n.pfnRegProviderCreate);
  EXPECT_NE(nullptr, n.pfnRegisterPUID);
  EXPECT_NE(nullptr, n.pfnDeregisterPUID);
  EXPECT_NE(nullptr, n.pfnGetPUIDExpires);
  EXPECT_NE(nullptr, n.pfnEventManagerCreate);
  EXPECT_NE(nullptr, n.pfnEventManagerDestroy);
  EXPECT_NE(nullptr, n.pfnSessionManagerCreate);
  EXPECT_NE(nullptr, n.pfnSessionManagerDestroy);
  EXPECT_NE(nullptr, n.pfnMSManagerCreate);
  EXPECT_NE(nullptr, n.pfnMSManagerDestroy);
  EXPECT_NE(nullptr, n.pfnMSManagerHasSessions);
  Qor_AssemblyFillNeighbours(nullptr);
}

}  // namespace
