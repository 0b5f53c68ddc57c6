// SDP bodies decoded and encoded per second: a plain audio offer and an
// IMS offer with AMR audio, H.264 video and preconditions.
#include <benchmark/benchmark.h>

#include <string>

#include "qor_memory.h"
#include "qor_sdp.h"

namespace {

// Two fixed bodies feed two shared helpers, one per direction, and thin wrappers pair each helper
// with a body. Decoding builds and destroys a model in every iteration, so its figure includes the
// model's whole life. Encoding prepares one model before timing starts and then pays only for
// writing and freeing the text.
const std::string kAudioOffer =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 host.atlanta.example.com\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 97\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:97 iLBC/8000\r\n";

// Two media lines with format parameters, bandwidth and quality-of-service attributes exercise far
// more attribute parsing than the plain offer does.
const std::string kImsOffer =
    "v=0\r\n"
    "o=- 1234 1 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49152 RTP/AVP 97 101\r\n"
    "b=AS:38\r\n"
    "b=RR:1444\r\n"
    "b=RS:494\r\n"
    "a=rtpmap:97 AMR/8000/1\r\n"
    "a=fmtp:97 mode-set=0,2,4,7; mode-change-period=2; octet-align=1\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=rtcp:49153\r\n"
    "a=ptime:20\r\n"
    "a=maxptime:240\r\n"
    "a=curr:qos local none\r\n"
    "a=des:qos mandatory local sendrecv\r\n"
    "m=video 49154 RTP/AVP 98\r\n"
    "b=AS:256\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=fmtp:98 profile-level-id=42e00a; packetization-mode=1\r\n"
    "a=framesize:98 320-240\r\n"
    "a=curr:qos local none\r\n"
    "a=des:qos mandatory local sendrecv\r\n";

void Decode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    T_Qor_HSdp hSdp = nullptr;
    Qor_SdpCreate(&hSdp);
    // A failure marks the run as an error, so a rejected body cannot show up as a fast decode. The
    // model is still destroyed below.
    if (Qor_SdpDecode(hSdp, static_cast<T_Qor_UInt32>(body.size()), body.data()) !=
        e_Qor_Status_Success) {
      state.SkipWithError("body not read");
    }
    Qor_SdpDestroy(&hSdp);
  }
  state.SetItemsProcessed(state.iterations());
  // The byte rate makes the two bodies comparable despite their different lengths.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

// The model is read once; each iteration writes it out as a new body.
void Encode(benchmark::State& state, const std::string& body) {
  T_Qor_HSdp hSdp = nullptr;
  Qor_SdpCreate(&hSdp);
  Qor_SdpDecode(hSdp, static_cast<T_Qor_UInt32>(body.size()), body.data());
  for (auto _ : state) {
    T_Qor_UInt32 length = 0;
    char* pText = nullptr;
    if (Qor_SdpEncode(hSdp, 1, &length, &pText) != e_Qor_Status_Success)
      state.SkipWithError("not written");
    benchmark::DoNotOptimize(pText);
    // Each encode hands back newly allocated text, so it is freed inside the loop; otherwise
    // memory would grow with the iteration count.
    Qor_Free(&pText);
  }
  Qor_SdpDestroy(&hSdp);
  state.SetItemsProcessed(state.iterations());
}

// BENCHMARK registers functions that take only the state, so these wrappers supply the body.
void BM_DecodeAudioOffer(benchmark::State& state) { Decode(state, kAudioOffer); }
void BM_DecodeImsOffer(benchmark::State& state) { Decode(state, kImsOffer); }
void BM_EncodeAudioOffer(benchmark::State& state) { Encode(state, kAudioOffer); }
void BM_EncodeImsOffer(benchmark::State& state) { Encode(state, kImsOffer); }

}  // namespace

BENCHMARK(BM_DecodeAudioOffer);
BENCHMARK(BM_DecodeImsOffer);
BENCHMARK(BM_EncodeAudioOffer);
BENCHMARK(BM_EncodeImsOffer);
BENCHMARK_MAIN();
