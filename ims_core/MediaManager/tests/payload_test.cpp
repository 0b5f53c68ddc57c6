// RTP payload formats: the byte layouts of RFC 4867 and the fixed-frame
// codecs, the video cuts, round trips, and payloads that must be refused.
#include <numeric>

#include "payload_support.h"

namespace {

// Checks the packetizer and depacketizer byte by byte, on pool buffers from the PayloadTest
// fixture. Sending tests lay out an encoded buffer, call Pack and compare the payloads, their
// number and their markers; receiving tests call Unpack on given bytes and compare status and
// data. The AMR round trip feeds the packetizer's output back to the depacketizer. Status 10
// stands for success throughout, and refused payloads are expected to give 11, or 32 for a wrong
// clock rate.
Bytes Frame(T_Qor_UInt32 bytes, T_Qor_UInt8 seed) {
  Bytes f(bytes);
  std::iota(f.begin(), f.end(), seed);
  return f;
}

// Keeps only the bits a frame type carries on the wire, as a receiver
// writes them back.
Bytes Trimmed(Bytes f, T_Qor_UInt8 codec, T_Qor_UInt8 ft) {
  const T_Qor_UInt32 bits = Qor_AvmAmrWireBits(codec, ft);
  // Type 7 of narrowband AMR has 244 bits, so byte 30 keeps its upper four. With a whole number of
  // bytes there is nothing to clear, and an index of bits / 8 would lie past the end.
  if (bits % 8 != 0) f[bits / 8] &= static_cast<T_Qor_UInt8>(0xFF00 >> (bits % 8));
  return f;
}

TEST_F(PayloadTest, OctetAlignedAmrCarriesCmrAndTableOfContents) {
  const T_Qor_AvmCodecParams amr = AudioCodec(4);
  struct Case {
    Bytes types;
    Bytes head;
  };
  // 0xF0 is CMR 15. 0x3C is a last entry of type 7 with Q set; 0xBC is the same with F set because
  // 0x44, the entry of type 8, follows. The payloads come to 1 + 1 + 31 = 33 and 1 + 2 + 31 + 5 =
  // 39 bytes.
  for (const Case& k : {Case{{7}, {0xF0, 0x3C}}, Case{{7, 8}, {0xF0, 0xBC, 0x44}}}) {
    std::vector<Bytes> frames;
    Bytes expected = k.head;
    for (T_Qor_UInt8 ft : k.types) {
      // The frame type is also the seed, so the two frames differ and a swap would show.
      frames.push_back(Frame((Qor_AvmAmrWireBits(4, ft) + 7) / 8, ft));
      expected.insert(expected.end(), frames.back().begin(), frames.back().end());
    }
    auto sent = Pack(EncodedAmr(&amr, k.types, frames));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(sent[0].codec, 4);
  }
}

TEST_F(PayloadTest, BandwidthEfficientAmrPacksBitsBackToBack) {
  const T_Qor_AvmCodecParams amr = AudioCodec(3);
  // 31 bytes hold the 244 bits of type 7 and four bits of padding, which must not reach the wire.
  const Bytes speech = Frame(31, 0xA5);
  auto sent = Pack(EncodedAmr(&amr, {7}, {speech}));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].bytes.size(), 32u);  // 4 + 6 + 244 bits
  EXPECT_EQ(sent[0].bytes[0], 0xF3);     // CMR 1111, F 0, FT 011
  EXPECT_EQ(sent[0].bytes[1] >> 6, 3);   // last FT bit, Q
  // Speech starts at bit 10, so the second byte takes its first six bits: 0xA5 >> 2 is 0x29, and
  // the whole byte is 0xE9.
  EXPECT_EQ(sent[0].bytes[1] & 0x3F, speech[0] >> 2);
}

TEST_F(PayloadTest, AmrFramesComeBackUnchangedInBothModes) {
  // Type 8 is the SID in narrowband and a speech mode in wideband, so the same lists test
  // different sizes. Type 15 is NO_DATA, and the list of three equal types checks that repeats are
  // kept apart.
  const std::vector<Bytes> typeLists = {{7}, {0, 1, 2, 3, 4, 5, 6, 7}, {8}, {7, 8, 15}, {2, 2, 2}};
  for (T_Qor_UInt8 codec : {3, 4, 5, 6}) {
    // Codecs 3 and 5 take the bandwidth-efficient path, 4 and 6 the octet-aligned one.
    const T_Qor_AvmCodecParams params = AudioCodec(codec, codec >= 5 ? 16000 : 8000);
    for (const Bytes& types : typeLists) {
      std::vector<Bytes> frames;
      Bytes expected;
      for (T_Qor_UInt8 ft : types) {
        // The seed ft * 17 stays within a byte even for type 15 (255) and gives each type its own
        // pattern.
        frames.push_back(Frame((Qor_AvmAmrWireBits(codec, ft) + 7) / 8, ft * 17));
        // Octet-aligned frames travel whole, padding bits included.
        const Bytes kept = params.ucOctetAlign ? frames.back() : Trimmed(frames.back(), codec, ft);
        expected.insert(expected.end(), kept.begin(), kept.end());
      }
      // The untrimmed frames go in, so in bandwidth-efficient mode the set padding bits must
      // vanish on the way.
      auto sent = Pack(EncodedAmr(&params, types, frames));
      ASSERT_EQ(sent.size(), 1u);
      T_Qor_AvmMediaBuffer* r = Received(&params, sent[0].bytes);
      Bytes unpacked;
      ASSERT_EQ(Unpack(r, &unpacked), 10u) << int(codec);
      ASSERT_EQ(r->m_ucFrameCount, types.size());
      EXPECT_EQ(Bytes(r->m_aucFrameTypes, r->m_aucFrameTypes + types.size()), types);
      EXPECT_EQ(Bytes(unpacked.begin(), unpacked.begin() + expected.size()), expected)
          << "codec " << int(codec) << " frames " << types.size();
    }
  }
}

TEST_F(PayloadTest, AmrSidFramesMoveThirtyNineBits) {
  EXPECT_EQ(Qor_AvmAmrWireBits(3, 8), 39);
  EXPECT_EQ(Qor_AvmAmrWireBits(5, 9), 40);
  const T_Qor_AvmCodecParams amr = AudioCodec(3);
  // The STI bit and the mode indication sit in bits 35 to 38 of the SID.
  const Bytes sid = {0x12, 0x34, 0x56, 0x78, 0x9E};
  // The last byte, 0x9E, has bits 35 to 38 set and its one padding bit clear. With only 35 bits
  // moved it would come back as 0x80; with 39 it returns whole.
  auto sent = Pack(EncodedAmr(&amr, {8}, {sid}));
  ASSERT_EQ(sent.size(), 1u);
  // 49 bits round up to 7 bytes.
  EXPECT_EQ(sent[0].bytes.size(), 7u);  // 4 + 6 + 39 bits
  Bytes unpacked;
  ASSERT_EQ(Unpack(Received(&amr, sent[0].bytes), &unpacked), 10u);
  EXPECT_EQ(unpacked, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9E}));
}

struct RefusedCase {
  const char* what;
  T_Qor_UInt8 codec;
  Bytes payload;
};

TEST_F(PayloadTest, MalformedAmrPayloadsAreRefused) {
  Bytes entries33(34, 0x84);  // CMR then 33 entries with F set...
  entries33[33] = 0x04;       // ...the last one closing the table
  // Type 0 takes 12 bytes a frame, so the payload is long enough for its 33 frames and only their
  // number can be the reason for refusal.
  entries33.resize(34 + 33 * 12);
  Bytes entries32(33, 0x84);
  entries32[32] = 0x04;
  entries32.resize(33 + 32 * 12);
  // Each payload breaks one rule. 0xBC has F set, so the table promises an entry that never comes;
  // 0x4C is type 9, which narrowband AMR has no frame for. In bandwidth-efficient form F3 C0 00
  // announces 244 bits and holds 14, and 0xFF leaves four bits after the CMR where an entry needs
  // six.
  const RefusedCase cases[] = {
      {"33 table entries", 4, entries33},
      {"table without end", 4, {0xF0, 0xBC, 0xBC}},
      {"frame past the end", 4, Bytes(1 + 1 + 30, 0x3C)},  // FT 7 needs 31
      {"empty", 4, {}},
      {"reserved frame type", 4, {0xF0, 0x4C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bits past the end", 3, {0xF3, 0xC0, 0x00}},
      {"entries past the end", 3, {0xFF}},
  };
  for (const RefusedCase& k : cases) {
    const T_Qor_AvmCodecParams params = AudioCodec(k.codec);
    EXPECT_EQ(Unpack(Received(&params, k.payload)), 11u) << k.what;
  }
  const T_Qor_AvmCodecParams oa = AudioCodec(4);
  // The counterpart to the first case: 32 entries with 32 full frames are accepted, which puts the
  // limit exactly between 32 and 33.
  EXPECT_EQ(Unpack(Received(&oa, entries32)), 10u);
}

// One received payload and its expected outcome; frames and keptLength count only when status is
// 10.
struct FixedCase {
  T_Qor_UInt8 codec;
  T_Qor_UInt16 clock;
  T_Qor_UInt8 frameMs;
  T_Qor_UInt32 length;
  T_Qor_Status status;
  T_Qor_UInt8 frames;
  T_Qor_UInt32 keptLength;
};

TEST_F(PayloadTest, FrameCodecsGiveWholeFrames) {
  // Frame sizes follow from codec, clock and duration: PCMU at 8000 Hz has 160 bytes in 20 ms, so
  // 320 bytes are two frames, while 10 ms of PCMA halve the size and double the count. A rest
  // after the last whole frame is cut off, as 40 bytes of GSM become 33.
  const FixedCase cases[] = {
      {1, 8000, 20, 320, 10, 2, 320},    // PCMU, 160-byte frames
      {2, 8000, 10, 320, 10, 4, 320},    // PCMA, 80-byte frames
      {1, 16000, 20, 320, 32, 0, 0},     // G.711 runs at 8000 Hz only
      {1, 8000, 20, 100, 11, 0, 0},      // shorter than a frame
      {11, 8000, 20, 66, 10, 2, 66},     // GSM: two frames
      {11, 8000, 20, 40, 10, 1, 33},     // GSM: the odd bytes go
      {11, 8000, 20, 32, 11, 0, 0},      // GSM: shorter than a frame
      {12, 8000, 20, 76, 10, 2, 76},     // iLBC 20 ms
      {12, 8000, 30, 50, 10, 1, 50},     // iLBC 30 ms
      {12, 8000, 30, 38, 11, 0, 0},      // a 20 ms frame in a 30 ms stream
      {7, 8000, 20, 38, 10, 1, 38},      // Speex narrowband
      {8, 16000, 20, 140, 10, 2, 140},   // Speex wideband
      {10, 16000, 20, 120, 10, 1, 120},  // G.722
      {15, 16000, 20, 57, 10, 1, 57},    // SILK: one frame of any length
  };
  for (const FixedCase& k : cases) {
    const T_Qor_AvmCodecParams params = AudioCodec(k.codec, k.clock, k.frameMs);
    T_Qor_AvmMediaBuffer* r = Received(&params, Bytes(k.length, 0x55));
    EXPECT_EQ(Unpack(r), k.status) << int(k.codec) << "/" << k.length;
    // A refused payload yields no frames, so there is nothing more to compare.
    if (k.status != 10u) continue;
    EXPECT_EQ(r->m_ucFrameCount, k.frames) << int(k.codec) << "/" << k.length;
    EXPECT_EQ(r->m_uiLength, k.keptLength) << int(k.codec) << "/" << k.length;
  }
}

TEST_F(PayloadTest, FrameCodecsGoOutAsTheyAre) {
  const T_Qor_AvmCodecParams pcmu = AudioCodec(1);
  T_Qor_AvmMediaBuffer* b = Encoded(e_Qor_AvmKind_Audio, Frame(160, 1));
  // Encoded leaves the codec unset, and the marker at 0; both are given here so that the marker
  // can be seen to pass through.
  b->m_pAudioParams = &pcmu;
  b->m_uiMarker = 1;
  auto sent = Pack(b);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Frame(160, 1));
  EXPECT_EQ(sent[0].marker, 1);
}

TEST_F(PayloadTest, TelephoneEventsAndUnknownKindsAreNotUnpacked) {
  const T_Qor_AvmCodecParams events = AudioCodec(16);
  T_Qor_AvmMediaBuffer* r = Received(&events, {1, 0x80, 0, 160});
  // f starts as r, not null, so the null below proves that the depacketizer wrote it. Unpack could
  // not show this, as its own pointer starts at null.
  T_Qor_AvmMediaBuffer* f = r;
  EXPECT_EQ(Qor_AvmDepacketize(m_hPool, r, &f), 10u);
  EXPECT_EQ(f, nullptr);
  // With no frames handed out, no second reference may be taken; the test's own is the only one to
  // release.
  EXPECT_EQ(r->m_ucRefCount, 1);
  Qor_AvmBufferPoolRelease(m_hPool, r);
}

// A picture and the packets it should become: lengths and markers have one entry per packet, in
// order. For H.263 only the number of lengths is used, since its bytes are checked apart.
struct VideoCase {
  const char* what;
  T_Qor_UInt8 codec;
  Bytes data;
  std::vector<T_Qor_UInt32> lengths;
  Bytes markers;
};

Bytes NoZeroPairs(T_Qor_UInt32 n) {
  Bytes d(n);
  // Values run from 1 to 250 and start again, so no zero occurs and no start code can appear by
  // chance.
  for (T_Qor_UInt32 i = 0; i < n; ++i) d[i] = static_cast<T_Qor_UInt8>(1 + i % 250);
  return d;
}

TEST_F(PayloadTest, VideoPicturesAreCutAsTheirFormatsSay) {
  Bytes h263Start = NoZeroPairs(1000 - 2);
  h263Start[0] = h263Start[1] = 0;  // the picture starts with a start code (at offset 22)
  Bytes mp4vLateCode = NoZeroPairs(3800);
  // 00 00 01 B0 at offset 2500 lies beyond the first 1900 bytes, where a cut would otherwise fall;
  // the picture is then expected in one piece.
  mp4vLateCode[2500] = 0;
  mp4vLateCode[2501] = 0;
  mp4vLateCode[2502] = 1;
  mp4vLateCode[2503] = 0xB0;
  // Cuts fall at 1900 bytes: 3800 bytes of MP4V-ES make two equal packets. H.264 goes out whole up
  // to 2020 bytes, and one byte more gives 1900 and 121.
  const VideoCase cases[] = {
      {"H.263 picture with a start code", 2, Bytes(2, 0x7F), {2}, {1}},
      {"MP4V-ES without late start code", 3, NoZeroPairs(3800), {1900, 1900}, {0, 1}},
      {"MP4V-ES with a late start code", 3, mp4vLateCode, {3800}, {0}},
      {"H.264 of 2020 bytes", 4, NoZeroPairs(2020), {2020}, {0}},
      {"H.264 of 2021 bytes", 4, NoZeroPairs(2021), {1900, 121}, {0, 1}},
  };
  for (const VideoCase& k : cases) {
    const T_Qor_AvmVideoParams video{k.codec, 90000, 0, 0};
    // The pictures need the large buffer size, hence the last argument.
    T_Qor_AvmMediaBuffer* b = Encoded(e_Qor_AvmKind_Video, k.data, 1);
    b->m_pVideoParams = &video;
    if (k.codec == 2) {  // a 1000-byte picture from offset 22 that opens with 00 00
      std::memcpy(b->m_pData + kQorAvmH263Start, h263Start.data(), h263Start.size());
      b->m_pData[22] = b->m_pData[23] = 0;
      b->m_uiLength = kQorAvmH263Start + 1000;
    }
    auto sent = Pack(b);
    ASSERT_EQ(sent.size(), k.lengths.size()) << k.what;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].marker, k.markers[i]) << k.what;
      if (k.codec != 2) {
        EXPECT_EQ(sent[i].bytes.size(), k.lengths[i]) << k.what;
      }
    }
    if (k.codec == 2) {
      // The two-byte header 04 00 has the P bit set and takes the place of the picture's leading
      // 00 00, so 1000 picture bytes leave as 2 + 998.
      EXPECT_EQ(sent[0].bytes.size(), 2u + 998u);
      EXPECT_EQ(sent[0].bytes[0], 0x04);
      EXPECT_EQ(sent[0].bytes[1], 0x00);
    }
  }
}

TEST_F(PayloadTest, LongH263PictureWithoutZeroPairHoldsTwoBytesBack) {
  const T_Qor_AvmVideoParams video{2, 90000, 0, 0};
  const Bytes picture = NoZeroPairs(2500);
  // The two bytes only get a video buffer set up; the picture and the length are then written over
  // it at the H.263 start offset.
  T_Qor_AvmMediaBuffer* b = Encoded(e_Qor_AvmKind_Video, Bytes(2, 0x11), 1);
  b->m_pVideoParams = &video;
  std::memcpy(b->m_pData + kQorAvmH263Start, picture.data(), picture.size());
  b->m_uiLength = kQorAvmH263Start + 2500;
  auto sent = Pack(b);
  ASSERT_EQ(sent.size(), 2u);
  // Header and picture part together make 1900 bytes, so the first packet carries 1898 and the
  // second the remaining 602.
  EXPECT_EQ(sent[0].bytes.size(), 2u + 1898u);
  EXPECT_EQ(Bytes(sent[0].bytes.begin() + 2, sent[0].bytes.end()),
            Bytes(picture.begin(), picture.begin() + 1898));
  // P stays clear because the second part does not begin at a start code; a receiver must not put
  // zeros in front of it.
  EXPECT_EQ(Bytes(sent[1].bytes.begin(), sent[1].bytes.begin() + 2), (Bytes{0, 0}));
  EXPECT_EQ(Bytes(sent[1].bytes.begin() + 2, sent[1].bytes.end()),
            Bytes(picture.begin() + 1898, picture.end()));
  EXPECT_EQ(sent[0].marker, 0);
  EXPECT_EQ(sent[1].marker, 1);
}

TEST_F(PayloadTest, H263HeaderIsSkippedAndTheStartCodeRestored) {
  const T_Qor_AvmVideoParams video{2, 90000, 0, 0};
  struct Case {
    Bytes payload;
    T_Qor_Status status;
    Bytes data;
  };
  // With P set, the two header bytes become 00 00 and the length stays 4; without it they are
  // dropped. PLEN is the low bit of the first byte and the upper five of the second: 00 10 gives 2
  // extra bytes to skip, 01 F8 gives 63, more than the payload holds. A single byte is too short
  // for the header.
  const Case cases[] = {
      {{0x04, 0x00, 0x80, 0x02}, 10, {0x00, 0x00, 0x80, 0x02}},  // P: start code back
      {{0x00, 0x00, 0x80, 0x02}, 10, {0x80, 0x02}},
      {{0x02, 0x00, 0x55, 0x80}, 10, {0x80}},        // V: VRC byte skipped
      {{0x00, 0x10, 0x01, 0x02, 0x09}, 10, {0x09}},  // PLEN 2
      {{0x01, 0xF8, 0x00}, 11, {}},                  // PLEN 63 past the end
      {{0x04}, 11, {}},
  };
  for (const Case& k : cases) {
    T_Qor_AvmCodecParams unused{};
    T_Qor_AvmMediaBuffer* r = Received(&unused, k.payload);
    // Received builds audio buffers, so the kind and the video parameters are set afterwards; the
    // audio ones only fill its argument.
    r->m_ucKind = e_Qor_AvmKind_Video;
    r->m_pVideoParams = &video;
    Bytes data;
    EXPECT_EQ(Unpack(r, &data), k.status);
    if (k.status == 10u) {
      EXPECT_EQ(data, k.data);
    }
  }
}

}  // namespace
