// Codec-rate adaptation: the AMR mode chosen for a loss average, the
// fixed-rate fallback through the configured list, and how many ticks of
// high loss it takes.
#include <gtest/gtest.h>

#include "qor_avm_media_private.h"

namespace {

struct ModeCase {
  T_Qor_UInt8 codec;
  T_Qor_UInt16 current, modeSet;
  T_Qor_UInt8 loss;
  T_Qor_UInt16 chosen;
};

TEST(RateAdaptation, AmrStepsDownToTheModeTheLossLeavesRoomFor) {
  const ModeCase cases[] = {
      {3, 256, 0x1FE, 64, 128},   // 12200, target 9102: mode 6 (10200)
      {3, 256, 0x1FE, 128, 16},   // target 6052: mode 3 (6700)
      {4, 256, 0x1FE, 255, 2},    // nothing left: mode 0
      {5, 512, 0x3FE, 26, 8},     // AMR-WB 23850, target 10667: mode 2 (12650)
      {3, 256, 0x1FE, 0, 256},    // no loss: the top mode stays
      {3, 256, 0x0C0, 64, 128},   // only modes 5 and 6 allowed: 6
      {3, 256, 0x180, 128, 128},  // only 6 and 7: the lower, not the top
      {3, 3, 0x1FE, 64, 0},       // a bit of no mode
  };
  for (const ModeCase& k : cases)
    EXPECT_EQ(Qor_AvmAmrModeForLoss(k.codec, k.current, k.modeSet, k.loss), k.chosen)
        << int(k.codec) << " loss " << int(k.loss);
}

TEST(RateAdaptation, AFixedRateCodecFallsBackThroughTheConfiguredList) {
  T_Qor_AvmManager hAvm = nullptr;
  ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;PCMA;GSM;", &hAvm), 10u);
  const T_Qor_UInt32 target = ((255u - 51u) * 64000u) >> 8;  // 51000
  EXPECT_EQ(Qor_AvmFindFallbackCodec(hAvm, 1, target), 11);  // GSM at 13000
  EXPECT_EQ(Qor_AvmFindFallbackCodec(hAvm, 1, 12000), 1);    // GSM too fast: PCMU stays
  EXPECT_EQ(Qor_AvmFindFallbackCodec(hAvm, 11, 64000), 2);   // from GSM: PCMA, the last other
  Qor_AvmManagerDestroy(&hAvm);
}

TEST(RateAdaptation, FourTicksOfHighLossActAndTheCountersStartOver) {
  T_Qor_AvmManager hAvm = nullptr;
  ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;PCMA;GSM;", &hAvm), 10u);
  static int changedTo;
  changedTo = 0;
  for (T_Qor_UInt8 loss : {25, 26}) {
    T_Qor_AvmMediaRecord m{};
    m.hAvm = hAvm;
    m.m_MediaState = e_Qor_AvmMediaStateActive;
    m.ucTxCount = 1;
    m.tx[0].params.ucCodecType = 1;
    m.tx[0].params.uiMinBitRate = m.tx[0].params.uiMaxBitRate = 64000;
    m.ucHighLossThreshold = 25;
    m.ucHighLossLimit = 3;
    m.fnCodecChange = [](void*, T_Qor_UInt32, T_Qor_UInt8 type) { changedTo = type; };
    for (int tick = 1; tick <= 4; ++tick) {
      m.ucLossAvg = loss;
      Qor_AvmRateAdaptationTick(&m);
      const bool acts = loss == 26 && tick == 4;
      EXPECT_EQ(changedTo, acts ? 11 : 0) << "loss " << int(loss) << " tick " << tick;
      if (acts) {
        EXPECT_EQ(m.ucHighLossCount, 0);  // GSM is not negotiated: renegotiation asked
      }
    }
  }
  // A report from a new source starts the average afresh.
  T_Qor_AvmMediaRecord m{};
  m.m_MediaState = e_Qor_AvmMediaStateActive;
  m.ucLossAvg = 80;
  T_Qor_RtcpReportBlock block{};
  block.uiSsrc = 7;
  block.uiFractionLost = 100;
  m.hAdaptTimer = reinterpret_cast<T_Qor_Timer>(1);  // already running
  EXPECT_EQ(Qor_AvmOnRtcpLossReport(&block, &m), 10u);
  EXPECT_EQ(m.ucLossAvg, 0);
  EXPECT_EQ(Qor_AvmOnRtcpLossReport(&block, &m), 10u);
  EXPECT_EQ(m.ucLossAvg, 50);  // (100 + 0 + 1) / 2
  Qor_AvmManagerDestroy(&hAvm);
}

}  // namespace
