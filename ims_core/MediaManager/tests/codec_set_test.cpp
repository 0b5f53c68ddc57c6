// The codec set: which codecs a configured list keeps, in which order, and
// what the queries answer.
#include <gtest/gtest.h>

#include <vector>

#include "config_world.h"
#include "qor_avm_media_private.h"

namespace {

// Checks the codec set at two levels: the records made straight from a configured text, and the
// answers a manager gives from the set it holds. TypesOf reduces the first to a list of type
// numbers and PreferredTypes does the same for the second, so order and content can be compared in
// one step. The later tests follow a manager through its life: created from defaults, from a
// configuration or from a fixed text, then reloaded. A changed configuration reaches the manager
// only through that reload.
std::vector<int> TypesOf(const char* pConfigured) {
  std::vector<int> types;
  for (const T_Qor_AvmCodecParams& p : Qor_AvmCodecSetOrder(pConfigured))
    types.push_back(p.ucCodecType);
  return types;
}

// The set's types in preference order, as the SDP provider reads them.
std::vector<int> PreferredTypes(T_Qor_AvmManager hAvm) {
  // The types call is given no array length, so the count has to be asked first to size the
  // vector.
  T_Qor_UInt32 count = 0;
  Qor_AvmGetPreferredCodecCount(hAvm, &count);
  std::vector<T_Qor_UInt8> types(count);
  Qor_AvmGetPreferredCodecTypes(hAvm, types.data());
  return std::vector<int>(types.begin(), types.end());
}

// In ascending order, without 13. This is the answer when the text is null or its last name lacks
// the closing semicolon.
const std::vector<int> kEveryRunningCodec = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15};

struct OrderCase {
  const char* configured;
  std::vector<int> types;
};

// One name can place several types: AMR-WB, AMR and PCMU give 5, 6, then 3, 4, then 1. Repeated
// names count once, and unknown names and telephone-event add nothing. A text with only an unknown
// name gives an empty set, not the full one, while a missing final semicolon discards even the
// names properly closed before it.
TEST(CodecSet, ConfiguredNamesPlaceTheirCodecsInOrder) {
  const OrderCase cases[] = {
      {"AMR;", {3, 4}},
      {"AMR-WB;AMR;PCMU;", {5, 6, 3, 4, 1}},
      {"speex;", {9, 8, 7}},
      {"PCMU;PCMU;", {1}},
      {"AMR;telephone-event;", {3, 4}},
      {"telephone-event;PCMA;", {2}},
      {"Opus;PCMA;", {2}},
      {"Opus;", {}},
      {";;GSM;;", {11}},
      {"G722;ILBC;SILK;ISAC;", {10, 12, 15, 14}},
      {"PCMU", kEveryRunningCodec},
      {"", kEveryRunningCodec},
      {"PCMU;PCMA", kEveryRunningCodec},
      {nullptr, kEveryRunningCodec},
  };
  for (const OrderCase& c : cases)
    EXPECT_EQ(TypesOf(c.configured), c.types) << (c.configured ? c.configured : "<null>");
}

TEST(CodecSet, RecordsCarryTheCodecManagersValues) {
  const auto set = Qor_AvmCodecSetOrder("AMR;PCMU;G722;");
  // AMR takes two records, so PCMU is at index 2 and G722 at 3.
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0].usModeSet, 0x01FE);
  EXPECT_EQ(set[0].ucModeChangePeriod, 2);
  EXPECT_EQ(set[0].ucModeChangeNeighbor, 1);
  // The two AMR records, types 3 and 4, are told apart by this field: 0 for the first, 1 for the
  // second.
  EXPECT_EQ(set[0].ucOctetAlign, 0);
  EXPECT_EQ(set[1].ucOctetAlign, 1);
  EXPECT_EQ(set[1].usMaxPtime, 240);
  EXPECT_EQ(set[2].uiMaxBitRate, 64000u);
  EXPECT_EQ(set[2].usMaxPtime, 200);
  EXPECT_EQ(set[3].usClockRate, 16000);
  EXPECT_EQ(set[3].uiMaxBitRate, 48000u);
}

TEST(CodecSet, ManagerQueriesAnswerFromTheDefaultList) {
  T_Qor_AvmManager hAvm = nullptr;
  // Without a provider the manager falls back to its default list, which holds the same types as a
  // configured AMR.
  ASSERT_EQ(Qor_AvmManagerCreate(nullptr, &hAvm), e_Qor_Status_Success);
  T_Qor_UInt32 count = 0;
  EXPECT_EQ(Qor_AvmGetPreferredCodecCount(hAvm, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 2u);
  T_Qor_UInt8 types[2] = {};
  EXPECT_EQ(Qor_AvmGetPreferredCodecTypes(hAvm, types), e_Qor_Status_Success);
  EXPECT_EQ(types[0], 3);
  EXPECT_EQ(types[1], 4);

  // The record must start zeroed, because the query looks at the type already in it before filling
  // it in.
  T_Qor_AvmCodecParams p{};
  EXPECT_EQ(Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_Pcmu, &p), e_Qor_Status_NotSupported);
  // The failed query left the type at 0, so the same record can be used for the next one.
  EXPECT_EQ(p.ucCodecType, 0);
  // Telephone-event can be queried although the preferred count of 2 does not include it; its
  // record is marked as not enabled.
  EXPECT_EQ(Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_TelephoneEvent, &p), e_Qor_Status_Success);
  EXPECT_EQ(p.ucEnabled, 0);
  EXPECT_EQ(p.uiMaxBitRate, 300u);
  EXPECT_EQ(p.usPtime, 10);
  EXPECT_EQ(p.ucTelephoneEvents, 31);
  // A record that already holds a type is left alone and answers 10.
  EXPECT_EQ(Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_Pcmu, &p), e_Qor_Status_Success);
  EXPECT_EQ(p.ucCodecType, e_Qor_AudioCodec_TelephoneEvent);

  EXPECT_EQ(Qor_AvmGetPreferredVideoCodecCount(hAvm, &count), e_Qor_Status_Success);
  // The count still held 2 from the audio query, so 0 shows that the call wrote it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Qor_AvmGetVideoCodecParams(hAvm, 4, nullptr), e_Qor_Status_NotSupported);
  EXPECT_EQ(Qor_AvmGetCodecCount(nullptr, &count), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_AvmGetCodecCount(hAvm, nullptr), e_Qor_Status_Success);
  Qor_AvmManagerDestroy(&hAvm);
  EXPECT_EQ(hAvm, nullptr);
}

// A list saved after the start is the one the set holds once reloaded;
// while a media lives, the set it reads stays as it was.
TEST(CodecSet, AReloadTakesTheSavedListUnlessAMediaLives) {
  config_test::World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_AudioCodecs, "PCMA;"), e_Qor_Status_Success);
  T_Qor_AvmManager hAvm = nullptr;
  ASSERT_EQ(Qor_AvmManagerCreate(world.provider, &hAvm), e_Qor_Status_Success);
  EXPECT_EQ(PreferredTypes(hAvm), (std::vector<int>{2}));

  ASSERT_EQ(world.Set(e_Qor_Configuration_AudioCodecs, "G722;AMR-WB;PCMU;"), e_Qor_Status_Success);
  // Saving alone changes nothing: the manager keeps the list it read when it was created.
  EXPECT_EQ(PreferredTypes(hAvm), (std::vector<int>{2}));
  ASSERT_EQ(Qor_AvmManagerReloadCodecs(hAvm), e_Qor_Status_Success);
  EXPECT_EQ(PreferredTypes(hAvm), (std::vector<int>{10, 5, 6, 1}));
  T_Qor_AvmCodecParams p{};
  EXPECT_EQ(Qor_AvmGetCodecParams(hAvm, e_Qor_AudioCodec_AmrWb, &p), e_Qor_Status_Success);
  // AMR-WB was not in the first list, so finding its record shows that the reload replaced the
  // records along with the order.
  EXPECT_EQ(p.usModeSet, 0x03FE);

  ASSERT_EQ(world.Set(e_Qor_Configuration_AudioCodecs, "GSM;"), e_Qor_Status_Success);
  // The counter is set by hand to stand in for a real call, and must return to 0 before the next
  // reload can succeed.
  hAvm->m_uiLiveMedia = 1;  // a call's media not yet freed
  EXPECT_EQ(Qor_AvmManagerReloadCodecs(hAvm), e_Qor_Status_IllegalState);
  EXPECT_EQ(PreferredTypes(hAvm), (std::vector<int>{10, 5, 6, 1}));
  hAvm->m_uiLiveMedia = 0;
  // The refused reload did not lose the saved list: GSM is taken up now without being set again.
  EXPECT_EQ(Qor_AvmManagerReloadCodecs(hAvm), e_Qor_Status_Success);
  EXPECT_EQ(PreferredTypes(hAvm), (std::vector<int>{11}));
  Qor_AvmManagerDestroy(&hAvm);

  T_Qor_AvmManager hFixed = nullptr;  // made from a text: nothing to read again
  ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;", &hFixed), e_Qor_Status_Success);
  // With no configuration behind it, a reload still answers success and keeps the set.
  EXPECT_EQ(Qor_AvmManagerReloadCodecs(hFixed), e_Qor_Status_Success);
  EXPECT_EQ(PreferredTypes(hFixed), (std::vector<int>{1}));
  Qor_AvmManagerDestroy(&hFixed);
  EXPECT_EQ(Qor_AvmManagerReloadCodecs(nullptr), e_Qor_Status_InvalidHandle);
}

}  // namespace
