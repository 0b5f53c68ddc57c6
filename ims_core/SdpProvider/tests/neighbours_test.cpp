// The controller's neighbour slots start the media manager and the SDP
// provider on one configuration and free both.
#include <gtest/gtest.h>

#include "qor_avm_media.h"
#include "qor_sdp_provider_neighbours.h"
#include "sdp_provider_world.h"

namespace {

TEST(Neighbours, SlotsCreateTheCodecSetAndTheProviderOverIt) {
  T_Qor_ServiceManagerNeighbours n{};
  Qor_SdpProvider_FillNeighbours(&n);
  T_Qor_ComponentHandle hAvm = nullptr, hSdp = nullptr;
  ASSERT_EQ(n.pfnAvmManagerCreate(nullptr, &hAvm), e_Qor_Status_Success);
  // The media engine context comes with the manager.
  EXPECT_NE(Qor_AvmManagerGetEngine(static_cast<T_Qor_AvmManager>(hAvm)), nullptr);
  ASSERT_EQ(n.pfnSdpProviderCreate(hAvm, nullptr, &hSdp), e_Qor_Status_Success);
  T_Qor_SdpContext hContext = nullptr;
  ASSERT_EQ(Qor_SdpProvider_CreateContext(&hContext, static_cast<T_Qor_SdpProvider>(hSdp)),
            e_Qor_Status_Success);
  CoreText loopback("127.0.0.1");
  Qor_SdpProvider_SetLocalAddress(hContext, loopback, 1);
  T_Qor_UInt8 index = 255;
  EXPECT_EQ(Qor_SdpProvider_AddDefaultMedia(hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_UInt8 pt = 0, type = 0;
  T_Qor_AvmCodecParams p{};
  EXPECT_EQ(Qor_SdpProvider_GetAudioFormat(hContext, 0, 0, &pt, &type, &p), e_Qor_Status_Success);
  EXPECT_EQ(type, e_Qor_AudioCodec_Amr);  // the default configuration: "AMR;"
  EXPECT_EQ(pt, 97);
  Qor_SdpProvider_DestroyContext(&hContext);
  n.pfnSdpProviderDestroy(&hSdp);
  n.pfnAvmManagerDestroy(&hAvm);
  EXPECT_EQ(hSdp, nullptr);
  EXPECT_EQ(hAvm, nullptr);
}

}  // namespace
