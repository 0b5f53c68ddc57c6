// The codec table's worked values: bandwidth shares, payload types, the
// first AMR offer, AMR mode sets and how received formats are classified.
#include <gtest/gtest.h>

#include <algorithm>

#include "qor_sdp_provider_private.h"
#include "sdp_provider_world.h"

namespace {

TEST(CodecBandwidth, ShareOfOneCodecInKbps) {
  // At 20 ms the share lies about 17 kbps above the codec's own rate: 64 gives 81, 48 gives 65 and
  // 12.2 gives 29. Shorter packets cost more, so 300 bit/s at 10 ms still needs 34. A ptime of 0
  // counts like 20 ms.
  struct Case {
    T_Qor_UInt32 ptime, bitRate, kbps;
  } const cases[] = {
      {20, 12200, 29},  {20, 64000, 81}, {20, 23850, 41}, {20, 15200, 32},
      {2000, 12200, 9}, {0, 64000, 81},  {20, 48000, 65}, {10, 300, 34},
  };
  for (const Case& c : cases) {
    T_Qor_UInt32 kbps = 0;
    EXPECT_EQ(Qor_SdpProvider_ComputeBandwidth(c.ptime, &kbps, c.bitRate), e_Qor_Status_Success);
    EXPECT_EQ(kbps, c.kbps) << c.ptime << " ms, " << c.bitRate << " bit/s";
  }
}

TEST(FirstOffer, AmrAloneGivesTheConfiguredAmrLine) {
  SdpWorld w("AMR;");
  T_Qor_UInt8 index = 255;
  // One configured AMR becomes two formats, 97 without and 98 with octet-align=1, and
  // telephone-event takes the next number, 99. The bandwidth lines follow from the codec's 29
  // kbps: 29 * 38 = 1102 and 29 * 13 = 377.
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  EXPECT_EQ(index, 0);
  const std::string body = w.Local();
  EXPECT_EQ(MediaLines(body), std::vector<std::string>{"m=audio P RTP/AVP 97 98 99"});
  EXPECT_EQ(LinesOf(body, {"a=", "b="}),
            (std::vector<std::string>{
                "b=AS:29",
                "b=RR:1102",
                "b=RS:377",
                "a=rtpmap:97 AMR/8000/1",
                "a=fmtp:97 mode-change-period=2; mode-change-neighbor=1",
                "a=rtpmap:98 AMR/8000/1",
                "a=fmtp:98 mode-change-period=2; mode-change-neighbor=1; octet-align=1",
                "a=rtpmap:99 telephone-event/8000",
                "a=fmtp:99 0-15",
                "a=ptime:20",
                "a=maxptime:240",
                "a=inactive",
            }));
}

// b=AS is the largest codec share, RR 38 and RS 13 times that.
TEST(FirstOffer, StaticTypesKeepTheirNumbersAndTakeNoDynamicOne) {
  // Dynamic numbers start at 97 however many static types come before them. The repeated PCMU is
  // offered once. GSM gets a dynamic number here like G722 and iLBC. Worked sums: 81 * 38 = 3078
  // and 81 * 13 = 1053; 65 * 38 = 2470 and 65 * 13 = 845.
  struct Case {
    const char* codecs;
    const char* mLine;
    std::vector<std::string> bandwidths;
  } const cases[] = {
      {"PCMU;AMR;", "m=audio P RTP/AVP 0 97 98 99", {"b=AS:81", "b=RR:3078", "b=RS:1053"}},
      {"PCMU;PCMA;AMR;", "m=audio P RTP/AVP 0 8 97 98 99", {"b=AS:81", "b=RR:3078", "b=RS:1053"}},
      {"PCMA;PCMU;PCMU;", "m=audio P RTP/AVP 8 0 97", {"b=AS:81", "b=RR:3078", "b=RS:1053"}},
      {"G722;GSM;ILBC;", "m=audio P RTP/AVP 97 98 99 100", {"b=AS:65", "b=RR:2470", "b=RS:845"}},
  };
  for (const Case& c : cases) {
    SdpWorld w(c.codecs);
    T_Qor_UInt8 index = 255;
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
              e_Qor_Status_Success);
    EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{c.mLine}) << c.codecs;
    EXPECT_EQ(LinesOf(w.Local(), {"b="}), c.bandwidths) << c.codecs;
  }
}

TEST(FirstOffer, OurG722TravelsUnderItsPrivateNameOnly) {
  SdpWorld w("G722;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  const std::string body = w.Local();
  EXPECT_EQ(LinesOf(body, {"a=rtpmap"}),
            (std::vector<std::string>{"a=rtpmap:97 X-OSTREL-G722-48/16000/1",
                                      "a=rtpmap:98 telephone-event/8000"}));
  // The slash matters: the private name contains G722 as well, but followed by a dash, so only the
  // standard name would be found.
  EXPECT_EQ(body.find("G722/"), std::string::npos);
}

TEST(PayloadTypes, DynamicNumbersWrapFrom126To97) {
  SdpWorld w("AMR;");
  std::vector<std::string> expected;
  // Each line uses three of the 30 numbers from 97 to 126. The tenth line takes 124 to 126 and the
  // eleventh starts again at 97, so a number may return on another line of the same body. As 30 is
  // a multiple of three, no line is split by the wrap.
  for (int line = 0; line < 11; ++line) {
    T_Qor_UInt8 index = 255;
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
              e_Qor_Status_Success);
    const int first = 97 + (3 * line) % 30;
    expected.push_back("m=audio P RTP/AVP " + std::to_string(first) + " " +
                       std::to_string(first + 1) + " " + std::to_string(first + 2));
  }
  EXPECT_EQ(MediaLines(w.Local()), expected);
}

// Mode sets: an offer allowing every mode says nothing; a narrower set and
// every answer list their modes.
TEST(AmrModeSet, OfferAndAnswerWriteTheirModes) {
  SdpWorld offer("AMR;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(offer.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_AvmCodecParams narrow{};
  Qor_AvmGetCodecParams(offer.hAvm, e_Qor_AudioCodec_Amr, &narrow);
  // Mode n sits at bit n + 1, so 0x0016, with bits 1, 2 and 4 set, stands for modes 0, 1 and 3.
  narrow.usModeSet = 0x0016;
  // The new list holds a single codec, which is why one fmtp line is left, without the second AMR
  // form or telephone-event.
  ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(offer.hContext, 0, 1, &narrow),
            e_Qor_Status_Success);
  EXPECT_EQ(LinesOf(offer.Local(), {"a=fmtp"}),
            std::vector<std::string>{
                "a=fmtp:97 mode-set=0,1,3; mode-change-period=2; mode-change-neighbor=1"});

  SdpWorld answer("AMR;", 1);
  Qor_SdpProvider_SetPreconditionMode(answer.hContext, 0);
  // The peer names no mode-set, yet our answer spells out all eight modes, under the peer's number
  // 96 and not one of ours.
  ASSERT_EQ(answer.Negotiate(Offer("m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\n")),
            e_Qor_Status_Success);
  EXPECT_EQ(
      LinesOf(answer.Local(), {"a=fmtp"}),
      std::vector<std::string>{
          "a=fmtp:96 mode-set=0,1,2,3,4,5,6,7; mode-change-period=2; mode-change-neighbor=1"});
}

// Builds a received format carrying just these modes; an empty list stands for a peer that sent no
// mode-set. The caller must destroy the handle.
T_Qor_HSdpFormat AmrFormat(std::initializer_list<int> modes) {
  T_Qor_HSdpFormat h = nullptr;
  Qor_SdpFormatCreate(&h);
  for (int mode : modes) {
    T_Qor_UInt32 index = 0;
    Qor_SdpFormatAddMode(h, mode, &index);
  }
  return h;
}

// Packs modes as the codec records do, mode n at bit n + 1: modes 0 and 2 give 2 + 8 = 10, and all
// eight give 510.
T_Qor_UInt16 Modes(std::initializer_list<int> modes) {
  T_Qor_UInt16 set = 0;
  for (int mode : modes) set = static_cast<T_Qor_UInt16>(set | (1u << (mode + 1)));
  return set;
}

TEST(AmrModeSet, RemoteSetMustLieInsideOurs) {
  // A remote set with even one mode outside ours is no match; it is not cut down to the common
  // modes, so 0 and 7 against 0, 1 and 2 fails. A remote without a set gets ours, and one inside
  // ours is taken as it stands.
  struct Case {
    std::initializer_list<int> local, remote;
    T_Qor_Bool matched;
    T_Qor_UInt16 result;
  } const cases[] = {
      {{0, 1, 2}, {0, 2}, 1, Modes({0, 2})},
      {{0, 1, 2}, {0, 7}, 0, 0},
      {{0, 1, 2}, {}, 1, Modes({0, 1, 2})},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {7}, 1, Modes({7})},
  };
  const SdpAudioHandlers* pAmr = SdpAudioRow(e_Qor_AudioCodec_Amr).m_pHandlers;
  for (const Case& c : cases) {
    T_Qor_HSdpFormat hRemote = AmrFormat(c.remote);
    T_Qor_AvmCodecParams local{}, remote{}, out{};
    local.ucCodecType = remote.ucCodecType = e_Qor_AudioCodec_Amr;
    local.usModeSet = Modes(c.local);
    // 510 has the bits of all eight modes, the value that a received AMR format without a mode-set
    // is read as.
    remote.usModeSet = c.remote.size() == 0 ? 510 : Modes(c.remote);
    T_Qor_UInt8 type = 0;
    T_Qor_Bool matched = 7;
    // The row's handler is called directly, with no session around it. A mismatch is not an error:
    // the status stays success and only matched tells the outcome, so out is looked at only after
    // a match.
    EXPECT_EQ(pAmr->match(hRemote, &local, &remote, 0, &type, &out, &matched),
              e_Qor_Status_Success);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(type, e_Qor_AudioCodec_Amr);
    if (c.matched != 0) {
      EXPECT_EQ(out.usModeSet, c.result);
    }
    Qor_SdpFormatDestroy(&hRemote);
  }
}

TEST(ReceivedFormats, ClassifiedByNameAndClock) {
  // Names match in any case, but the clock must fit too: PCMU at 16000 is unknown. Plain G722 is
  // unknown at both clocks, and only the private name at 16000 is ours. Unknown formats give type
  // 0 with a success status.
  struct Case {
    const char* name;
    T_Qor_UInt32 clock;
    T_Qor_UInt8 type;
  } const cases[] = {
      {"AMR", 8000, 3},    {"amr-wb", 16000, 5},
      {"SPEEX", 32000, 9}, {"speex", 8000, 7},
      {"SILK", 12000, 0},  {"G722", 8000, 0},
      {"G722", 16000, 0},  {"X-OSTREL-G722-48", 16000, 10},
      {"iLBC", 8000, 12},  {"PCMU", 8000, 1},
      {"PCMU", 16000, 0},  {"telephone-event", 8000, 16},
      {"None", 0, 0},
  };
  for (const Case& c : cases) {
    CoreText name(c.name);
    T_Qor_UInt8 type = 99;
    EXPECT_EQ(Qor_SdpProvider_GetAudioCodecType(name, c.clock, &type), e_Qor_Status_Success);
    EXPECT_EQ(type, c.type) << c.name << "/" << c.clock;
  }
}

TEST(ReceivedFormats, AmrAlignmentAndModeSetReadIntoTheRecord) {
  SdpWorld w("AMR;", 1);
  ASSERT_EQ(w.Receive(Offer("m=audio 49170 RTP/AVP 96 97 98 99\r\n"
                            "a=rtpmap:96 AMR/8000\r\n"
                            "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1; mode-set=0,2\r\n"
                            "a=rtpmap:98 AMR/8000\r\na=fmtp:98 mode-set=8\r\n"
                            "a=rtpmap:99 SPEEX/32000\r\n")),
            e_Qor_Status_Success);
  // Formats are addressed by their place in the m= line, not by payload type. octet-align=1 turns
  // type 3 into 4. A missing mode-set reads as 510, all modes, while modes 0 and 2 give 10.
  struct Case {
    T_Qor_UInt8 format, pt, type;
    T_Qor_UInt16 modes;
  } const cases[] = {
      {0, 96, 3, 510},
      {1, 97, 4, Modes({0, 2})},
      {2, 98, 3, 0},  // a mode-set naming no AMR mode allows none
      {3, 99, e_Qor_AudioCodec_SpeexUwb, 0},
  };
  for (const Case& c : cases) {
    T_Qor_UInt8 pt = 0, type = 0;
    T_Qor_AvmCodecParams p{};
    EXPECT_EQ(Qor_SdpProvider_GetRemoteAudioFormat(w.hContext, 0, c.format, &pt, &type, &p),
              e_Qor_Status_Success);
    EXPECT_EQ(pt, c.pt);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(p.usModeSet, c.modes) << "format " << int(c.format);
  }
}

TEST(VideoValues, ProfileLevelIdsAndLevelTables) {
  // The three values are packed as one byte each: 66 is 0x42, then 0xE0, and 12 is 0x0c.
  EXPECT_EQ(Qor_SdpProvider_H264ProfileLevelId(66, 0xE0, 12), 0x42e00cu);
  T_Qor_UInt32 cap = 0, cleared = 0;
  EXPECT_EQ(SdpH264Level(11, &cap, &cleared), e_Qor_Status_Success);
  EXPECT_EQ(cap, 192000u);
  EXPECT_EQ(SdpH264Level(255, &cap, &cleared), e_Qor_Status_NotSupported);  // no profile-level-id
  // A peer at level 11 under our 30: our 1000000 is capped to 192000, and the
  // peer's 150000, below that, gives 85 percent of itself.
  EXPECT_EQ(SdpVideoAnswerRate(std::min<T_Qor_UInt32>(1000000, cap), 150000), 127500u);
  // The peer's 500000 lies above our 192000, so ours stands and no 85 percent is taken.
  EXPECT_EQ(SdpVideoAnswerRate(192000, 500000), 192000u);

  // The id splits into profile, id / 8, and level, the remainder: 243 is 30 * 8 + 3. Id 255 gives
  // status 32 and a cap of 0, but profile 31 and level 7 are still filled in.
  struct Mpeg4 {
    T_Qor_UInt8 id, profile, level;
    T_Qor_Status status;
    T_Qor_UInt32 cap;
  } const mpeg4[] = {
      {8, 1, 0, 10, 128000}, {243, 30, 3, 10, 768000}, {255, 31, 7, 32, 0}, {1, 0, 1, 10, 64000}};
  for (const Mpeg4& m : mpeg4) {
    T_Qor_UInt8 profile = 0, level = 0;
    // Cleared for each case, so a cap left from the row before cannot pass for this one's.
    cap = 0;
    EXPECT_EQ(SdpMpeg4Level(m.id, &profile, &level, &cap, &cleared), m.status) << int(m.id);
    EXPECT_EQ(profile, m.profile);
    EXPECT_EQ(level, m.level);
    EXPECT_EQ(cap, m.cap);
  }
}

TEST(VideoValues, FrameSizeIsTheLargestPictureSize) {
  // Each bit of the mask allows one picture size, and the largest allowed one wins. An empty mask
  // returns false and leaves width and height untouched, hence the -1 they start with.
  struct Case {
    T_Qor_UInt32 sizes;
    bool any;
    T_Qor_Int32 width, height;
  } const cases[] = {{0x01 | 0x04 | 0x08, true, 352, 288},
                     {0x80 | 0x08, true, 160, 120},
                     {0, false, -1, -1},
                     {0xFF, true, 1408, 1152}};
  for (const Case& c : cases) {
    T_Qor_Int32 width = -1, height = -1;
    EXPECT_EQ(SdpLargestPictureSize(c.sizes, &width, &height), c.any);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(VideoValues, DecoderConfigurationInHex) {
  T_Qor_UInt8 bytes[8] = {};
  T_Qor_UInt32 length = 0;
  // An odd last digit becomes the high half of a byte, so nine digits give five bytes ending in
  // 0xF0, and writing them back gives ten digits.
  ASSERT_TRUE(Qor_SdpProvider_HexToBytes("000001b0f", bytes, sizeof bytes, &length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(bytes[3], 0xB0);
  EXPECT_EQ(bytes[4], 0xF0);
  EXPECT_EQ(Qor_SdpProvider_BytesToHex(bytes, length), "000001b0f0");
  // Empty text is valid and gives length 0; a character that is no hex digit, or more bytes than
  // the buffer holds, makes the call fail.
  ASSERT_TRUE(Qor_SdpProvider_HexToBytes("", bytes, sizeof bytes, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(Qor_SdpProvider_HexToBytes("00zz", bytes, sizeof bytes, &length));
  EXPECT_FALSE(Qor_SdpProvider_HexToBytes("000102030405060708", bytes, sizeof bytes,
                                          &length));  // nine bytes
}

}  // namespace
