// One credentials text for a challenged MESSAGE: Digest MD5 with qop auth
// on a password, and AKAv1-MD5 on an 8-byte RES (HA1, HA2, response and
// the text, as every resent request pays them).
#include <benchmark/benchmark.h>

#include <string>

#include "qor_sip_auth.h"

namespace {

// Challenge and request share these lines, so that the 407 carries the Via branch, Call-ID and
// CSeq of the request it answers.
const char kHead[] =
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\nFrom: <sip:alice@ostrel.test>;tag=1\r\n"
    "To: <sip:bob@ostrel.test>;tag=2\r\nCall-ID: c\r\nCSeq: 1 MESSAGE\r\n";

// The caller owns the result and gives it back with IFX_SIP_MsgRelease.
x_IFX_SIP_Message* Parse(const std::string& text) {
  x_IFX_SIP_Message* p = nullptr;
  IFX_SIP_MsgAlloc(&p);
  IFX_SIP_MsgDecode(p, text.data(), static_cast<uint32_t>(text.size()));
  return p;
}

// Everything before the loop is setup and not timed: the context sees the initial request, then
// its challenge, then for AKA the RES. Each iteration builds the credentials text for that same
// request.
void BM_Credentials(benchmark::State& state) {
  const bool bAka = state.range(0) != 0;
  T_Qor_SipAuthSettings settings{};
  settings.uiType = bAka ? e_Qor_SipAuthType_ImsAka : e_Qor_SipAuthType_Digest;
  settings.pcUserName = "alice@ostrel.test";
  settings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>("s3cr3t");
  // The length leaves out the terminating null.
  settings.uiPasswordLength = 6;
  settings.pcHomeDomain = "sip:ostrel.test";
  T_Qor_SipAuthContext h = nullptr;
  Qor_SipAuthCreateContext(&settings, &h);
  const std::string nonce = bAka ? "I1U8vpY3qJ0hiuZNrke/NeAWZ0mTh8/9lSu+CBL1qL0=" : "4a7b3c2d1e0f";
  const std::string algorithm = bAka ? "AKAv1-MD5" : "MD5";
  x_IFX_SIP_Message* pChallenge =
      Parse(std::string("SIP/2.0 407 Proxy Authentication Required\r\n") + kHead +
            "Proxy-Authenticate: Digest realm=\"ostrel.test\", nonce=\"" + nonce +
            "\", qop=\"auth\", algorithm=" + algorithm + "\r\nContent-Length: 0\r\n\r\n");
  x_IFX_SIP_Message* pRequest = Parse(std::string("MESSAGE sip:bob@ostrel.test SIP/2.0\r\n") +
                                      kHead + "Max-Forwards: 70\r\nContent-Length: 5\r\n\r\nhello");
  Qor_SipAuthAddCredentials(h, pRequest, "proxy");  // the initial request
  Qor_SipAuthHandleChallenge(h, pChallenge, "proxy");
  const T_Qor_UInt8 res[8] = {0xa5, 0x42, 0x11, 0xd5, 0xe3, 0xba, 0x50, 0xbf};
  // Set after the challenge, since in AKA the RES answers the RAND that arrives in the nonce; it
  // is binary, so its length goes along.
  if (bAka) Qor_SipAuthSetSecret(h, res, sizeof res);
  char text[1024];
  for (auto _ : state) {
    if (Qor_SipAuthBuildCredentials(h, pRequest, "proxy", text, sizeof text) !=
        e_Qor_Status_Success) {
      // Leaving by break rather than return still reaches the releases below.
      state.SkipWithError("no credentials");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  IFX_SIP_MsgRelease(&pRequest);
  IFX_SIP_MsgRelease(&pChallenge);
  Qor_SipAuthDestroyContext(&h);
}
// Argument 0 runs Digest MD5 and 1 runs AKAv1-MD5, shown as aka:0 and aka:1.
BENCHMARK(BM_Credentials)->ArgName("aka")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
