// Digest arithmetic: HA1, HA2 and the request digest of RFC 2617 with MD5,
// and the entity digest of a body for qop "auth-int".
#include <string.h>

#include "qor_digest.h"
#include "qor_sip_auth_private.h"

namespace {

// Does the MD5 arithmetic of Digest answers. A small wrapper feeds text and raw bytes into one
// running hash, with colons between the fields, and ends with HexTo, after which the object is
// finished. Callers compute HA1 from user, realm and secret first and pass it to the response
// function, which builds HA2 itself; the entity digest is needed beforehand for auth-int alone.
class Md5 {
 public:
  Md5() { Qor_Md5Init(&m_ctx); }
  ~Md5() { memset(&m_ctx, 0, sizeof m_ctx); }  // may hold secret bytes
  Md5& Add(const void* pData, size_t length) {
    Qor_Md5Update(&m_ctx, static_cast<const T_Qor_UInt8*>(pData),
                  static_cast<T_Qor_UInt32>(length));
    return *this;
  }
  Md5& Add(const char* pcText) { return Add(pcText, strlen(pcText)); }
  Md5& Colon() { return Add(":", 1); }
  void HexTo(char acHex[33]) {
    T_Qor_UInt8 aucDigest[QOR_MD5_DIGEST_SIZE];
    Qor_Md5Final(aucDigest, &m_ctx);
    Qor_SipAuthToHex(aucDigest, acHex);
    memset(aucDigest, 0, sizeof aucDigest);
  }

 private:
  T_Qor_Md5Context m_ctx;
};

// Treats null and "" alike, so a caller without a qop can pass the c_str() of an empty string.
bool HasText(const char* pc) { return pc != nullptr && pc[0] != '\0'; }

}  // namespace

// High half first: byte 0xa5 gives "a5", and 16 bytes fill indexes 0 to 31 before the NUL.
void Qor_SipAuthToHex(const T_Qor_UInt8 aucDigest[16], char acHex[33]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    acHex[2 * i] = kDigits[aucDigest[i] >> 4];
    acHex[2 * i + 1] = kDigits[aucDigest[i] & 0x0f];
  }
  acHex[32] = '\0';
}

// Hashes user:realm:secret. The secret comes with a length because a RES is raw bytes and may hold
// a zero.
T_Qor_Status Qor_SipAuthCalcHa1(const char* pcUser, const char* pcRealm,
                                const T_Qor_UInt8* pucSecret, T_Qor_UInt32 uiSecretLength,
                                char acHa1[33]) {
  if (pcUser == nullptr || pcRealm == nullptr || acHa1 == nullptr ||
      (pucSecret == nullptr && uiSecretLength != 0)) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  }
  Md5 md5;
  md5.Add(pcUser).Colon().Add(pcRealm).Colon();
  // An empty secret may come with a null pointer, so it is skipped; the colon before it still
  // counts.
  if (uiSecretLength != 0) md5.Add(pucSecret, uiSecretLength);
  md5.HexTo(acHa1);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAuthCalcResponse(const char* pcHa1, const char* pcNonce, const char* pcNc,
                                     const char* pcCnonce, const char* pcQop, const char* pcMethod,
                                     const char* pcUri, const char* pcEntityDigest,
                                     char acResponse[33]) {
  const bool bQop = HasText(pcQop);
  const bool bAuthInt = bQop && strcmp(pcQop, "auth-int") == 0;
  // A qop makes nc and cnonce compulsory, and auth-int the entity digest as well.
  if (pcHa1 == nullptr || pcNonce == nullptr || pcMethod == nullptr || pcUri == nullptr ||
      acResponse == nullptr || (bQop && (!HasText(pcNc) || !HasText(pcCnonce))) ||
      (bAuthInt && pcEntityDigest == nullptr)) {
    return QOR_SIP_AUTH_FAIL(e_Qor_Status_InvalidHandle);
  }
  char acHa2[33];
  Md5 ha2;
  // HA2 covers method:uri, for auth-int method:uri:entity. An empty method passes the check above
  // and gives ":uri", the form RFC 2617 uses for rspauth.
  ha2.Add(pcMethod).Colon().Add(pcUri);
  if (bAuthInt) ha2.Colon().Add(pcEntityDigest);
  ha2.HexTo(acHa2);
  Md5 response;
  response.Add(pcHa1).Colon().Add(pcNonce).Colon();
  // With a qop the input is HA1:nonce:nc:cnonce:qop:HA2, without one HA1:nonce:HA2.
  if (bQop) response.Add(pcNc).Colon().Add(pcCnonce).Colon().Add(pcQop).Colon();
  response.Add(acHa2).HexTo(acResponse);
  return e_Qor_Status_Success;
}

// A null body hashes as no bytes at all, whatever the length says.
void Qor_SipAuthCalcEntityDigest(const char* pcBody, T_Qor_UInt32 uiLength, char acDigest[33]) {
  Md5 md5;
  if (pcBody != nullptr) md5.Add(pcBody, uiLength);
  md5.HexTo(acDigest);
}
