// Arbitrary bytes as a peer's SDP: every video format it carries that the
// video table reads is written back as our own offer, and that offer, read
// as a peer would send it, gives the same values: codec, clock, picture
// sizes, packet time and the codec's own parameters (H.263 profile, level
// and intervals; MPEG-4 visual profile, level and configuration; H.264
// profile-level-id), H.264 going out as single NAL units.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qor_memory.h"
#include "qor_sdp_provider.h"

namespace {

using Video = T_Qor_AvmVideoCodecParams;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Both are made on the first input and kept for the life of the process; every Context draws on
// this one provider.
T_Qor_AvmManager g_hAvm = nullptr;
T_Qor_SdpProvider g_hProvider = nullptr;

// Holds one SDP context for a scope, so the early return on a refused SDP destroys it as well.
struct Context {
  // 1 is for a side that reads a remote SDP, 0 for the side that writes an offer; only the latter
  // needs a local session set up before media is added.
  explicit Context(T_Qor_Bool bAnswerer) {
    Require(Qor_SdpProvider_CreateContext(&h, g_hProvider) == e_Qor_Status_Success);
    Qor_SdpProvider_SetAnswerer(h, bAnswerer);
    if (bAnswerer == 0) Qor_SdpProvider_InitLocalSession(h);
  }
  ~Context() { Qor_SdpProvider_DestroyContext(&h); }
  T_Qor_SdpContext h = nullptr;
};

void RequireSameValues(const Video& a, const Video& b) {
  Require(a.ucCodecType == b.ucCodecType && a.uiClockRate == b.uiClockRate &&
          a.uiPictureSizes == b.uiPictureSizes && a.ucPtime == b.ucPtime);
  switch (a.ucCodecType) {
    case e_Qor_VideoCodec_H263_2000:
      Require(a.ucProfile == b.ucProfile && a.ucLevel == b.ucLevel &&
              a.ucSqcifMpi == b.ucSqcifMpi && a.ucQcifMpi == b.ucQcifMpi &&
              a.ucCifMpi == b.ucCifMpi && a.usCustomWidth == b.usCustomWidth &&
              a.usCustomHeight == b.usCustomHeight && a.usCustomMpi == b.usCustomMpi);
      break;
    case e_Qor_VideoCodec_Mpeg4Visual:
      Require(a.ucProfile == b.ucProfile && a.ucLevel == b.ucLevel &&
              a.ucConfigLength == b.ucConfigLength &&
              std::memcmp(a.aucConfig, b.aucConfig, a.ucConfigLength) == 0);
      break;
    default:
      Require(a.ucProfileIdc == b.ucProfileIdc && a.ucConstraints == b.ucConstraints &&
              a.ucLevelIdc == b.ucLevelIdc && a.ucPacketizationMode == b.ucPacketizationMode);
  }
}

// Our offer of one record, as text.
std::vector<char> Written(Video record) {
  Context offer(0);
  T_Qor_UInt8 type = record.ucCodecType, index = 255;
  // The list only points at type and record, so both must stay alive while it is in use; here they
  // last until the function returns.
  T_Qor_SdpCodecList list{1, &type, nullptr, 1, &record};
  Require(Qor_SdpProvider_AddMedia(offer.h, e_Qor_SdpMediaKind_Video, &list, &index) ==
          e_Qor_Status_Success);
  char* pText = nullptr;
  T_Qor_UInt16 length = 0;
  Require(Qor_SdpProvider_EncodeLocalSdp(offer.h, 0, &pText, &length) == e_Qor_Status_Success);
  // Copied by the reported length, not up to a terminator, before the encoder's buffer is freed,
  // which is up to the caller.
  std::vector<char> text(pText, pText + length);
  Qor_Free(&pText);
  return text;
}

void RoundTrip(const Video& first) {
  const std::vector<char> text = Written(first);
  // Plays the peer: a fresh context with nothing of the offer in it, so the values can come only
  // from the text.
  Context again(1);
  T_Qor_Bool mismatch = 0;
  Require(Qor_SdpProvider_SetRemoteSdp(again.h, static_cast<T_Qor_UInt16>(text.size()), text.data(),
                                       &mismatch) == e_Qor_Status_Success);
  // 255 lies outside the 96 to 127 checked below, so a payload type that was never filled in is
  // caught.
  T_Qor_UInt8 pt = 255, type = 0;
  Video second{};
  // Media 0, format 0: the offer was built with one video medium holding one record.
  Require(Qor_SdpProvider_GetRemoteVideoFormat(again.h, 0, 0, &pt, &type, &second) ==
          e_Qor_Status_Success);
  Video expected = first;
  // H.263 goes out under its 2000 name, H.264 in packetization mode 0.
  if (expected.ucCodecType == e_Qor_VideoCodec_H263_1998)
    expected.ucCodecType = e_Qor_VideoCodec_H263_2000;
  if (expected.ucCodecType == e_Qor_VideoCodec_H264) expected.ucPacketizationMode = 0;
  // 96 to 127 is the dynamic payload type range of RTP.
  Require(type == expected.ucCodecType && pt >= 96 && pt <= 127);
  RequireSameValues(expected, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_hProvider == nullptr) {
    Qor_AvmManagerCreateFromText("PCMU;", &g_hAvm);
    Qor_SdpProvider_Create(g_hAvm, nullptr, &g_hProvider);
  }
  // The length is passed on as 16 bits; a size of 65536 would wrap to 0.
  if (size > 0xFFFF) return 0;
  Context received(1);
  T_Qor_Bool mismatch = 0;
  if (Qor_SdpProvider_SetRemoteSdp(received.h, static_cast<T_Qor_UInt16>(size),
                                   reinterpret_cast<const char*>(data),
                                   &mismatch) != e_Qor_Status_Success)
    return 0;
  T_Qor_UInt8 media = 0;
  Qor_SdpProvider_GetRemoteMediaCount(received.h, &media);
  for (T_Qor_UInt8 m = 0; m < media; ++m) {
    T_Qor_UInt32 kind = 0;
    if (Qor_SdpProvider_GetRemoteMediaKind(received.h, m, &kind) != e_Qor_Status_Success ||
        kind != e_Qor_SdpMediaKind_Video)
      continue;
    T_Qor_UInt8 formats = 0;
    Qor_SdpProvider_GetRemoteMediaFormatCount(received.h, m, &formats);
    for (T_Qor_UInt8 f = 0; f < formats; ++f) {
      T_Qor_UInt8 pt = 255, type = 0;
      Video first{};
      // The call must succeed for every index below the reported count, even for a format the
      // table cannot read; that one comes back as type None and is not written again.
      Require(Qor_SdpProvider_GetRemoteVideoFormat(received.h, m, f, &pt, &type, &first) ==
              e_Qor_Status_Success);
      Require(type == e_Qor_VideoCodec_None || type == first.ucCodecType);
      if (type != e_Qor_VideoCodec_None) RoundTrip(first);
    }
  }
  return 0;
}
