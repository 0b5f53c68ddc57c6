// The bearer computations on the SDP provider's own session context: an
// offered AMR audio line (with telephone-event) needs a conversational
// profile from its AS value; in an answer, the lines we refuse need
// nothing, whatever kind and transport the offer gave them.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "qor_avm_codec_set.h"
#include "qor_bearer_selection.h"
#include "qor_sdp_provider.h"

namespace {

// A provider over the codecs and one context on loopback, whose SDP the
// bearer computations read while the case runs.
class BearerSdp : public ::testing::Test {
 protected:
  void Open(const char* pCodecs) {
    ASSERT_EQ(Qor_AvmManagerCreateFromText(pCodecs, &hAvm), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SdpProvider_Create(hAvm, nullptr, &hProvider), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SdpProvider_CreateContext(&hContext, hProvider), e_Qor_Status_Success);
    CoreText loopback("127.0.0.1");
    Qor_SdpProvider_SetLocalAddress(hContext, loopback, 1);
    Qor_QosUseSdpProvider();
  }
  void TearDown() override {
    Qor_QosSetSdpQueries(nullptr);
    Qor_SdpProvider_DestroyContext(&hContext);
    Qor_SdpProvider_Destroy(&hProvider);
    Qor_AvmManagerDestroy(&hAvm);
  }

  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_SdpProvider hProvider = nullptr;
  T_Qor_SdpContext hContext = nullptr;
};

TEST_F(BearerSdp, AnOfferedAudioLineNeedsAConversationalProfile) {
  Open("AMR;");
  Qor_SdpProvider_InitLocalSession(hContext);
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_UInt32 as = 0;
  ASSERT_EQ(Qor_SdpProvider_GetMediaBandwidth(hContext, index, 1, &as), e_Qor_Status_Success);
  ASSERT_GT(as, 0u);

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
}

TEST_F(BearerSdp, LinesOurAnswerRefusesNeedNothing) {
  Open("PCMA;");
  Qor_SdpProvider_SetAnswerer(hContext, 1);
  // A phone's "best effort" SRTP beside its plain audio, video with
  // feedback, and a fax line: only the plain audio is answered.
  const std::string offer =
      "v=0\r\no=carol 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
      "m=audio 49170 RTP/SAVP 8\r\na=rtpmap:8 PCMA/8000\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
      "m=audio 49172 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"
      "m=video 49174 RTP/AVPF 96\r\na=rtpmap:96 H264/90000\r\n"
      "m=image 49176 udptl t38\r\n";
  T_Qor_Bool mismatch = 0;
  ASSERT_EQ(Qor_SdpProvider_SetRemoteSdp(hContext, static_cast<T_Qor_UInt16>(offer.size()),
                                         offer.data(), &mismatch),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_SdpProvider_Negotiate(hContext), e_Qor_Status_Success);

  for (T_Qor_UInt8 index : {0, 2, 3}) {
    T_Qor_QosMedia media = {};
    media.ucMediaIndex = index;
    EXPECT_EQ(Qor_QosComputeMedia(hContext, &media, true), e_Qor_Status_Success) << int{index};
    EXPECT_EQ(media.Profile.eTrafficClass, e_Qor_QosClassNone) << int{index};
    EXPECT_EQ(media.Limit.eTrafficClass, e_Qor_QosClassNone) << int{index};
  }
  T_Qor_QosMedia plain = {};
  plain.ucMediaIndex = 1;
  ASSERT_EQ(Qor_QosComputeMedia(hContext, &plain, true), e_Qor_Status_Success);
  EXPECT_EQ(plain.Profile.eTrafficClass, e_Qor_QosClassConversational);
}

}  // namespace
