// The bearer computations on the SDP provider's own session context: an
// offered AMR audio line (with telephone-event) needs a conversational
// profile from its AS value.
#include <gtest/gtest.h>

#include "core_text.h"
#include "qor_avm_codec_set.h"
#include "qor_bearer_selection.h"
#include "qor_sdp_provider.h"

namespace {

TEST(BearerSdp, AnOfferedAudioLineNeedsAConversationalProfile) {
  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_SdpProvider hProvider = nullptr;
  T_Qor_SdpContext hContext = nullptr;
  ASSERT_EQ(Qor_AvmManagerCreateFromText("AMR;", &hAvm), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SdpProvider_Create(hAvm, nullptr, &hProvider), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SdpProvider_CreateContext(&hContext, hProvider), e_Qor_Status_Success);
  CoreText loopback("127.0.0.1");
  Qor_SdpProvider_SetLocalAddress(hContext, loopback, 1);
  Qor_SdpProvider_InitLocalSession(hContext);
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_UInt32 as = 0;
  ASSERT_EQ(Qor_SdpProvider_GetMediaBandwidth(hContext, index, 1, &as), e_Qor_Status_Success);
  ASSERT_GT(as, 0u);

  Qor_QosUseSdpProvider();
  T_Qor_QosMedia media = {};
  media.ucMediaIndex = index;
  ASSERT_EQ(Qor_QosComputeMedia(hContext, &media, false), e_Qor_Status_Success);
  const T_Qor_UInt32 rate = as + (2 * as) * 25 / 1000;
  EXPECT_EQ(media.Profile.eTrafficClass, e_Qor_QosClassConversational);
  EXPECT_EQ(media.Profile.uiMaxBitRateDl, rate);
  EXPECT_EQ(media.Profile.uiGuaranteedBitRateUl, rate);
  ASSERT_EQ(media.flowIds.size(), 2u);  // RTP/AVP: the RTCP flow too
  // Without a remote SDP the packet filter goes with an empty address.
  Qor_QosRequestRecord request;
  EXPECT_EQ(request.FillFromMedia(hContext, media, nullptr), e_Qor_Status_Success);
  Qor_QosSetSdpQueries(nullptr);

  Qor_SdpProvider_DestroyContext(&hContext);
  Qor_SdpProvider_Destroy(&hProvider);
  Qor_AvmManagerDestroy(&hAvm);
}

}  // namespace
