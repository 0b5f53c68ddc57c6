// Video payload formats as peers write them (the examples and parameters of
// RFC 4629 for H.263, RFC 6416 for MPEG-4 visual, RFC 6184 for H.264, and
// the a=framesize line of 3GPP terminals): what a received format reads as,
// that a record written back and read again keeps its values, how two
// records match and settle, and how an offer with video is answered while
// no video codec is configured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_sdp_provider_private.h"
#include "sdp_provider_world.h"

namespace {

using Video = T_Qor_AvmVideoCodecParams;

struct Read {
  T_Qor_UInt8 pt = 0, type = 0;
  Video v{};
};

// Every format of the first media of a received body, read as video records.
std::vector<Read> ReadVideo(SdpWorld& w) {
  T_Qor_UInt8 count = 0;
  Qor_SdpProvider_GetRemoteMediaFormatCount(w.hContext, 0, &count);
  std::vector<Read> out(count);
  for (T_Qor_UInt8 i = 0; i < count; ++i)
    EXPECT_EQ(
        Qor_SdpProvider_GetRemoteVideoFormat(w.hContext, 0, i, &out[i].pt, &out[i].type, &out[i].v),
        e_Qor_Status_Success);
  return out;
}

std::vector<Read> ReadVideoOf(const std::string& media) {
  SdpWorld w("PCMU;", 1);
  EXPECT_EQ(w.Receive(Offer(media)), e_Qor_Status_Success) << media;
  return ReadVideo(w);
}

// Our offer of the records, as text.
std::string Written(std::vector<Video> records) {
  SdpWorld w("PCMU;");
  std::vector<T_Qor_UInt8> types;
  for (const Video& v : records) types.push_back(v.ucCodecType);
  T_Qor_SdpCodecList list{static_cast<T_Qor_UInt8>(records.size()), types.data(), nullptr, 1,
                          records.data()};
  T_Qor_UInt8 index = 255;
  EXPECT_EQ(Qor_SdpProvider_AddMedia(w.hContext, e_Qor_SdpMediaKind_Video, &list, &index),
            e_Qor_Status_Success);
  return w.Local();
}

// The values a format carries for its codec; derived ones (rates from b=AS)
// follow from these and the line.
void ExpectSameValues(const Video& a, const Video& b) {
  EXPECT_EQ(a.ucCodecType, b.ucCodecType);
  EXPECT_EQ(a.uiClockRate, b.uiClockRate);
  EXPECT_EQ(a.uiPictureSizes, b.uiPictureSizes);
  EXPECT_EQ(a.ucPtime, b.ucPtime);
  switch (a.ucCodecType) {
    case e_Qor_VideoCodec_H263_1998:
    case e_Qor_VideoCodec_H263_2000:
      EXPECT_EQ(a.ucProfile, b.ucProfile);
      EXPECT_EQ(a.ucLevel, b.ucLevel);
      EXPECT_EQ(a.ucSqcifMpi, b.ucSqcifMpi);
      EXPECT_EQ(a.ucQcifMpi, b.ucQcifMpi);
      EXPECT_EQ(a.ucCifMpi, b.ucCifMpi);
      EXPECT_EQ(a.usCustomWidth, b.usCustomWidth);
      EXPECT_EQ(a.usCustomHeight, b.usCustomHeight);
      break;
    case e_Qor_VideoCodec_Mpeg4Visual:
      EXPECT_EQ(a.ucProfile, b.ucProfile);
      EXPECT_EQ(a.ucLevel, b.ucLevel);
      ASSERT_EQ(a.ucConfigLength, b.ucConfigLength);
      EXPECT_EQ(std::string(a.aucConfig, a.aucConfig + a.ucConfigLength),
                std::string(b.aucConfig, b.aucConfig + b.ucConfigLength));
      break;
    default:
      EXPECT_EQ(a.ucProfileIdc, b.ucProfileIdc);
      EXPECT_EQ(a.ucConstraints, b.ucConstraints);
      EXPECT_EQ(a.ucLevelIdc, b.ucLevelIdc);
      EXPECT_EQ(a.ucPacketizationMode, b.ucPacketizationMode);
  }
}

// Read, written as our offer, read again: the same values. H.263 goes out
// under its 2000 name only, and H.264 as single NAL units (mode 0).
void ExpectRoundTrip(const Read& first) {
  const std::string text = Written({first.v});
  SdpWorld again("PCMU;", 1);
  ASSERT_EQ(again.Receive(text), e_Qor_Status_Success) << text;
  const std::vector<Read> second = ReadVideo(again);
  ASSERT_EQ(second.size(), 1u) << text;
  Video expected = first.v;
  if (expected.ucCodecType == e_Qor_VideoCodec_H263_1998)
    expected.ucCodecType = e_Qor_VideoCodec_H263_2000;
  if (expected.ucCodecType == e_Qor_VideoCodec_H264) expected.ucPacketizationMode = 0;
  SCOPED_TRACE(text);
  ExpectSameValues(expected, second[0].v);
}

constexpr T_Qor_UInt32 kCif = 0x01, kQvga = 0x02, kQcif = 0x04, kSqcif = 0x08, kVga = 0x40;

TEST(VideoCodecTable, NamesTypesAndRows) {
  struct Case {
    const char* name;
    T_Qor_UInt8 type, row;
  } const cases[] = {{"H263-1998", 1, 1}, {"h263-2000", 2, 2}, {"MP4V-ES", 3, 3},
                     {"h264", 4, 4},      {"None", 15, 0},     {"VP8", 0, 0}};
  for (const Case& c : cases) {
    CoreText name(c.name);
    T_Qor_UInt8 type = 99, row = 99;
    EXPECT_EQ(Qor_SdpProvider_GetVideoCodecType(&type, name), e_Qor_Status_Success);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(Qor_SdpProvider_GetVideoCodecIndex(type, &row), e_Qor_Status_Success);
    EXPECT_EQ(row, c.row) << c.name;
  }
  T_Qor_HString hName = nullptr;
  ASSERT_EQ(Qor_SdpProvider_GetVideoCodecName(3, &hName), e_Qor_Status_Success);
  EXPECT_EQ(AsciiOf(hName), "MP4V-ES");
  Qor_StringDestroy(&hName);
  ASSERT_EQ(Qor_SdpProvider_GetVideoCodecName(9, &hName), e_Qor_Status_Success);
  EXPECT_EQ(hName, nullptr);
  // The context holds no video record: the caller's stays as it was.
  SdpWorld w;
  Video v{};
  v.ucLevelIdc = 77;
  EXPECT_EQ(Qor_SdpProvider_FindVideoCodecParams(w.hContext, 4, &v), e_Qor_Status_Success);
  EXPECT_EQ(v.ucLevelIdc, 77);
}

TEST(VideoFormatsH263, ReceivedProfileAndLevelGiveRatesIntervalsAndSizes) {
  struct Case {
    const char* media;
    T_Qor_UInt8 type, level;
    T_Qor_UInt32 maxRate, sizes;
    T_Qor_UInt8 sqcifMpi, cifMpi;
    T_Qor_UInt16 customWidth;
  } const cases[] = {
      // RFC 4629 8.2: the baseline at level 10, here with a 30 ms ptime.
      {"m=video 49170 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\n"
       "a=fmtp:96 profile=0;level=10\r\na=ptime:30\r\n",
       2, 10, 0, kQcif | kSqcif, 2, 0, 0},  // no b=AS and no record of ours: no rate
      {"m=video 49170 RTP/AVP 98\r\nb=AS:256\r\na=rtpmap:98 H263-1998/90000\r\n"
       "a=fmtp:98 profile=0; level=30\r\na=framesize:98 352-288\r\n",
       1, 30, 256000, kQcif | kSqcif | kCif, 1, 1, 0},
      {"m=video 49170 RTP/AVP 99\r\nb=AS:20000\r\na=rtpmap:99 H263-2000/90000\r\n"
       "a=fmtp:99 profile=0;level=70\r\na=framesize:99 640-480\r\n",
       2, 70, 16384000, kQcif | kSqcif | kVga, 1, 0, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    const std::vector<Read> read = ReadVideoOf(c.media);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, c.type);
    EXPECT_EQ(read[0].v.ucLevel, c.level);
    EXPECT_EQ(read[0].v.uiMaxBitRate, c.maxRate);
    EXPECT_EQ(read[0].v.uiPictureSizes, c.sizes);
    EXPECT_EQ(read[0].v.ucSqcifMpi, c.sqcifMpi);
    EXPECT_EQ(read[0].v.ucQcifMpi, c.sqcifMpi);
    EXPECT_EQ(read[0].v.ucCifMpi, c.cifMpi);
    EXPECT_EQ(read[0].v.usCustomWidth, c.customWidth);
    ExpectRoundTrip(read[0]);
  }
  // Profile 3 and level 15 are no baseline we decode: no codec.
  for (const char* fmtp : {"profile=3;level=10", "profile=0;level=15"}) {
    const std::vector<Read> read = ReadVideoOf(
        std::string("m=video 1 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=fmtp:96 ") + fmtp +
        "\r\n");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, e_Qor_VideoCodec_None) << fmtp;
  }
}

TEST(VideoFormatsMpeg4, ProfileLevelIdAndDecoderConfiguration) {
  // RFC 6416 7.1's example: Simple Profile level 1 with its configuration.
  const std::string config = "000001B001000001B5090000010000000120008440FA282C2090A21F";
  const std::vector<Read> read = ReadVideoOf(
      "m=video 49230 RTP/AVP 98\r\na=rtpmap:98 MP4V-ES/90000\r\n"
      "a=fmtp:98 profile-level-id=1;config=" +
      config + "\r\n");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].pt, 98);
  EXPECT_EQ(read[0].type, e_Qor_VideoCodec_Mpeg4Visual);
  EXPECT_EQ(read[0].v.ucProfile, 0);
  EXPECT_EQ(read[0].v.ucLevel, 1);
  EXPECT_EQ(read[0].v.uiMaxBitRate, 64000u);
  ASSERT_EQ(read[0].v.ucConfigLength, config.size() / 2);
  EXPECT_EQ(read[0].v.aucConfig[3], 0xB0);
  ExpectRoundTrip(read[0]);
  // Written back: decimal profile-level-id, the configuration in lower case.
  const std::vector<std::string> fmtp = LinesOf(Written({read[0].v}), {"a=fmtp:"});
  ASSERT_EQ(fmtp.size(), 1u);
  EXPECT_NE(fmtp[0].find("profile-level-id=1; config=000001b001"), std::string::npos) << fmtp[0];

  struct Case {
    const char* fmtp;
    T_Qor_UInt8 type, profile, level;
  } const cases[] = {
      {"profile-level-id=8", 3, 1, 0},     // Simple Scalable level 0: 128 kbit/s
      {"profile-level-id=243", 3, 30, 3},  // Advanced Simple level 3
      {"config=000001b0f", 15, 0, 0},      // no profile-level-id: no codec
      {"profile-level-id=9", 15, 0, 0},    // a pair outside the table
  };
  for (const Case& c : cases) {
    const std::vector<Read> r =
        ReadVideoOf(std::string("m=video 1 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 ") +
                    c.fmtp + "\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, c.type) << c.fmtp;
    if (c.type == e_Qor_VideoCodec_None) continue;
    EXPECT_EQ(r[0].v.ucProfile, c.profile) << c.fmtp;
    EXPECT_EQ(r[0].v.ucLevel, c.level) << c.fmtp;
    ExpectRoundTrip(r[0]);
  }
}

TEST(VideoFormatsH264, HexadecimalProfileLevelIdAndPacketizationMode) {
  struct Case {
    const char* fmtp;
    const char* framesize;
    T_Qor_UInt8 type, profile, constraints, level, mode;
    T_Qor_UInt32 maxRate, sizes;
  } const cases[] = {
      // RFC 6184 8.2.1's offer, parameter sets and all.
      {"profile-level-id=42A01E; packetization-mode=1; sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==",
       nullptr, 4, 0x42, 0xA0, 30, 1, 10000000, kQcif | kSqcif},
      {"profile-level-id=42e00c; packetization-mode=0", "320-240", 4, 0x42, 0xE0, 12, 0, 384000,
       kQcif | kSqcif | kQvga},
      {"profile-level-id=640028", "1408-1152", 4, 0x64, 0x00, 40, 255, 20000000,
       kQcif | kSqcif | 0x20},
      {"packetization-mode=0", nullptr, 15, 0, 0, 0, 0, 0, 0},     // no profile-level-id
      {"profile-level-id=42e00f", nullptr, 15, 0, 0, 0, 0, 0, 0},  // level 1.5 is no level
  };
  for (const Case& c : cases) {
    std::string media = std::string("m=video 49170 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n") +
                        "a=fmtp:98 " + c.fmtp + "\r\n";
    if (c.framesize != nullptr) media += std::string("a=framesize:98 ") + c.framesize + "\r\n";
    SCOPED_TRACE(media);
    const std::vector<Read> read = ReadVideoOf(media);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, c.type);
    if (c.type == e_Qor_VideoCodec_None) continue;
    EXPECT_EQ(read[0].v.ucProfileIdc, c.profile);
    EXPECT_EQ(read[0].v.ucConstraints, c.constraints);
    EXPECT_EQ(read[0].v.ucLevelIdc, c.level);
    EXPECT_EQ(read[0].v.ucPacketizationMode, c.mode);
    EXPECT_EQ(read[0].v.uiMaxBitRate, c.maxRate);
    EXPECT_EQ(read[0].v.uiPictureSizes, c.sizes);
    ExpectRoundTrip(read[0]);
  }
}

// Our own records as an offer writes them: the largest picture size as the
// frame size, H.263 under its 2000 name, H.264 in six hexadecimal digits.
TEST(VideoOffer, RecordsAreWrittenAsThePeersReadThem) {
  Video h263{};
  h263.ucCodecType = e_Qor_VideoCodec_H263_1998;
  h263.uiClockRate = 90000;
  h263.uiPictureSizes = kCif | kQcif | kSqcif;
  h263.uiMaxBitRate = 128000;
  h263.ucPtime = 20;
  h263.ucLevel = 20;
  Video h264{};
  h264.ucCodecType = e_Qor_VideoCodec_H264;
  h264.uiClockRate = 90000;
  h264.uiPictureSizes = 0x80 | kSqcif;
  h264.uiMaxBitRate = 384000;
  h264.ucPtime = 20;
  h264.ucProfileIdc = 66;
  h264.ucConstraints = 0xE0;
  h264.ucLevelIdc = 12;
  h264.ucPacketizationMode = 1;
  Video none = h264;
  none.ucCodecType = e_Qor_VideoCodec_H264;
  none.uiPictureSizes = 0;
  const std::string body = Written({h263, h264});
  EXPECT_EQ(MediaLines(body), std::vector<std::string>{"m=video P RTP/AVP 97 98"});
  EXPECT_EQ(
      LinesOf(body, {"a=rtpmap", "a=fmtp", "a=framesize"}),
      (std::vector<std::string>{"a=rtpmap:97 H263-2000/90000", "a=fmtp:97 profile=0; level=20",
                                "a=framesize:97 352-288", "a=rtpmap:98 H264/90000",
                                "a=fmtp:98 profile-level-id=42e00c; packetization-mode=0",
                                "a=framesize:98 160-120"}));
  EXPECT_EQ(LinesOf(Written({none}), {"a=framesize"}), std::vector<std::string>{});
}

Video Record(T_Qor_UInt8 type) {
  Video v{};
  v.ucCodecType = type;
  v.uiClockRate = 90000;
  v.uiPictureSizes = kQcif | kSqcif;
  v.uiMaxBitRate = 128000;
  v.ucPtime = 20;
  v.ucLevel = type == e_Qor_VideoCodec_Mpeg4Visual ? 1 : 10;
  v.ucProfileIdc = 66;
  v.ucLevelIdc = 10;
  return v;
}

// New records in a new order: a codec already offered keeps its number.
TEST(VideoOffer, ReplacedCodecsKeepTheirPayloadTypes) {
  SdpWorld w("PCMU;");
  std::vector<Video> first = {Record(e_Qor_VideoCodec_H263_2000), Record(e_Qor_VideoCodec_H264)};
  std::vector<T_Qor_UInt8> types = {e_Qor_VideoCodec_H263_2000, e_Qor_VideoCodec_H264};
  T_Qor_SdpCodecList list{2, types.data(), nullptr, 1, first.data()};
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddMedia(w.hContext, e_Qor_SdpMediaKind_Video, &list, &index),
            e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{"m=video P RTP/AVP 97 98"});
  const Video next[] = {Record(e_Qor_VideoCodec_H264), Record(e_Qor_VideoCodec_Mpeg4Visual)};
  ASSERT_EQ(Qor_SdpProvider_ReplaceVideoCodecs(w.hContext, index, 2, next), e_Qor_Status_Success);
  const std::string body = w.Local();
  EXPECT_EQ(MediaLines(body), std::vector<std::string>{"m=video P RTP/AVP 98 99"});
  EXPECT_EQ(LinesOf(body, {"a=rtpmap"}),
            (std::vector<std::string>{"a=rtpmap:98 H264/90000", "a=rtpmap:99 MP4V-ES/90000"}));
}

T_Qor_HSdpMedia LocalVideoLine(SdpWorld& w, Video local) {
  T_Qor_UInt8 type = local.ucCodecType, index = 255;
  T_Qor_SdpCodecList list{1, &type, nullptr, 1, &local};
  EXPECT_EQ(Qor_SdpProvider_AddMedia(w.hContext, e_Qor_SdpMediaKind_Video, &list, &index),
            e_Qor_Status_Success);
  T_Qor_HSdpMedia hMedia = nullptr;
  EXPECT_EQ(SdpContextMedia(w.hContext, false, index, &hMedia), e_Qor_Status_Success);
  return hMedia;
}

TEST(VideoMatch, EachSetMatchesOnItsOwnTerms) {
  Video local{}, remote{};
  local.uiPictureSizes = kCif | kQcif;
  remote.uiPictureSizes = kQcif | kSqcif;
  struct Case {
    const SdpVideoHandlers* set;
    void (*prepare)(Video* local, Video* remote);
    T_Qor_Bool matched;
    T_Qor_UInt8 type;
  } const cases[] = {
      {&gSdpH263Handlers, [](Video* l, Video* r) { l->ucProfile = 0, r->ucProfile = 0; }, 1, 2},
      {&gSdpH263Handlers, [](Video* l, Video* r) { l->ucProfile = 0, r->ucProfile = 3; }, 0, 2},
      {&gSdpMpeg4Handlers, [](Video*, Video* r) { r->ucProfile = 30, r->ucLevel = 5; }, 1, 3},
      {&gSdpMpeg4Handlers, [](Video*, Video* r) { r->ucProfile = 1, r->ucLevel = 1; }, 0, 3},
      {&gSdpH264Handlers, [](Video* l, Video* r) { l->ucProfileIdc = r->ucProfileIdc = 66; }, 1, 4},
      {&gSdpH264Handlers, [](Video* l, Video* r) { l->ucProfileIdc = 66, r->ucProfileIdc = 100; },
       0, 4},
  };
  for (const Case& c : cases) {
    Video l = local, r = remote, out{};
    c.prepare(&l, &r);
    T_Qor_UInt8 type = 0;
    T_Qor_Bool matched = 9;
    ASSERT_EQ(c.set->match(&l, &r, 0, &type, &out, &matched), e_Qor_Status_Success);
    EXPECT_EQ(matched, c.matched) << int(c.type);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(out.uiPictureSizes, r.uiPictureSizes);  // they share QCIF: the peer's sizes
  }
  // Taking ours whatever the peer said: the set's plainest terms.
  Video out{};
  T_Qor_UInt8 type = 0;
  T_Qor_Bool matched = 0;
  local.ucLevelIdc = 40;
  ASSERT_EQ(gSdpH264Handlers.match(&local, &remote, 1, &type, &out, &matched),
            e_Qor_Status_Success);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(out.ucProfileIdc, 66);
  EXPECT_EQ(out.ucLevelIdc, 10);
  ASSERT_EQ(gSdpMpeg4Handlers.match(&local, &remote, 1, &type, &out, &matched),
            e_Qor_Status_Success);
  EXPECT_EQ(out.uiPictureSizes, kQcif | kSqcif);
  EXPECT_EQ(out.ucLevel, 1);
}

// A peer at level 11 under our 30 on a line with b=AS: our 1000000 bit/s is
// capped to 192000 and the peer's 150000, below that, gives 85 percent of
// itself to the bandwidth formula: 127500 bit/s in 20 ms packets, 145 kbit/s.
TEST(VideoFinalize, H264SettlesOnTheLowerLevelAndItsBandwidth) {
  SdpWorld w("PCMU;");
  Video local{};
  local.ucCodecType = e_Qor_VideoCodec_H264;
  local.uiClockRate = 90000;
  local.uiMaxBitRate = 1000000;
  local.ucPtime = 20;
  local.ucProfileIdc = 66;
  local.ucLevelIdc = 30;
  local.ucPacketizationMode = 0;
  Video remote = local;
  remote.ucLevelIdc = 11;
  remote.ucConstraints = 0xE0;
  remote.uiMaxBitRate = 150000;
  T_Qor_HSdpMedia hMedia = LocalVideoLine(w, local);
  T_Qor_Bool done = 0;
  ASSERT_EQ(gSdpH264Handlers.finalize(hMedia, 0, &local, &remote, &done), e_Qor_Status_Success);
  EXPECT_EQ(done, 1);
  const std::string body = w.Local();
  EXPECT_EQ(LinesOf(body, {"b=AS", "a=fmtp"}),
            (std::vector<std::string>{"b=AS:145",
                                      "a=fmtp:97 profile-level-id=42e00b; packetization-mode=0"}));
  // Another packetization mode leaves the format unsettled.
  remote.ucPacketizationMode = 1;
  ASSERT_EQ(gSdpH264Handlers.finalize(hMedia, 0, &local, &remote, &done), e_Qor_Status_Success);
  EXPECT_EQ(done, 0);
}

TEST(VideoFinalize, H263AndMpeg4TakeThePeersLowerTerms) {
  SdpWorld w("PCMU;");
  Video h263{};
  h263.ucCodecType = e_Qor_VideoCodec_H263_2000;
  h263.uiClockRate = 90000;
  h263.uiMaxBitRate = 384000;
  h263.ucPtime = 20;
  h263.ucLevel = 30;
  Video remote = h263;
  remote.ucLevel = 10;
  T_Qor_HSdpMedia hMedia = LocalVideoLine(w, h263);
  T_Qor_Bool done = 0;
  ASSERT_EQ(gSdpH263Handlers.finalize(hMedia, 0, &h263, &remote, &done), e_Qor_Status_Success);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(LinesOf(w.Local(), {"a=fmtp"}),
            std::vector<std::string>{"a=fmtp:97 profile=0; level=10"});

  SdpWorld w4("PCMU;");
  Video mpeg4{};
  mpeg4.ucCodecType = e_Qor_VideoCodec_Mpeg4Visual;
  mpeg4.uiClockRate = 90000;
  mpeg4.uiMaxBitRate = 384000;
  mpeg4.ucPtime = 20;
  mpeg4.ucLevel = 3;
  Video peer = mpeg4;
  peer.ucLevel = 2;
  hMedia = LocalVideoLine(w4, mpeg4);
  ASSERT_EQ(gSdpMpeg4Handlers.finalize(hMedia, 0, &mpeg4, &peer, &done), e_Qor_Status_Success);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(LinesOf(w4.Local(), {"a=fmtp"}),
            std::vector<std::string>{"a=fmtp:97 profile-level-id=2"});
  peer.ucProfile = 5;  // in no row: ours stays, unsettled
  ASSERT_EQ(gSdpMpeg4Handlers.finalize(hMedia, 0, &mpeg4, &peer, &done), e_Qor_Status_Success);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(LinesOf(w4.Local(), {"a=fmtp"}),
            std::vector<std::string>{"a=fmtp:97 profile-level-id=3"});
}

// No video codec is configured: the table reads the offer's video formats,
// finds no local partner, and the answer refuses the video line with port 0
// (RFC 3264 6) while the audio line is answered.
TEST(VideoAnswer, WithoutLocalVideoTheVideoLineIsRefusedAndAudioKept) {
  SdpWorld w("PCMU;", 1);
  const std::string offer = Offer(
      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
      "m=video 40002 RTP/AVP 98 99\r\nb=AS:384\r\na=rtpmap:98 H264/90000\r\n"
      "a=fmtp:98 profile-level-id=42e01e; packetization-mode=1\r\n"
      "a=rtpmap:99 H263-2000/90000\r\na=fmtp:99 profile=0;level=30\r\n");
  ASSERT_EQ(w.Negotiate(offer), e_Qor_Status_Success);
  T_Qor_UInt8 pt = 0, type = 0;
  Video v{};
  ASSERT_EQ(Qor_SdpProvider_GetRemoteVideoFormat(w.hContext, 1, 0, &pt, &type, &v),
            e_Qor_Status_Success);
  EXPECT_EQ(type, e_Qor_VideoCodec_H264);
  EXPECT_EQ(v.ucLevelIdc, 30);
  ASSERT_EQ(Qor_SdpProvider_GetRemoteVideoFormat(w.hContext, 1, 1, &pt, &type, &v),
            e_Qor_Status_Success);
  EXPECT_EQ(type, e_Qor_VideoCodec_H263_2000);
  EXPECT_EQ(MediaLines(w.Local()),
            (std::vector<std::string>{"m=audio P RTP/AVP 0", "m=video 0 RTP/AVP 98"}));
}

}  // namespace
