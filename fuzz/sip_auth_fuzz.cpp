// WWW-Authenticate, Proxy-Authenticate and Authentication-Info values
// through the kit's parser into the authentication handlers of a Digest, an
// AKA and a register-client context. The handlers answer only their
// documented statuses; credentials written after a taken challenge read back
// through the kit to the challenge's realm, nonce and opaque, hold a
// 32-digit response and never break out of their header.
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_sip_auth.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Drops each double quote, the inner ones as well as the outer pair, so "abc" in quotes and a bare
// abc compare equal. A backslash stays.
std::string Unquoted(const char* pc) {
  std::string out;
  for (; *pc != '\0'; ++pc) {
    if (*pc != '"') out.push_back(*pc);
  }
  return out;
}

// Owns one kit message for a scope. A text that does not decode is released at once, and callers
// read a null p as "not decoded"; the destructor then runs on that same p. Pass it by reference,
// as a copy would release the same message again.
struct Message {
  x_IFX_SIP_Message* p = nullptr;
  explicit Message(const std::string& text) {
    IFX_SIP_MsgAlloc(&p);
    if (IFX_SIP_MsgDecode(p, text.data(), static_cast<uint32_t>(text.size())) != 0)
      IFX_SIP_MsgRelease(&p);
  }
  ~Message() { IFX_SIP_MsgRelease(&p); }
};

// Shared by the requests and the response. It ends after a full line, so callers put a start line
// before it and add their own headers and the blank line.
const char kHead[] =
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\nFrom: <sip:a@x>;tag=1\r\nTo: "
    "<sip:b@x>;tag=2\r\n"
    "Call-ID: c\r\nCSeq: 1 MESSAGE\r\n";

// The digest is filled in after the header was found, so on false its contents must not be used.
bool ReadFirst(const x_IFX_SIP_Message* pMsg, int32_t iId, x_IFX_SIP_Digest* pDigest) {
  x_IFX_SIP_Header hdr;
  return IFX_SIP_GetHeader(pMsg, iId, 1, &hdr) == 0 && IFX_SIP_HdrGetDigest(&hdr, pDigest) == 0;
}

// After a taken challenge the next request carries credentials that say
// what the challenge said.
void CheckCredentials(T_Qor_SipAuthContext h, const x_IFX_SIP_Digest& challenge, int32_t iHeader) {
  Message request(std::string("MESSAGE sip:b@x SIP/2.0\r\n") + kHead +
                  "Max-Forwards: 70\r\nContent-Length: 2\r\n\r\nhi");
  // The text is fixed, so a failed decode here is never down to the input.
  Require(request.p != nullptr);
  const T_Qor_Status status = Qor_SipAuthAddCredentials(h, request.p, "hop");
  if (status != e_Qor_Status_Success) return;  // an AKA context without RES cannot answer
  x_IFX_SIP_Digest sent;
  if (!ReadFirst(request.p, iHeader, &sent)) return;
  // Both sides are unquoted first, as the comparison is about the values and not how each was
  // quoted.
  Require(Unquoted(sent.acRealm) == Unquoted(challenge.acRealm));
  Require(Unquoted(sent.acNonce) == Unquoted(challenge.acNonce));
  if (challenge.acOpaque[0] != '\0')
    Require(Unquoted(sent.acOpaque) == Unquoted(challenge.acOpaque));
  const std::string response = Unquoted(sent.acResponse);
  // Lower-case hex alone passes; a single A to F would trap.
  Require(response.size() == 32 &&
          response.find_first_not_of("0123456789abcdef") == std::string::npos);
}

// Each call makes and destroys its own context, so one type's challenge cannot affect the next
// run.
void Run(T_Qor_UInt32 type, bool registerClient, int code, const std::string& value) {
  T_Qor_SipAuthSettings settings{};
  settings.uiType = type;
  settings.bRegisterClient = registerClient ? 1 : 0;
  settings.pcUserName = "user";
  settings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>("pw");
  settings.uiPasswordLength = 2;
  settings.pcHomeDomain = "sip:x";
  T_Qor_SipAuthContext h = nullptr;
  Require(Qor_SipAuthCreateContext(&settings, &h) == e_Qor_Status_Success);
  const int32_t iId = code == 401   ? IFX_SIP_HDR_WWW_AUTHENTICATE
                      : code == 407 ? IFX_SIP_HDR_PROXY_AUTHENTICATE
                                    : IFX_SIP_HDR_AUTHENTICATION_INFO;
  // The value goes in as it stands, which needs the caller's check for line ends. If the response
  // does not decode, the context is just destroyed.
  Message response("SIP/2.0 " + std::to_string(code) + " X\r\n" + kHead + IFX_SIP_HeaderName(iId) +
                   ": " + value + "\r\nContent-Length: 0\r\n\r\n");
  if (response.p != nullptr) {
    Message first(std::string("MESSAGE sip:b@x SIP/2.0\r\n") + kHead +
                  "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    // Credentials are requested once before any challenge has been handled; the outcome is
    // ignored.
    Qor_SipAuthAddCredentials(h, first.p, "hop");
    if (code == 200) {
      const T_Qor_Status status = Qor_SipAuthCheckAuthenticationInfo(h, response.p);
      Require(status == e_Qor_Status_Success || status == e_Qor_Status_UnknownFailure);
    } else {
      const T_Qor_Status status = Qor_SipAuthHandleChallenge(h, response.p, "hop");
      Require(status == e_Qor_Status_Success || status == e_Qor_Status_UnknownFailure ||
              status == e_Qor_Status_NotSupported);
      x_IFX_SIP_Digest challenge;
      // The order matters: the challenge is read after it was taken, and compared while the
      // context still reports the type it was created with.
      if (status == e_Qor_Status_Success && ReadFirst(response.p, iId, &challenge) &&
          Qor_SipAuthGetType(h) == type) {
        CheckCredentials(h, challenge,
                         code == 401 ? IFX_SIP_HDR_AUTHORIZATION : IFX_SIP_HDR_PROXY_AUTHORIZATION);
      }
    }
  }
  Qor_SipAuthDestroyContext(&h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int codes[] = {401, 407, 200};
  // For example, a first byte of 4 gives 4 % 3 = 1, hence 407.
  const int code = codes[data[0] % 3];
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  // A CR or LF would end the header line and let the rest pass as further headers. Zero bytes are
  // kept, and an empty value is run too.
  if (value.find_first_of("\r\n") != std::string::npos) return 0;  // one header value
  Run(e_Qor_SipAuthType_Digest, false, code, value);
  Run(e_Qor_SipAuthType_ImsAka, false, code, value);
  Run(e_Qor_SipAuthType_Digest, true, code, value);
  return 0;
}
