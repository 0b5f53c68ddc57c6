// The depacketizers against GStreamer's depayloaders (rtpamrdepay,
// rtpilbcdepay, rtpspeexdepay) on the same RTP packets: the frames we hand
// the decoder, written in storage form (AMR: a header byte with FT and Q in
// front of each frame), equal what GStreamer writes.
#include <random>
#include <string>

#include "oracle_run.h"
#include "payload_support.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

// Builds random AMR, iLBC and Speex payloads and checks that our depacketizer and GStreamer's turn
// them into the same bytes. Compare wraps each payload in an RTP header, lets GstDepay run the
// packets through a gst-launch-1.0 pipeline by way of files, and has Ours unpack the bare payloads
// from pool buffers. Both results are the frames of the whole packet list joined in order, so one
// lost or altered frame makes them differ. The tests need gst-launch-1.0 and the named
// depayloaders on the machine.
Bytes RtpPacket(T_Qor_UInt16 seq, const Bytes& payload) {
  Bytes p = {0x80,
             96,
             static_cast<T_Qor_UInt8>(seq >> 8),
             static_cast<T_Qor_UInt8>(seq),
             0,
             0,
             static_cast<T_Qor_UInt8>(seq >> 8),
             static_cast<T_Qor_UInt8>(seq),
             0,
             0,
             0x12,
             0x34};
  // The header has no CSRC entries and no extension, so the payload starts right after its 12
  // bytes. The timestamp equals seq and rises by one per packet.
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// RFC 4571 framing, which rtpstreamdepay turns back into packets.
Bytes Framed(const std::vector<Bytes>& packets) {
  Bytes out;
  for (const Bytes& p : packets) {
    // The length goes first, high byte before low: a 12-byte header with a 300-byte payload makes
    // 312, written 01 38.
    out.push_back(static_cast<T_Qor_UInt8>(p.size() >> 8));
    out.push_back(static_cast<T_Qor_UInt8>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

bool GstDepay(const std::vector<Bytes>& packets, const std::string& caps, const std::string& depay,
              Bytes* pOut) {
  OracleTempFile in(Framed(packets));
  TempDir dir;
  const std::string out = dir.Path() + "/out.bin";
  std::string ignored;
  // The caps stand in front of rtpstreamdepay because a plain file says nothing about its content.
  // On a failed run pOut keeps what it held.
  if (!Oracle_Run({"gst-launch-1.0", "-q", "filesrc", "location=" + in.Path(), "!", caps, "!",
                   "rtpstreamdepay", "!", depay, "!", "filesink", "location=" + out},
                  &ignored))
    return false;
  *pOut = ReadAll(out);
  return true;
}

// A random octet-aligned AMR payload of 1 to 10 frames: speech, SID, no data.
Bytes RandomAmrPayload(std::mt19937& rng, T_Qor_UInt8 codec) {
  // The SID type is 9 for the wideband codecs (5 and 6) and 8 for narrowband; it is also the
  // highest type drawn below.
  const T_Qor_UInt8 sid = codec >= 5 ? 9 : 8;
  const int n = 1 + rng() % 10;
  Bytes toc, frames;
  for (int i = 0; i < n; ++i) {
    T_Qor_UInt8 ft = static_cast<T_Qor_UInt8>(rng() % (sid + 1));
    const T_Qor_UInt32 bits = Qor_AvmAmrWireBits(codec, ft);
    // F is set on each entry but the last. Type 7 gives 0xBC with another frame after it and 0x3C
    // at the end.
    toc.push_back(static_cast<T_Qor_UInt8>((i + 1 < n ? 0x80 : 0) | ft << 3 | 0x04));
    for (T_Qor_UInt32 b = 0; b < (bits + 7) / 8; ++b)
      frames.push_back(static_cast<T_Qor_UInt8>(rng()));
    // Padding bits are cleared so that both sides start from zero padding: 244 bits leave 4 in the
    // last byte, and the mask is 0xF0.
    if (bits % 8 != 0) frames.back() &= static_cast<T_Qor_UInt8>(0xFF00 >> (bits % 8));
  }
  // CMR 15 in the upper four bits requests no particular mode.
  Bytes payload = {0xF0};
  payload.insert(payload.end(), toc.begin(), toc.end());
  payload.insert(payload.end(), frames.begin(), frames.end());
  return payload;
}

class PayloadOracle : public PayloadTest {
 protected:
  // Our frames of every packet, in the storage form GStreamer writes.
  Bytes Ours(const T_Qor_AvmCodecParams& codec, const std::vector<Bytes>& payloads) {
    Bytes out;
    for (const Bytes& payload : payloads) {
      T_Qor_AvmMediaBuffer* r = Received(&codec, payload);
      Bytes frames;
      EXPECT_EQ(Unpack(r, &frames), 10u);
      // Types 3 to 6 are the AMR codecs. Frames of other codecs are stored without a header byte,
      // so they are joined as they come.
      if (codec.ucCodecType < 3 || codec.ucCodecType > 6) {
        out.insert(out.end(), frames.begin(), frames.end());
        continue;
      }
      size_t at = 0;
      for (T_Qor_UInt32 i = 0; i < r->m_ucFrameCount; ++i) {
        const T_Qor_UInt8 ft = r->m_aucFrameTypes[i];
        // Unpacked AMR frames lie back to back without lengths, so the type alone tells where the
        // next begins: 244 bits take 31 bytes.
        const size_t bytes = (Qor_AvmAmrWireBits(codec.ucCodecType, ft) + 7) / 8;
        out.push_back(static_cast<T_Qor_UInt8>(ft << 3 | 0x04));
        out.insert(out.end(), frames.begin() + at, frames.begin() + at + bytes);
        at += bytes;
      }
    }
    return out;
  }
  void Compare(const T_Qor_AvmCodecParams& codec, const std::vector<Bytes>& payloads,
               const std::string& caps, const std::string& depay) {
    std::vector<Bytes> packets;
    // Sequence numbers start at 1 and have no gaps, so GStreamer sees a stream without loss.
    for (size_t i = 0; i < payloads.size(); ++i)
      packets.push_back(RtpPacket(static_cast<T_Qor_UInt16>(i + 1), payloads[i]));
    Bytes theirs;
    ASSERT_TRUE(GstDepay(packets, caps, depay, &theirs)) << depay;
    const Bytes ours = Ours(codec, payloads);
    // rtpspeexdepay opens its stream with a Speex header and a comment.
    if (depay == "rtpspeexdepay" && theirs.size() > ours.size()) {
      EXPECT_EQ(std::string(theirs.begin(), theirs.begin() + 5), "Speex");
      // Keeping only the tail as long as our output drops both leading packets without knowing
      // their sizes.
      theirs.erase(theirs.begin(), theirs.end() - static_cast<std::ptrdiff_t>(ours.size()));
    }
    EXPECT_EQ(ours, theirs) << depay;
  }
};

TEST_F(PayloadOracle, OctetAlignedAmrMatchesRtpamrdepay) {
  // The fixed seed gives the same payloads on each run, so a failure can be repeated.
  std::mt19937 rng(4867);
  for (T_Qor_UInt8 type : {4, 6}) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 40; ++i) payloads.push_back(RandomAmrPayload(rng, type));
    const bool wide = type == 6;
    Compare(
        AudioCodec(type, wide ? 16000 : 8000), payloads,
        std::string("application/x-rtp-stream,media=audio,payload=96,octet-align=(string)1,") +
            (wide ? "clock-rate=16000,encoding-name=AMR-WB" : "clock-rate=8000,encoding-name=AMR"),
        "rtpamrdepay");
  }
}

TEST_F(PayloadOracle, IlbcAndSpeexFramesMatchTheirDepayloaders) {
  std::mt19937 rng(3952);
  struct Case {
    T_Qor_UInt8 type;
    T_Qor_UInt16 clock;
    T_Qor_UInt8 frameMs;
    size_t bytes;
    std::string caps;
    std::string depay;
  };
  const Case cases[] = {
      {12, 8000, 20, 38, "encoding-name=ILBC,clock-rate=8000,mode=(string)20", "rtpilbcdepay"},
      {12, 8000, 30, 50, "encoding-name=ILBC,clock-rate=8000,mode=(string)30", "rtpilbcdepay"},
      {7, 8000, 20, 38, "encoding-name=SPEEX,clock-rate=8000", "rtpspeexdepay"},
      {8, 16000, 20, 70, "encoding-name=SPEEX,clock-rate=16000", "rtpspeexdepay"},
  };
  for (const Case& k : cases) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 30; ++i) {
      // One to three whole frames per packet: our side drops odd bytes after the last whole frame,
      // and a partial frame would test that instead.
      Bytes p(k.bytes * (1 + rng() % 3));
      // Random content will do, since frames are only cut and copied here, not decoded.
      for (auto& b : p) b = static_cast<T_Qor_UInt8>(rng());
      payloads.push_back(p);
    }
    Compare(AudioCodec(k.type, k.clock, k.frameMs), payloads,
            "application/x-rtp-stream,media=audio,payload=96," + k.caps, k.depay);
  }
}

}  // namespace
