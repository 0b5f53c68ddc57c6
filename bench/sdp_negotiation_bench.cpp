// Offers answered per second: parsed, negotiated and the answer written,
// by our SDP provider and by libre's offer/answer on the same offers in the
// same run. Both answer with PCMU, PCMA, AMR (both alignments) and
// telephone-event. A fresh answer of ours also chooses (and probes) a port
// per line; a re-offer on the same context does not.
#include <benchmark/benchmark.h>

#include <string>

#include "libre_answerer.h"
#include "qor_memory.h"
#include "qor_sdp_provider.h"

namespace {

// Each benchmark takes an index into this table, so all three runs see identical text. Our side
// keeps a provider for the whole run and works through a context, which takes the remote offer,
// negotiates and then encodes the answer, in that order. The fresh run makes a new context per
// iteration, while the re-offer run keeps one and feeds it the same offer again. The libre run
// goes through a single helper call.
const std::string kOffers[] = {
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 "
    "0\r\n"
    "m=audio 49170 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:97 "
    "iLBC/8000\r\n",
    "v=0\r\no=- 1234 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 49152 RTP/AVP 96 97 101\r\nb=AS:38\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 "
    "mode-set=0,2,4,7\r\n"
    "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=ptime:20\r\na=maxptime:240\r\na=sendrecv\r\n",
};

// Owns the codec manager and the provider created from it. The destructor releases them in reverse
// order, so the provider never outlives its manager.
struct Ours {
  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_SdpProvider hProvider = nullptr;
  Ours() {
    Qor_AvmManagerCreateFromText("PCMU;PCMA;AMR;", &hAvm);
    Qor_SdpProvider_Create(hAvm, nullptr, &hProvider);
  }
  ~Ours() {
    Qor_SdpProvider_Destroy(&hProvider);
    Qor_AvmManagerDestroy(&hAvm);
  }
};

// The address, answerer role and precondition mode are all set before any offer is applied. The
// caller owns the returned context and must destroy it before the provider goes.
T_Qor_SdpContext AnsweringContext(const Ours& ours) {
  T_Qor_SdpContext hContext = nullptr;
  Qor_SdpProvider_CreateContext(&hContext, ours.hProvider);
  T_Qor_HString hAddress = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hAddress);
  Qor_SdpProvider_SetLocalAddress(hContext, hAddress, 1);
  Qor_StringDestroy(&hAddress);
  Qor_SdpProvider_SetAnswerer(hContext, 1);
  Qor_SdpProvider_SetPreconditionMode(hContext, 0);
  return hContext;
}

bool Answer(T_Qor_SdpContext hContext, const std::string& offer) {
  T_Qor_Bool mismatch = 0;
  char* pText = nullptr;
  T_Qor_UInt16 length = 0;
  // The chain stops at the first step that fails, so a bad offer is never negotiated or encoded.
  // In that case pText is still null when it reaches Qor_Free.
  const bool ok =
      Qor_SdpProvider_SetRemoteSdp(hContext, static_cast<T_Qor_UInt16>(offer.size()), offer.data(),
                                   &mismatch) == e_Qor_Status_Success &&
      Qor_SdpProvider_Negotiate(hContext) == e_Qor_Status_Success &&
      Qor_SdpProvider_EncodeLocalSdp(hContext, 0, &pText, &length) == e_Qor_Status_Success;
  Qor_Free(&pText);
  return ok;
}

void BM_OstrelFreshAnswer(benchmark::State& state) {
  Ours ours;
  const std::string& offer = kOffers[state.range(0)];
  for (auto _ : state) {
    // Creating and destroying the context inside the loop is what makes every answer a first one;
    // the provider's own set-up stays outside the timing.
    T_Qor_SdpContext hContext = AnsweringContext(ours);
    if (!Answer(hContext, offer)) state.SkipWithError("negotiation failed");
    Qor_SdpProvider_DestroyContext(&hContext);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelFreshAnswer)->Arg(0)->Arg(1);

void BM_OstrelReoffer(benchmark::State& state) {
  Ours ours;
  const std::string& offer = kOffers[state.range(0)];
  T_Qor_SdpContext hContext = AnsweringContext(ours);
  // This untimed first answer brings the context past its initial negotiation, so the loop
  // measures only repeats.
  Answer(hContext, offer);
  for (auto _ : state) {
    if (!Answer(hContext, offer)) state.SkipWithError("negotiation failed");
  }
  Qor_SdpProvider_DestroyContext(&hContext);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelReoffer)->Arg(0)->Arg(1);

void BM_LibreAnswer(benchmark::State& state) {
  // Library start and close stay outside the loop, so only the answers are timed.
  libre_init();
  const std::string& offer = kOffers[state.range(0)];
  for (auto _ : state) {
    // An empty answer is how the helper's failure is recognised here.
    if (libre_answerer::Answer(offer).empty()) state.SkipWithError("libre negotiation failed");
  }
  state.SetItemsProcessed(state.iterations());
  libre_close();
}
BENCHMARK(BM_LibreAnswer)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
