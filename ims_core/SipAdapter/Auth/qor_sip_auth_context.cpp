// The authentication context: creation from the line's settings, reset,
// release with the secrets wiped, and the accessors of the registration side.
#include <string.h>

#include <new>

#include "qor_sip_auth_private.h"
#include "qor_trace.h"

// Creates, resets and frees the authentication context, and lets the registration side read and
// feed it. Creation copies the line's settings into a heap record whose pointer is the handle; the
// other calls work on that record. For AKA, the registration side reads the nonce through a
// getter, then stores either a RES with Qor_SipAuthSetSecret or an AUTS with Qor_SipAuthSetAuts,
// and the credentials code picks its secret from what is there. Dropping a challenge clears its
// texts and the RES but keeps the configured password, so a Digest line can answer the next one.
void QorSecret::Assign(const T_Qor_UInt8* pucBytes, T_Qor_UInt32 uiLength) {
  Clear();
  m_bytes.assign(pucBytes, pucBytes + uiLength);
}

// Runs from the destructor and before each Assign. Because Assign clears first, the old bytes are
// zeroed before the vector takes new storage; it also means the source of an Assign must not point
// into the same secret.
void QorSecret::Clear() {
  // A volatile pointer keeps the compiler from dropping the wipe of memory
  // about to be freed.
  volatile T_Qor_UInt8* p = m_bytes.data();
  // The loop needs the old size, so it has to come before clear(), which sets the size to 0.
  for (size_t i = 0; i < m_bytes.size(); ++i) p[i] = 0;
  m_bytes.clear();
  m_bytes.shrink_to_fit();
}

// Turns a bare code into a status word, reports it and hands it back, so that a caller can report
// and return in one statement. The macro QOR_SIP_AUTH_FAIL supplies the caller's line number.
T_Qor_Status QorSipAuthFail(T_Qor_UInt16 code, T_Qor_UInt16 line) {
  const T_Qor_Status status = Qor_StatusMake(code);
  Qor_ErrorReport(e_Qor_Module_SipAdapter, line, 0, status);
  return status;
}

// Returns a reference into the record, valid while the context lives and until that secret is next
// assigned or cleared. A register client uses its password even if the type were AKA.
const QorSecret& QorSipAuthSecretOf(const T_Qor_SipAuthContextRecord* p) {
  return p->uiType == e_Qor_SipAuthType_ImsAka && !p->bRegisterClient ? p->res : p->password;
}

// With bChallenged false, Applies in the credentials code refuses to answer until a new challenge
// is taken. The qop, the proxy flag, the client nonce and the nonce count stay as they were; the
// client nonce is tied to its server nonce by sCnonceFor, so a different nonce still forces a new
// one.
void QorSipAuthDropChallenge(T_Qor_SipAuthContextRecord* p) {
  p->bChallenged = false;
  p->sRealm.clear();
  p->sNonce.clear();
  p->sOpaque.clear();
  p->sDomain.clear();
  p->sAuts.clear();
  p->sNextHop.clear();
  p->sChallengedCallId.clear();
  p->uiChallengedCSeq = 0;
  p->res.Clear();
  p->sent = QorSentCredentials{};
}

// Removes each quote character, not just an outer pair: "a"b" becomes ab.
std::string QorSipAuthStripQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

// Folds ASCII letters by hand, so the result does not depend on the locale. 'A' is 65 and becomes
// 65 - 65 + 97 = 97, 'a'; bytes outside A to Z compare as they are.
bool QorSipAuthEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The size must leave room for the NUL: a text of 5 characters needs a buffer of 6, since 5 >= 5
// is refused. On refusal the buffer is left untouched and nothing is reported.
T_Qor_Status QorSipAuthCopyOut(const std::string& text, char* pcBuf, T_Qor_UInt32 uiSize) {
  if (pcBuf == nullptr || text.size() >= uiSize) return e_Qor_Status_IllegalArgument;
  memcpy(pcBuf, text.c_str(), text.size() + 1);
  return e_Qor_Status_Success;
}

// On success the caller owns the record and gives it back through Qor_SipAuthDestroyContext. Once
// both pointers are accepted the handle is set to null, so a later failure leaves no stale handle
// behind.
T_Qor_Status Qor_SipAuthCreateContext(const T_Qor_SipAuthSettings* pSettings,
                                      T_Qor_SipAuthContext* phAuth) {
  if (phAuth == nullptr || pSettings == nullptr)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  *phAuth = nullptr;
  const T_Qor_UInt32 uiType = pSettings->uiType;
  if (uiType != e_Qor_SipAuthType_Digest && uiType != e_Qor_SipAuthType_EarlyIms &&
      uiType != e_Qor_SipAuthType_ImsAka) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_UnknownFailure);
  }
  // Early IMS sends no credentials, so it needs neither user name nor password. A register client
  // is excluded because it runs as Digest below, whatever type was asked for.
  const bool bEarly = uiType == e_Qor_SipAuthType_EarlyIms && !pSettings->bRegisterClient;
  // A null password is accepted with length 0, which means an empty password; a null pointer with
  // a length would be read past in Assign.
  if (!bEarly && (pSettings->pcUserName == nullptr ||
                  (pSettings->pucPassword == nullptr && pSettings->uiPasswordLength != 0))) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  }
  auto* p = new (std::nothrow) T_Qor_SipAuthContextRecord;
  if (p == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InsufficientMemory);
  p->bRegisterClient = pSettings->bRegisterClient != 0;
  p->uiType = p->bRegisterClient ? static_cast<T_Qor_UInt32>(e_Qor_SipAuthType_Digest) : uiType;
  p->uiInitialHeader = pSettings->uiInitialHeader;
  // The hooks are copied, but pOwner inside them is still the caller's object and has to outlive
  // the calls made through this context.
  p->hooks = pSettings->hooks;
  if (pSettings->pcHomeDomain != nullptr) p->sHomeDomain = pSettings->pcHomeDomain;
  if (!bEarly) {
    p->sUserName = pSettings->pcUserName;
    if (pSettings->uiPasswordLength != 0)
      p->password.Assign(pSettings->pucPassword, pSettings->uiPasswordLength);
  }
  *phAuth = p;
  return e_Qor_Status_Success;
}

// Takes the address of the handle so that it can be nulled, which makes a second call on the same
// variable do nothing. Other copies of the handle dangle afterwards.
void Qor_SipAuthDestroyContext(T_Qor_SipAuthContext* phAuth) {
  if (phAuth == nullptr || *phAuth == nullptr) return;
  delete *phAuth;  // the secrets wipe themselves
  *phAuth = nullptr;
}

// Forgets the challenge but leaves bInitialSent alone, so the next request does not get the
// initial header again unless Qor_SipAuthClearInitialSent is called too.
T_Qor_Status Qor_SipAuthResetChallenge(T_Qor_SipAuthContext hAuth) {
  if (hAuth == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  QorSipAuthDropChallenge(hAuth);
  return e_Qor_Status_Success;
}

// A null handle reads as Digest, so the result alone does not prove that a context exists.
T_Qor_UInt32 Qor_SipAuthGetType(T_Qor_SipAuthContext hAuth) {
  return hAuth == nullptr ? static_cast<T_Qor_UInt32>(e_Qor_SipAuthType_Digest) : hAuth->uiType;
}

namespace {

// Common path of the text getters; the member pointer selects the field. An empty field gives
// NotFound without a report, which keeps "no such value" apart from a bad argument or a short
// buffer.
T_Qor_Status GetText(T_Qor_SipAuthContext hAuth,
                     const std::string T_Qor_SipAuthContextRecord::*field, char* pcBuf,
                     T_Qor_UInt32 uiSize) {
  if (hAuth == nullptr || pcBuf == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  const std::string& text = hAuth->*field;
  if (text.empty()) return e_Qor_Status_NotFound;
  return QorSipAuthCopyOut(text, pcBuf, uiSize);
}

}  // namespace

T_Qor_Status Qor_SipAuthGetNonce(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize) {
  return GetText(hAuth, &T_Qor_SipAuthContextRecord::sNonce, pcBuf, uiSize);
}

T_Qor_Status Qor_SipAuthGetRealm(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize) {
  return GetText(hAuth, &T_Qor_SipAuthContextRecord::sRealm, pcBuf, uiSize);
}

T_Qor_Status Qor_SipAuthGetAuts(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize) {
  return GetText(hAuth, &T_Qor_SipAuthContextRecord::sAuts, pcBuf, uiSize);
}

T_Qor_Status Qor_SipAuthGetDomain(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize) {
  return GetText(hAuth, &T_Qor_SipAuthContextRecord::sDomain, pcBuf, uiSize);
}

T_Qor_Status Qor_SipAuthGetUserName(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize) {
  return GetText(hAuth, &T_Qor_SipAuthContextRecord::sUserName, pcBuf, uiSize);
}

// The value is -1 until a challenge offers a qop, and that is still a success.
T_Qor_Status Qor_SipAuthGetQop(T_Qor_SipAuthContext hAuth, T_Qor_Int32* piQop) {
  if (hAuth == nullptr || piQop == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  *piQop = hAuth->iQop;
  return e_Qor_Status_Success;
}

// Call-ID and CSeq go together: if the text cannot be delivered, the CSeq is set to 0.
T_Qor_Status Qor_SipAuthGetChallengedRequest(T_Qor_SipAuthContext hAuth, char* pcCallId,
                                             T_Qor_UInt32 uiSize, T_Qor_UInt32* puiCSeq) {
  if (puiCSeq == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  // GetText also checks the handle, so the record is read below only after a success has proved
  // the handle valid.
  const T_Qor_Status status =
      GetText(hAuth, &T_Qor_SipAuthContextRecord::sChallengedCallId, pcCallId, uiSize);
  *puiCSeq = status == e_Qor_Status_Success ? hAuth->uiChallengedCSeq : 0;
  return status;
}

// Gives the count used by the last credentials built; the next ones carry this value plus one.
T_Qor_Status Qor_SipAuthGetNonceCount(T_Qor_SipAuthContext hAuth, T_Qor_UInt32* puiCount) {
  if (hAuth == nullptr || puiCount == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  *puiCount = hAuth->usNonceCount;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAuthGetInitialSent(T_Qor_SipAuthContext hAuth, T_Qor_UInt32* pbSent) {
  if (hAuth == nullptr || pbSent == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  *pbSent = hAuth->bInitialSent ? 1 : 0;
  return e_Qor_Status_Success;
}

// Has no status to return, so a null handle counts as not stale.
bool Qor_SipAuthChallengeIsStale(T_Qor_SipAuthContext hAuth) {
  return hAuth != nullptr && hAuth->bStale;
}

// The length is written before the buffer is checked, so a call with a null buffer finds the size
// needed: it returns IllegalArgument with the length set, or NotFound with length 0 if there is no
// secret.
T_Qor_Status Qor_SipAuthGetSecret(T_Qor_SipAuthContext hAuth, T_Qor_UInt8* pucBuf,
                                  T_Qor_UInt32 uiSize, T_Qor_UInt32* puiLength) {
  if (hAuth == nullptr || puiLength == nullptr)
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  const QorSecret& secret = QorSipAuthSecretOf(hAuth);
  *puiLength = secret.Size();
  if (secret.Empty()) return e_Qor_Status_NotFound;
  if (pucBuf == nullptr || uiSize < secret.Size()) return e_Qor_Status_IllegalArgument;
  memcpy(pucBuf, secret.Data(), secret.Size());
  return e_Qor_Status_Success;
}

// Stores into res and leaves the password alone, so on a Digest line the bytes are kept but not
// used for answers. Length 0 leaves the RES empty, and an AKA answer without AUTS then fails.
T_Qor_Status Qor_SipAuthSetSecret(T_Qor_SipAuthContext hAuth, const T_Qor_UInt8* pucBytes,
                                  T_Qor_UInt32 uiLength) {
  if (hAuth == nullptr || pucBytes == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  if (uiLength > 255) return QOR_SIP_AUTH_FAIL(e_Qor_Status_IllegalArgument);
  hAuth->res.Assign(pucBytes, uiLength);
  return e_Qor_Status_Success;
}

// A non-empty AUTS makes the next AKA answer use an empty password instead of the RES; Build
// clears the text once it has gone into credentials.
T_Qor_Status Qor_SipAuthSetAuts(T_Qor_SipAuthContext hAuth, const char* pcAuts) {
  if (hAuth == nullptr || pcAuts == nullptr) return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  hAuth->sAuts = pcAuts;
  return e_Qor_Status_Success;
}
