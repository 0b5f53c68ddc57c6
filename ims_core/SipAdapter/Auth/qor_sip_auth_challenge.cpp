// Responses that concern authentication: a 401 or 407 is taken apart into
// the context, and the Authentication-Info of a 2xx is checked and its next
// nonce taken.
#include <string.h>

#include <set>

#include "qor_sip_auth_private.h"

namespace {

constexpr T_Qor_UInt32 kMaxChallenges = 4;  // in a row without a 2xx
constexpr size_t kAkaNonceBytes = 32;       // RAND and AUTN

enum class Algorithm { Md5, Aka, Absent, Other };

Algorithm AlgorithmOf(const char* pcValue) {
  const std::string text = QorSipAuthStripQuotes(pcValue);
  if (text.empty()) return Algorithm::Absent;
  if (QorSipAuthEqualNoCase(text, "MD5")) return Algorithm::Md5;
  if (QorSipAuthEqualNoCase(text, "AKAv1-MD5")) return Algorithm::Aka;
  return Algorithm::Other;  // MD5-sess and SHA-256 included: we cannot answer them
}

// The parsed record keeps the last of repeated items; a challenge that
// repeats one is ambiguous, so the raw value is scanned for repeats.
bool HasRepeatedItem(const x_IFX_SIP_Header& hdr) {
  std::vector<char> value(8 * IFX_SIP_DIGEST_ITEM_SIZE);
  if (IFX_SIP_HdrGetValue(&hdr, value.data(), static_cast<uint32_t>(value.size())) != 0)
    return true;
  std::set<std::string> names;
  bool bQuoted = false;
  std::string name;
  bool bInName = true;
  for (const char* pc = value.data();; ++pc) {
    const char c = *pc;
    if (c == '"') bQuoted = !bQuoted;
    if (!bQuoted && (c == ',' || c == '\0')) {
      bInName = true;
      name.clear();
    } else if (bInName && c == '=') {
      const size_t uiStart = name.find_last_of(" \t");
      std::string key = uiStart == std::string::npos ? name : name.substr(uiStart + 1);
      for (char& k : key) k = static_cast<char>(k >= 'A' && k <= 'Z' ? k - 'A' + 'a' : k);
      if (!key.empty() && !names.insert(key).second) return true;
      bInName = false;
    } else if (bInName && !(name.empty() && (c == ' ' || c == '\t'))) {
      name.push_back(c);
    }
    if (c == '\0') return false;
  }
}

// Reads the first instance of a Digest header; 30 when absent, 11 when malformed.
T_Qor_Status ReadDigest(const x_IFX_SIP_Message* pMsg, int32_t iId, x_IFX_SIP_Digest* pDigest) {
  x_IFX_SIP_Header hdr;
  if (IFX_SIP_GetHeader(pMsg, iId, 1, &hdr) != 0) return e_Qor_Status_NotFound;
  if (IFX_SIP_HdrGetDigest(&hdr, pDigest) != 0 || HasRepeatedItem(hdr))
    return e_Qor_Status_UnknownFailure;
  return e_Qor_Status_Success;
}

bool Present(const char* pcItem) { return pcItem[0] != '\0'; }

// A value we write back between quotes: a token or one quoted string without
// quoted pairs or control characters. Anything else could not be quoted
// again to say the same thing, so the challenge is refused rather than
// answered with credentials that read differently.
bool TakeValue(const char* pcRaw, std::string* pOut) {
  std::string_view text(pcRaw);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  pOut->assign(text);
  return true;
}

// The values a challenge gives, read whole before any is stored.
struct ChallengeValues {
  std::string sRealm, sNonce, sOpaque, sDomain;
  bool Read(const x_IFX_SIP_Digest& digest) {
    return TakeValue(digest.acRealm, &sRealm) && TakeValue(digest.acNonce, &sNonce) &&
           TakeValue(digest.acOpaque, &sOpaque) && TakeValue(digest.acDomain, &sDomain) &&
           !sRealm.empty() && !sNonce.empty();
  }
};

// Splits qop options into tokens; "auth" is preferred when both are offered.
// -1 when the challenge offers none, -2 when it offers only unknown ones.
T_Qor_Int32 QopOf(const char* pcOptions) {
  const std::string text = QorSipAuthStripQuotes(pcOptions);
  if (text.empty()) return -1;
  bool bAuth = false, bAuthInt = false;
  size_t uiPos = 0;
  while (uiPos <= text.size()) {
    size_t uiEnd = text.find(',', uiPos);
    if (uiEnd == std::string::npos) uiEnd = text.size();
    std::string_view token(text.data() + uiPos, uiEnd - uiPos);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    bAuth = bAuth || QorSipAuthEqualNoCase(token, "auth");
    bAuthInt = bAuthInt || QorSipAuthEqualNoCase(token, "auth-int");
    uiPos = uiEnd + 1;
  }
  return bAuth ? 0 : bAuthInt ? 1 : -2;
}

std::string DomainOf(const std::string& domain) {
  std::string out;
  for (char c : domain) {
    const bool bSpace = c == ' ' || c == '\t';
    if (bSpace && (out.empty() || out.back() == ' ')) continue;
    out.push_back(bSpace ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsAkaNonce(const std::string& nonce) {
  std::vector<T_Qor_UInt8> bytes;
  const bool bOk = QorBase64Decode(nonce, &bytes) && bytes.size() >= kAkaNonceBytes;
  if (!bytes.empty()) memset(bytes.data(), 0, bytes.size());
  return bOk;
}

bool IsAdapterAka(const T_Qor_SipAuthContextRecord* p) {
  return !p->bRegisterClient && p->uiType == e_Qor_SipAuthType_ImsAka;
}

const T_Qor_SipSecurityAgreement* AgreementOf(const T_Qor_SipAuthContextRecord* p) {
  if (!IsAdapterAka(p) || p->hooks.fnGetSecurityAgreement == nullptr) return nullptr;
  return p->hooks.fnGetSecurityAgreement(p->hooks.pOwner);
}

// Every failure leaves the context without the challenge's values; a
// configured password stays, so the line can answer the next challenge.
T_Qor_Status Fail(T_Qor_SipAuthContextRecord* p, T_Qor_UInt16 code, T_Qor_UInt16 line) {
  QorSipAuthDropChallenge(p);
  p->bProxy = false;
  return QorSipAuthFail(code, line);
}
#define FAIL(p, code) Fail((p), (code), __LINE__)

// Up to four challenges in a row are answered; the fifth fails.
T_Qor_Status Count(T_Qor_SipAuthContextRecord* p) {
  if (p->uiChallengeCount >= kMaxChallenges) return FAIL(p, e_Qor_Status_UnknownFailure);
  ++p->uiChallengeCount;
  return e_Qor_Status_Success;
}

// A refused challenge counts like an answered one, so that a later good
// challenge is still answered while the run allows it.
T_Qor_Status Refuse(T_Qor_SipAuthContextRecord* p, T_Qor_UInt16 code, T_Qor_UInt16 line) {
  if (p->uiChallengeCount < kMaxChallenges) ++p->uiChallengeCount;
  return Fail(p, code, line);
}
#define REFUSE(p, code) Refuse((p), (code), __LINE__)

// The challenge's values are not taken; the next request starts over.
T_Qor_Status Restart(T_Qor_SipAuthContextRecord* p) {
  QorSipAuthDropChallenge(p);
  p->bInitialSent = false;
  p->bProxy = false;
  return Count(p);
}

// Which algorithm the context answers with; 32 when it answers none. An AKA
// line is never moved to password Digest: that would let anyone who can
// send a 401 downgrade the line.
T_Qor_Status CheckAlgorithm(T_Qor_SipAuthContextRecord* p, Algorithm algorithm, bool* pbRestart) {
  *pbRestart = false;
  switch (algorithm) {
    case Algorithm::Aka:
      if (p->bRegisterClient) return e_Qor_Status_NotSupported;
      if (p->uiType == e_Qor_SipAuthType_Digest) {
        p->uiType = e_Qor_SipAuthType_ImsAka;
        *pbRestart = true;
      }
      return e_Qor_Status_Success;
    case Algorithm::Md5:
    case Algorithm::Absent:
      return IsAdapterAka(p) ? e_Qor_Status_NotSupported : e_Qor_Status_Success;
    default: return e_Qor_Status_NotSupported;
  }
}

// The Call-ID a response names, "" without one.
std::string CallIdOf(const x_IFX_SIP_Message* pResponse) {
  x_IFX_SIP_Header hdr;
  char acCallId[IFX_SIP_DIGEST_ITEM_SIZE];
  if (IFX_SIP_GetHeader(pResponse, IFX_SIP_HDR_CALL_ID, 1, &hdr) != 0 ||
      IFX_SIP_HdrGetValue(&hdr, acCallId, sizeof acCallId) != 0)
    return std::string();
  return QorSipAuthStripQuotes(acCallId);
}

// Challenges in a row are those of one request: requests that share the
// context and are challenged at once (a nonce gone stale under a burst of
// messages) each get their own run, so none fails for the others' sake.
void CountForRequest(T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pResponse) {
  const std::string callId = CallIdOf(pResponse);
  if (callId == p->sCountedCallId) return;
  p->sCountedCallId = callId;
  p->uiChallengeCount = 0;
}

// The challenged request, as the response names it.
void TakeRequest(T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pResponse) {
  uint8_t ucMethod = 0;
  p->sChallengedCallId = CallIdOf(pResponse);
  p->uiChallengedCSeq = 0;
  if (IFX_SIP_GetCSeq(pResponse, &p->uiChallengedCSeq, &ucMethod) != 0) p->uiChallengedCSeq = 0;
}

void TakeValues(T_Qor_SipAuthContextRecord* p, const ChallengeValues& values, T_Qor_Int32 iQop,
                const char* pcNextHop) {
  if (!values.sDomain.empty()) p->sDomain = DomainOf(values.sDomain);
  p->sNonce = values.sNonce;
  if (!IsAdapterAka(p)) p->usNonceCount = 0;
  if (!values.sOpaque.empty()) p->sOpaque = values.sOpaque;
  p->iQop = iQop;
  p->sRealm = values.sRealm;
  p->sNextHop = pcNextHop == nullptr ? "" : pcNextHop;
  p->bChallenged = true;
}

bool HasSecurityServer(const x_IFX_SIP_Message* pResponse) {
  x_IFX_SIP_Header hdr;
  return IFX_SIP_GetHeaderByName(pResponse, "Security-Server", 1, &hdr) == 0;
}

}  // namespace

T_Qor_Status Qor_SipAuthHandleChallenge(T_Qor_SipAuthContext hAuth,
                                        const x_IFX_SIP_Message* pResponse, const char* pcNextHop) {
  if (hAuth == nullptr || pResponse == nullptr)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  if (!hAuth->bRegisterClient && hAuth->uiType == e_Qor_SipAuthType_EarlyIms)
    return e_Qor_Status_Success;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode != 401 && iCode != 407) return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  CountForRequest(hAuth, pResponse);
  x_IFX_SIP_Digest digest;
  const T_Qor_Status read = ReadDigest(
      pResponse, iCode == 401 ? IFX_SIP_HDR_WWW_AUTHENTICATE : IFX_SIP_HDR_PROXY_AUTHENTICATE,
      &digest);
  if (read == e_Qor_Status_NotFound) {
    if (!hAuth->bChallenged) hAuth->bInitialSent = false;
    return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  }
  if (read != e_Qor_Status_Success) return REFUSE(hAuth, e_Qor_Status_UnknownFailure);
  if (!QorSipAuthEqualNoCase(digest.acScheme, "Digest"))
    return REFUSE(hAuth, e_Qor_Status_NotSupported);
  ChallengeValues values;
  if (!values.Read(digest)) return REFUSE(hAuth, e_Qor_Status_UnknownFailure);
  bool bRestart = false;
  if (CheckAlgorithm(hAuth, AlgorithmOf(digest.acAlgorithm), &bRestart) != e_Qor_Status_Success) {
    return REFUSE(hAuth, e_Qor_Status_NotSupported);
  }
  if (bRestart) return Restart(hAuth);
  // A password Digest that has no password to answer with: the sign-in
  // needs that setting, and says so rather than fail for the registrar.
  if (!IsAdapterAka(hAuth) && hAuth->password.Empty())
    return REFUSE(hAuth, e_Qor_Status_MissingPassword);
  const T_Qor_Int32 iQop = QopOf(digest.acQop);
  if (iQop == -2) return REFUSE(hAuth, e_Qor_Status_NotSupported);
  if (IsAdapterAka(hAuth) && !IsAkaNonce(values.sNonce)) {
    return REFUSE(hAuth, e_Qor_Status_UnknownFailure);
  }
  hAuth->bProxy = iCode == 407;
  if (AgreementOf(hAuth) != nullptr && !HasSecurityServer(pResponse)) {
    if (!hAuth->bChallenged) hAuth->bInitialSent = false;
    hAuth->bProxy = false;
    return Count(hAuth);
  }
  TakeValues(hAuth, values, iQop, pcNextHop);
  hAuth->bStale = QorSipAuthEqualNoCase(QorSipAuthStripQuotes(digest.acStale), "true");
  TakeRequest(hAuth, pResponse);
  if (IsAdapterAka(hAuth) && hAuth->hooks.fnProcessChallenge != nullptr &&
      Qor_IsFailure(hAuth->hooks.fnProcessChallenge(hAuth->hooks.pOwner, hAuth, pResponse))) {
    return Restart(hAuth);
  }
  return Count(hAuth);
}

namespace {

// The server's proof that it knows the secret (RFC 2617 3.2.3): the request
// digest over an empty method, with the response body for auth-int.
bool RspauthMatches(const T_Qor_SipAuthContextRecord* p, const x_IFX_SIP_Message* pResponse,
                    const char* pcRspauth) {
  const QorSentCredentials& sent = p->sent;
  static const QorSecret kEmpty;
  const QorSecret& secret = sent.bEmptySecret ? kEmpty : QorSipAuthSecretOf(p);
  char acHa1[33], acEntity[33], acExpected[33];
  uint32_t uiBodyLength = 0;
  const char* pcBody = IFX_SIP_MsgGetBody(pResponse, &uiBodyLength);
  Qor_SipAuthCalcEntityDigest(pcBody, uiBodyLength, acEntity);
  if (Qor_IsFailure(Qor_SipAuthCalcHa1(p->sUserName.c_str(), p->sRealm.c_str(), secret.Data(),
                                       secret.Size(), acHa1)) ||
      Qor_IsFailure(Qor_SipAuthCalcResponse(acHa1, sent.sNonce.c_str(), sent.sNc.c_str(),
                                            sent.sCnonce.c_str(), sent.sQop.c_str(), "",
                                            sent.sUri.c_str(), acEntity, acExpected))) {
    return false;
  }
  const bool bMatch = QorSipAuthEqualNoCase(QorSipAuthStripQuotes(pcRspauth), acExpected);
  memset(acHa1, 0, sizeof acHa1);
  return bMatch;
}

}  // namespace

T_Qor_Status Qor_SipAuthCheckAuthenticationInfo(T_Qor_SipAuthContext hAuth,
                                                const x_IFX_SIP_Message* pResponse) {
  if (hAuth == nullptr || pResponse == nullptr)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200 || iCode > 299) return QOR_SIP_AUTH_FAIL(e_Qor_Status_IllegalArgument);
  hAuth->uiChallengeCount = 0;
  if (!hAuth->bRegisterClient && hAuth->uiType == e_Qor_SipAuthType_EarlyIms)
    return e_Qor_Status_Success;
  const T_Qor_SipSecurityAgreement* pAgreement = AgreementOf(hAuth);
  if (pAgreement != nullptr &&
      (pAgreement->pcClient == nullptr || pAgreement->pcServer == nullptr)) {
    return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  }
  x_IFX_SIP_Digest info;
  const T_Qor_Status read = ReadDigest(pResponse, IFX_SIP_HDR_AUTHENTICATION_INFO, &info);
  if (read == e_Qor_Status_NotFound) return e_Qor_Status_Success;
  if (read != e_Qor_Status_Success) return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  if (Present(info.acRspauth) && !hAuth->sent.sQop.empty() &&
      !RspauthMatches(hAuth, pResponse, info.acRspauth)) {
    return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  }
  const T_Qor_Int32 iQop = QopOf(info.acQop);
  if (iQop >= 0) hAuth->iQop = iQop;
  if (!Present(info.acNextnonce)) return e_Qor_Status_Success;
  std::string nextNonce;
  if (!TakeValue(info.acNextnonce, &nextNonce) || nextNonce.empty())
    return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  hAuth->sNonce = nextNonce;
  if (IsAdapterAka(hAuth) && hAuth->hooks.fnProcessNextNonce != nullptr &&
      Qor_IsFailure(hAuth->hooks.fnProcessNextNonce(hAuth->hooks.pOwner, hAuth, pResponse))) {
    return FAIL(hAuth, e_Qor_Status_UnknownFailure);
  }
  hAuth->usNonceCount = 0;
  return e_Qor_Status_Success;
}
