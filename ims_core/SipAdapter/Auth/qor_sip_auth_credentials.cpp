// Credentials of outgoing requests: the initial Authorization header of
// the first request, then Digest or AKAv1-MD5 credentials for the last
// challenge, and the security-agreement headers of IMS requests.
#include <stdio.h>
#include <string.h>

#include "qor_random.h"
#include "qor_sip_auth_private.h"

namespace {

// Writes the authentication headers of outgoing requests. The first request of a context takes the
// initial header, if its settings call for one, and later requests answer the stored challenge. An
// answer is computed into a separate Answer first; Build then takes the nonce count, writes the
// text, drops the AUTS and keeps what was sent for the later check of the server's rspauth. The
// security-agreement headers are a separate call that depends on the line type, the method and the
// agreement the owner's hook returns.
constexpr T_Qor_UInt32 kCnonceBytes = 16;  // 128 bits
// Longest Request-URI that can be answered, its NUL included; if the stack cannot fit the URI into
// this buffer the answer fails.
constexpr T_Qor_UInt32 kUriSize = 2048;

bool IsEarly(const T_Qor_SipAuthContextRecord* p) {
  return !p->bRegisterClient && p->uiType == e_Qor_SipAuthType_EarlyIms;
}

// Puts the text between quotes as it is, without escaping; values of a challenge are stored with
// their own quotes removed.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "sip:host" gives realm "host" and uri "sip:host"; a domain without colon is both.
std::string InitialHeader(const T_Qor_SipAuthContextRecord* p) {
  // The short form ends here with the user name alone. The long one adds empty nonce and response
  // values, since there is no challenge to answer yet.
  std::string text = "Digest username=" + Quoted(p->sUserName);
  // An AKA line takes the long form whatever uiInitialHeader says.
  const bool bLong =
      p->uiType == e_Qor_SipAuthType_ImsAka || p->uiInitialHeader == e_Qor_SipAuthInitial_Long;
  if (!bLong) return text;
  // Cuts at the first colon: in "sip:host" it is at index 3, so the realm starts at index 4.
  const size_t uiColon = p->sHomeDomain.find(':');
  const std::string realm =
      uiColon == std::string::npos ? p->sHomeDomain : p->sHomeDomain.substr(uiColon + 1);
  return text + ", realm=" + Quoted(realm) + ", nonce=\"\", uri=" + Quoted(p->sHomeDomain) +
         ", response=\"\"";
}

// False for a register client and for Digest with the None setting; an AKA line has one even with
// None.
bool HasInitialHeader(const T_Qor_SipAuthContextRecord* p) {
  return !p->bRegisterClient &&
         !(p->uiType == e_Qor_SipAuthType_Digest && p->uiInitialHeader == e_Qor_SipAuthInitial_None);
}

// The flag is set before anything can fail and also when no header is due. The next request
// therefore moves on to answering challenges instead of coming back here.
T_Qor_Status AddInitialAuthorization(T_Qor_SipAuthContextRecord* p, x_IFX_SIP_Message* pRequest) {
  p->bInitialSent = true;
  if (!HasInitialHeader(p)) return e_Qor_Status_Success;
  const std::string text = InitialHeader(p);
  x_IFX_SIP_Header hdr;
  if (IFX_SIP_AddHeader(pRequest, IFX_SIP_HDR_AUTHORIZATION, text.c_str(), &hdr) != 0) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

// A new client nonce for every new server nonce: it is what keeps the
// server from choosing all the input of the digest we hand out.
T_Qor_Status EnsureCnonce(T_Qor_SipAuthContextRecord* p) {
  // The same server nonce keeps its client nonce, and the rising nonce count tells the answers
  // apart.
  if (!p->sCnonce.empty() && p->sCnonceFor == p->sNonce) return e_Qor_Status_Success;
  T_Qor_UInt8 aucBytes[kCnonceBytes];
  char acHex[33];
  // Returns before the members change, so a failed random source leaves the old pair of client
  // nonce and server nonce consistent.
  if (Qor_IsFailure(Qor_RandomFill(aucBytes, sizeof aucBytes)))
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_UnknownFailure);
  Qor_SipAuthToHex(aucBytes, acHex);
  p->sCnonce = acHex;
  p->sCnonceFor = p->sNonce;
  return e_Qor_Status_Success;
}

// Credentials go only where the challenge came from.
bool Applies(const T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pRequest,
             const char* pcNextHop) {
  // A null next hop equals an empty one, so a challenge stored without a hop matches a request
  // sent without one. ACK is left out because it gets no response and so cannot be challenged.
  return p->bChallenged && IFX_SIP_MsgGetKind(pRequest) == IFX_SIP_MSG_REQUEST &&
         IFX_SIP_MsgGetMethodNumber(pRequest) != IFX_SIP_ACK &&
         QorSipAuthEqualNoCase(p->sNextHop, pcNextHop == nullptr ? "" : pcNextHop);
}

// Holds a finished computation outside the context, so that a failure halfway leaves the record of
// the last credentials sent as it was.
struct Answer {
  QorSentCredentials sent;
  char acResponse[33] = {};
};

// Computes the response for the next nonce count; the count is only taken
// when the caller writes the text.
T_Qor_Status Compute(T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pRequest,
                     Answer* pAnswer) {
  // Static because secret below is a reference and QorSecret cannot be copied.
  static const QorSecret kEmpty;
  const bool bAka = p->uiType == e_Qor_SipAuthType_ImsAka && !p->bRegisterClient;
  // After a synchronisation failure there is no RES: the response that
  // carries auts is computed over an empty password.
  const bool bEmptySecret = bAka && !p->sAuts.empty();
  const QorSecret& secret = bEmptySecret ? kEmpty : QorSipAuthSecretOf(p);
  // An empty Digest password passes and is hashed as zero bytes. For AKA an empty RES means that
  // the SIM has not answered, so nothing may be computed.
  if (p->sUserName.empty() || p->sNonce.empty() || (bAka && !bEmptySecret && secret.Empty())) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  }
  QorSentCredentials& sent = pAnswer->sent;
  // Each digest takes 32 hex digits and a NUL, the nonce count 8 digits and a NUL.
  char acUri[kUriSize], acHa1[33], acEntity[33] = {}, acNc[9];
  const char* pcMethod = IFX_SIP_MsgGetMethod(pRequest);
  if (pcMethod == nullptr || IFX_SIP_MsgGetRequestUri(pRequest, acUri, sizeof acUri) != 0) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_IllegalArgument);
  }
  // Without a qop, sNc, sCnonce and sQop stay empty, and the response is computed in the older
  // form without them.
  if (p->iQop >= 0) {
    if (Qor_IsFailure(EnsureCnonce(p))) return e_Qor_Status_UnknownFailure;
    // Uses the count that Build will store, narrowed to the same 16 bits as the member: after one
    // answer usNonceCount is 1 and the text is "00000002".
    snprintf(acNc, sizeof acNc, "%08x",
             static_cast<unsigned>(static_cast<T_Qor_UInt16>(p->usNonceCount + 1)));
    sent.sNc = acNc;
    sent.sCnonce = p->sCnonce;
    sent.sQop = p->iQop == 0 ? "auth" : "auth-int";
  }
  // Only auth-int covers the body; for the other cases acEntity stays an empty string, which the
  // response function ignores.
  if (p->iQop == 1) {
    uint32_t uiBodyLength = 0;
    const char* pcBody = IFX_SIP_MsgGetBody(pRequest, &uiBodyLength);
    Qor_SipAuthCalcEntityDigest(pcBody, uiBodyLength, acEntity);
  }
  sent.sNonce = p->sNonce;
  sent.sUri = acUri;
  // Remembered because the AUTS is gone by the time the server's rspauth arrives, and the check
  // must use the same empty password.
  sent.bEmptySecret = bEmptySecret;
  T_Qor_Status status = Qor_SipAuthCalcHa1(p->sUserName.c_str(), p->sRealm.c_str(), secret.Data(),
                                           secret.Size(), acHa1);
  if (Qor_IsSuccess(status)) {
    status =
        Qor_SipAuthCalcResponse(acHa1, sent.sNonce.c_str(), sent.sNc.c_str(), sent.sCnonce.c_str(),
                                sent.sQop.c_str(), pcMethod, acUri, acEntity, pAnswer->acResponse);
  }
  memset(acHa1, 0, sizeof acHa1);
  return status;
}

// Takes the nonce, nc, cnonce and qop from the answer, so the text matches what was hashed. The
// qop, nc and algorithm values go unquoted, the rest in quotes.
std::string CredentialsText(const T_Qor_SipAuthContextRecord* p, const Answer& answer) {
  const QorSentCredentials& sent = answer.sent;
  const bool bAka = p->uiType == e_Qor_SipAuthType_ImsAka && !p->bRegisterClient;
  std::string text = "Digest  username=" + Quoted(p->sUserName) + ", realm=" + Quoted(p->sRealm) +
                     ", nonce=" + Quoted(sent.sNonce) + ", uri= " + Quoted(sent.sUri);
  if (!p->sOpaque.empty()) text += ", opaque=" + Quoted(p->sOpaque);
  if (!sent.sQop.empty()) text += ", nc=" + sent.sNc;
  text += bAka ? ", algorithm=AKAv1-MD5" : ", algorithm=MD5";
  if (!sent.sQop.empty()) text += ", qop=" + sent.sQop;
  text += ", response=" + Quoted(answer.acResponse);
  if (!sent.sQop.empty()) text += ", cnonce=" + Quoted(sent.sCnonce);
  // Reads the AUTS from the context, so Build has to call this before it clears sAuts.
  if (bAka && !p->sAuts.empty()) text += ", auts=" + Quoted(p->sAuts);
  return text;
}

// Builds the text and takes the nonce count; an AUTS goes out once.
T_Qor_Status Build(T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pRequest,
                   std::string* pText) {
  Answer answer;
  const T_Qor_Status status = Compute(p, pRequest, &answer);
  // A failed computation takes no nonce count and keeps the AUTS for another try.
  if (Qor_IsFailure(status)) return status;
  ++p->usNonceCount;
  *pText = CredentialsText(p, answer);
  p->sAuts.clear();
  p->sent = answer.sent;
  return e_Qor_Status_Success;
}

}  // namespace

// Looks at the challenge alone and ignores bInitialSent. NotFound means that this request needs no
// credentials; it is not an error.
T_Qor_Status Qor_SipAuthBuildCredentials(T_Qor_SipAuthContext hAuth,
                                         const x_IFX_SIP_Message* pRequest, const char* pcNextHop,
                                         char* pcBuf, T_Qor_UInt32 uiSize) {
  if (hAuth == nullptr || pRequest == nullptr || pcBuf == nullptr)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  if (IsEarly(hAuth) || !Applies(hAuth, pRequest, pcNextHop)) return e_Qor_Status_NotFound;
  std::string text;
  const T_Qor_Status status = Build(hAuth, pRequest, &text);
  // Build has already taken the count and spent the AUTS when the buffer size is checked, so the
  // caller should pass a buffer large enough the first time.
  return Qor_IsFailure(status) ? status : QorSipAuthCopyOut(text, pcBuf, uiSize);
}

// Success does not mean a header was added: early IMS, responses and requests the challenge does
// not apply to pass through unchanged.
T_Qor_Status Qor_SipAuthAddCredentials(T_Qor_SipAuthContext hAuth, x_IFX_SIP_Message* pRequest,
                                       const char* pcNextHop) {
  if (hAuth == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  if (pRequest == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_IllegalArgument);
  if (IsEarly(hAuth) || IFX_SIP_MsgGetKind(pRequest) != IFX_SIP_MSG_REQUEST)
    return e_Qor_Status_Success;
  // Comes before the challenge test, so after Qor_SipAuthClearInitialSent the next request carries
  // the initial header even if a challenge is stored.
  if (!hAuth->bInitialSent) return AddInitialAuthorization(hAuth, pRequest);
  if (!Applies(hAuth, pRequest, pcNextHop)) return e_Qor_Status_Success;
  std::string text;
  const T_Qor_Status status = Build(hAuth, pRequest, &text);
  if (Qor_IsFailure(status)) return status;
  x_IFX_SIP_Header hdr;
  // A proxy's challenge is answered in its own header; bProxy was set when the challenge was
  // stored.
  const int32_t iId = hAuth->bProxy ? IFX_SIP_HDR_PROXY_AUTHORIZATION : IFX_SIP_HDR_AUTHORIZATION;
  if (IFX_SIP_AddHeader(pRequest, iId, text.c_str(), &hdr) != 0)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// A context without an initial header keeps answering the last challenge:
// starting over would only cost the registrar another challenge.
T_Qor_Status Qor_SipAuthClearInitialSent(T_Qor_SipAuthContext hAuth) {
  if (hAuth == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  // The stored challenge is not touched; just the next request starts with the initial header.
  if (HasInitialHeader(hAuth)) hAuth->bInitialSent = false;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAuthAddSecurityHeaders(T_Qor_SipAuthContext hAuth,
                                           x_IFX_SIP_Message* pRequest) {
  // Applies to AKA lines whose owner supplied the agreement hook; in the other cases the request
  // is left unchanged and the call succeeds.
  if (hAuth == nullptr || pRequest == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  if (hAuth->bRegisterClient || hAuth->uiType != e_Qor_SipAuthType_ImsAka ||
      hAuth->hooks.fnGetSecurityAgreement == nullptr ||
      IFX_SIP_MsgGetKind(pRequest) != IFX_SIP_MSG_REQUEST) {
    return e_Qor_Status_Success;
  }
  // The pointer and its strings belong to the owner and are used within this call alone.
  const T_Qor_SipSecurityAgreement* pAgreement =
      hAuth->hooks.fnGetSecurityAgreement(hAuth->hooks.pOwner);
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  if (pAgreement == nullptr || ucMethod == IFX_SIP_ACK || ucMethod == IFX_SIP_CANCEL ||
      ucMethod == IFX_SIP_PRACK) {
    return e_Qor_Status_Success;
  }
  // REGISTER carries the option tags from its own client.
  struct Row {
    const char* pcName;
    const char* pcValue;
    // True for rows that also go into a REGISTER.
    bool bRegister;
  };
  const Row rows[] = {{"Require", "sec-agree", false},
                      {"Proxy-Require", "sec-agree", false},
                      {"Security-Client", pAgreement->pcClient, true},
                      {"Security-Verify", pAgreement->pcVerify, true}};
  for (const Row& row : rows) {
    // A null value skips its header, so an agreement without a verify text still sends
    // Security-Client.
    if (row.pcValue == nullptr || (ucMethod == IFX_SIP_REGISTER && !row.bRegister)) continue;
    x_IFX_SIP_Header hdr;
    // Stops at the first failure; headers added by earlier rows stay in the message.
    if (IFX_SIP_AddHeaderByName(pRequest, row.pcName, row.pcValue, &hdr) != 0) {
      return QOR_SIP_AUTH_FAIL(e_Qor_Status_UnknownFailure);
    }
  }
  return e_Qor_Status_Success;
}
