// The authentication context and the helpers its files share.
#ifndef QOR_SIP_AUTH_PRIVATE_H
#define QOR_SIP_AUTH_PRIVATE_H

#include <string>
#include <string_view>
#include <vector>

#include "qor_sip_auth.h"

// Bytes that are wiped before their memory goes back.
class QorSecret {
 public:
  QorSecret() = default;
  QorSecret(const QorSecret&) = delete;
  QorSecret& operator=(const QorSecret&) = delete;
  ~QorSecret() { Clear(); }
  void Assign(const T_Qor_UInt8* pucBytes, T_Qor_UInt32 uiLength);
  void Clear();
  const T_Qor_UInt8* Data() const { return m_bytes.data(); }
  T_Qor_UInt32 Size() const { return static_cast<T_Qor_UInt32>(m_bytes.size()); }
  bool Empty() const { return m_bytes.empty(); }

 private:
  std::vector<T_Qor_UInt8> m_bytes;
};

// What the last credentials said, so that the server's rspauth can be checked.
struct QorSentCredentials {
  std::string sNonce, sNc, sCnonce, sQop, sUri;
  bool bEmptySecret = false;  // the response was computed over an empty password
};

struct T_Qor_SipAuthContextRecord {
  T_Qor_UInt32 uiType = e_Qor_SipAuthType_Digest;
  bool bRegisterClient = false;
  T_Qor_UInt32 uiInitialHeader = e_Qor_SipAuthInitial_None;
  std::string sUserName, sHomeDomain;
  QorSecret password;  // configured Digest password: kept whatever a challenge does
  QorSecret res;       // AKA RES
  T_Qor_SipAuthAkaHooks hooks{};

  // Values of the last challenge (quotes removed).
  bool bChallenged = false;  // a realm is known
  bool bStale = false;       // the last challenge said stale=true: the nonce, not the password, failed
  std::string sRealm, sNonce, sOpaque, sDomain, sAuts, sNextHop;
  std::string sChallengedCallId;  // of the request the challenge answered
  T_Qor_UInt32 uiChallengedCSeq = 0;
  T_Qor_Int32 iQop = -1;   // 0 auth, 1 auth-int, -1 none
  bool bProxy = false;     // credentials go in Proxy-Authorization
  std::string sCnonce;     // 32 hex digits, new for every new nonce
  std::string sCnonceFor;  // the nonce sCnonce was made for
  T_Qor_UInt16 usNonceCount = 0;
  T_Qor_UInt32 uiChallengeCount = 0;
  std::string sCountedCallId;  // the request whose challenges are counted in a row
  bool bInitialSent = false;
  QorSentCredentials sent;
};

// Status words of this component, reported under the adapter's module.
T_Qor_Status QorSipAuthFail(T_Qor_UInt16 code, T_Qor_UInt16 line);
#define QOR_SIP_AUTH_FAIL(code) QorSipAuthFail((code), __LINE__)

// The secret that answers the challenge: RES for AKA, else the password.
const QorSecret& QorSipAuthSecretOf(const T_Qor_SipAuthContextRecord* p);
// Drops the values of the last challenge and, for AKA, the RES.
void QorSipAuthDropChallenge(T_Qor_SipAuthContextRecord* p);

std::string QorSipAuthStripQuotes(std::string_view text);
bool QorSipAuthEqualNoCase(std::string_view a, std::string_view b);
// Copies text with its NUL into a caller's buffer: 10, or 22 when short.
T_Qor_Status QorSipAuthCopyOut(const std::string& text, char* pcBuf, T_Qor_UInt32 uiSize);

// Strict base64 (RFC 4648, padding required): false on any other byte.
bool QorBase64Decode(std::string_view text, std::vector<T_Qor_UInt8>* pOut);

#endif
