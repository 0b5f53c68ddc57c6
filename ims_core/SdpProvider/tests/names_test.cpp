// Names of media kinds and transports both ways, duplicate-format tests,
// the removal of a local format, and what the saved remote SDP tells: a
// media's kind and its talk-burst values.
#include <gtest/gtest.h>

#include "core_text.h"
#include "qor_sdp_provider_private.h"
#include "sdp_provider_world.h"

namespace {

// Gives an empty string for a null handle. The handle is read and not released, so the caller
// still has to destroy it.
std::string Text(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

struct NameCase {
  // Kinds are single bits (1, 2, 4, 8), so 3 is a value between two kinds with no name. Transports
  // count up from 0, and 4 is the first number past the end.
  T_Qor_UInt32 id;
  const char* name;  // null: no name
};

TEST(SdpNames, KindsAndTransportsTurnIntoTextAndBack) {
  const NameCase kinds[] = {
      {1, "audio"}, {2, "video"}, {4, "application"}, {8, "message"}, {3, nullptr}};
  const NameCase transports[] = {
      {0, "RTP/AVP"}, {1, "udp"}, {2, "TCP/MSRP"}, {3, "TCP/TLS/MSRP"}, {4, nullptr}};
  // One body serves both tables. The two calls that give a name take their arguments in opposite
  // orders, the kind's id first but the transport's id last, so they can't be swapped blindly.
  for (bool bKind : {true, false}) {
    for (const NameCase& k :
         bKind ? std::vector<NameCase>(std::begin(kinds), std::end(kinds))
               : std::vector<NameCase>(std::begin(transports), std::end(transports))) {
      // Starts null because an id without a name still returns 10: the untouched handle is what
      // tells the caller that there is no name.
      T_Qor_HString hName = nullptr;
      EXPECT_EQ(bKind ? Qor_SdpProvider_GetMediaKindName(k.id, &hName)
                      : Qor_SdpProvider_GetTransportName(&hName, k.id),
                10u);
      if (k.name == nullptr) {
        EXPECT_EQ(hName, nullptr) << k.id;
        continue;
      }
      EXPECT_EQ(Text(hName), k.name);
      // 99 is an id in neither table, so a lookup that returns 10 without writing its result fails
      // the comparison below.
      T_Qor_UInt32 back = 99;
      EXPECT_EQ(bKind ? Qor_SdpProvider_GetMediaKindFromName(hName, &back)
                      : Qor_SdpProvider_GetTransportFromName(hName, &back),
                10u);
      EXPECT_EQ(back, k.id);
      Qor_StringDestroy(&hName);
    }
  }
  // The comparison is exact.
  for (const char* pText : {"Audio", "rtp/avp", "", "image"}) {
    // Each text goes to both lookups, and text that matches nothing gives 30. "Audio" and
    // "rtp/avp" differ from real names in case alone.
    CoreText name(pText);
    T_Qor_UInt32 id = 0;
    EXPECT_EQ(Qor_SdpProvider_GetMediaKindFromName(name, &id), 30u) << pText;
    EXPECT_EQ(Qor_SdpProvider_GetTransportFromName(name, &id), 30u) << pText;
  }
}

TEST(SdpNames, FormatsAreFoundByCodecTypeAndRemovedOneByOne) {
  SdpWorld w("PCMU;AMR;");
  T_Qor_UInt8 index = 0;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index), 10u);
  T_Qor_HSdpMedia hMedia = nullptr;
  ASSERT_EQ(Qor_SdpGetMediaAt(w.hContext->m_hLocalSdp, index, &hMedia), 10u);
  struct Case {
    // The count limits the search to the first formats of the line. Type 3 is found among four
    // formats but not with a count of 1, because the first format is PCMU.
    T_Qor_UInt8 type, count;
    T_Qor_Bool found;
  };
  // The line carries PCMU, AMR, AMR octet-aligned and telephone-event.
  for (const Case& k :
       {Case{1, 4, 1}, Case{3, 4, 1}, Case{3, 1, 0}, Case{2, 4, 0}, Case{16, 4, 1}}) {
    // 9 is neither answer, so the call has to write 0 or 1 even when nothing matches.
    T_Qor_Bool found = 9;
    EXPECT_EQ(Qor_SdpProvider_HasAudioFormat(hMedia, &found, k.type, k.count), 10u);
    EXPECT_EQ(found, k.found) << int(k.type) << "/" << int(k.count);
  }
  // Asking an audio line for a video format succeeds and reports 0; it isn't an error.
  T_Qor_Bool found = 9;
  EXPECT_EQ(Qor_SdpProvider_HasVideoFormat(4, hMedia, 4, &found), 10u);
  EXPECT_EQ(found, 0);
  T_Qor_UInt32 before = 0, after = 0;
  Qor_SdpMediaGetFormatCount(hMedia, &before);
  EXPECT_EQ(Qor_SdpProvider_RemoveLocalFormat(w.hContext, index, 0), 10u);
  Qor_SdpMediaGetFormatCount(hMedia, &after);
  EXPECT_EQ(after, before - 1);
  EXPECT_EQ(Qor_SdpProvider_HasAudioFormat(hMedia, &found, 1, 4), 10u);
  EXPECT_EQ(found, 0);  // PCMU went
  EXPECT_NE(Qor_SdpProvider_RemoveLocalFormat(w.hContext, index, 9), 10u);
  EXPECT_NE(Qor_SdpProvider_RemoveLocalFormat(w.hContext, 7, 0), 10u);
  EXPECT_EQ(Qor_SdpProvider_RemoveLocalFormat(nullptr, 0, 0), 12u);
}

TEST(SdpNames, TheSavedRemoteSdpTellsKindsAndTalkBurstValues) {
  SdpWorld w("PCMU;", 1);
  T_Qor_UInt32 kind = 0;
  EXPECT_EQ(Qor_SdpProvider_GetSavedRemoteMediaKind(w.hContext, 0, &kind), 12u);  // nothing saved
  ASSERT_EQ(w.Receive(Offer("m=audio 4000 RTP/AVP 0\r\n"
                            "m=application 4002 udp TBCP\r\n"
                            "a=fmtp:TBCP queuing=1;tb_priority=2;timestamp=1;tb_granted=1\r\n"
                            "m=image 4004 udptl t38\r\n")),
            10u);
  // The lookups below read the saved copy, so the save has to follow the receive.
  ASSERT_EQ(Qor_SdpProvider_SaveState(w.hContext), 10u);
  EXPECT_EQ(Qor_SdpProvider_GetSavedRemoteMediaKind(w.hContext, 0, &kind), 10u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(Qor_SdpProvider_GetSavedRemoteMediaKind(w.hContext, 1, &kind), 10u);
  EXPECT_EQ(kind, 4u);
  // The image line is saved and keeps its index, but its kind has no id: 30, the same status as an
  // unknown name.
  EXPECT_EQ(Qor_SdpProvider_GetSavedRemoteMediaKind(w.hContext, 2, &kind), 30u);
  // Each variable starts at a value other than the one expected of it, so a result left unwritten
  // shows. The two parameters missing from the fmtp line must turn from 0 into 255.
  T_Qor_UInt8 priority = 77, granted = 0, queuing = 0, timestamp = 0, session = 0, lock = 0;
  ASSERT_EQ(Qor_SdpProvider_ReadTbcpParams(w.hContext, 1, &priority, &granted, &queuing, &timestamp,
                                           &session, &lock),
            10u);
  EXPECT_EQ(priority, 2);
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(queuing, 1);
  EXPECT_EQ(timestamp, 1);
  EXPECT_EQ(session, 255);  // absent
  EXPECT_EQ(lock, 255);
}

}  // namespace
