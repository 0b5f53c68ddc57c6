// Authentication of outgoing SIP requests. One context holds one
// authentication relationship: user name and secret, the values of the last
// challenge, client nonce and nonce count. Requests and responses are the
// kit's messages. Secrets travel as bytes with a length, are wiped when
// released and never traced. Statuses: 10 success, 11 failure (exhausted or
// malformed challenge, failed check), 12 null handle, 22 wrong argument,
// 32 an algorithm or quality of protection that cannot be answered.
#ifndef QOR_SIP_AUTH_H
#define QOR_SIP_AUTH_H

#include "ifx_sip_message.h"
#include "qor_types.h"

typedef struct T_Qor_SipAuthContextRecord* T_Qor_SipAuthContext;

enum e_Qor_SipAuthType : T_Qor_UInt32 {
  e_Qor_SipAuthType_Digest = 0,    // password Digest (MD5)
  e_Qor_SipAuthType_EarlyIms = 3,  // no credentials at all
  e_Qor_SipAuthType_ImsAka = 4,    // AKAv1-MD5, RES as the password
};

// Form of the Authorization header of the first request.
enum e_Qor_SipAuthInitial : T_Qor_UInt32 {
  e_Qor_SipAuthInitial_None = 0,
  e_Qor_SipAuthInitial_Short = 1,
  e_Qor_SipAuthInitial_Long = 2,
};

// The security agreement of the registration, as its owner keeps it; a
// null text is an absent value.
typedef struct {
  const char* pcClient;  // Security-Client text sent with REGISTER
  const char* pcVerify;  // Security-Verify text
  const char* pcServer;  // Security-Server text of the last challenge
} T_Qor_SipSecurityAgreement;

// What the registration side does for AKA. Every hook may be null.
typedef struct {
  void* pOwner;
  // Runs AKA on the context's challenge values; stores RES (Qor_SipAuthSetSecret)
  // and AUTS (Qor_SipAuthSetAuts). 11 or above: the authentication restarts.
  T_Qor_Status (*fnProcessChallenge)(void* pOwner, T_Qor_SipAuthContext hAuth,
                                     const x_IFX_SIP_Message* pResponse);
  // Runs AKA again after a 200 announced a next nonce.
  T_Qor_Status (*fnProcessNextNonce)(void* pOwner, T_Qor_SipAuthContext hAuth,
                                     const x_IFX_SIP_Message* pResponse);
  // The agreement in force, null when the registration has none.
  const T_Qor_SipSecurityAgreement* (*fnGetSecurityAgreement)(void* pOwner);
} T_Qor_SipAuthAkaHooks;

typedef struct {
  T_Qor_UInt32 uiType;             // e_Qor_SipAuthType
  T_Qor_UInt32 bRegisterClient;    // 1: a plain SIP line's register client (always Digest)
  const char* pcUserName;          // private identity, UTF-8
  const T_Qor_UInt8* pucPassword;  // Digest password bytes (unused for AKA)
  T_Qor_UInt32 uiPasswordLength;
  const char* pcHomeDomain;      // "sip:host" or "host": realm and uri of the first request
  T_Qor_UInt32 uiInitialHeader;  // e_Qor_SipAuthInitial, Digest adapter context only
  T_Qor_SipAuthAkaHooks hooks;
} T_Qor_SipAuthSettings;

// Context: create from settings (copied), destroy (wipes, nulls the handle),
// forget the last challenge (user name, secret, nonce count stay).
T_Qor_Status Qor_SipAuthCreateContext(const T_Qor_SipAuthSettings* pSettings,
                                      T_Qor_SipAuthContext* phAuth);
void Qor_SipAuthDestroyContext(T_Qor_SipAuthContext* phAuth);
T_Qor_Status Qor_SipAuthResetChallenge(T_Qor_SipAuthContext hAuth);
T_Qor_UInt32 Qor_SipAuthGetType(T_Qor_SipAuthContext hAuth);  // the type now in force

// Outgoing requests. pcNextHop names the host[:port] the request goes to.
// The first request carries the initial header (once); later ones carry
// credentials for the last challenge, but only through the next hop that
// challenged. A response gets nothing, nor does an ACK: the call repeats
// the header of its INVITE, which took the nonce count.
T_Qor_Status Qor_SipAuthAddCredentials(T_Qor_SipAuthContext hAuth, x_IFX_SIP_Message* pRequest,
                                       const char* pcNextHop);
// The credentials text for a request (no header written), for callers that
// keep it (an INVITE's ACK repeats it); 30 when no challenge applies.
T_Qor_Status Qor_SipAuthBuildCredentials(T_Qor_SipAuthContext hAuth,
                                         const x_IFX_SIP_Message* pRequest, const char* pcNextHop,
                                         char* pcBuf, T_Qor_UInt32 uiSize);

// Responses: a 401/407 from pcNextHop, then any 2xx. A Digest challenge
// that a context without a password would have to answer fails with 90
// (the password setting is missing).
T_Qor_Status Qor_SipAuthHandleChallenge(T_Qor_SipAuthContext hAuth,
                                        const x_IFX_SIP_Message* pResponse, const char* pcNextHop);
T_Qor_Status Qor_SipAuthCheckAuthenticationInfo(T_Qor_SipAuthContext hAuth,
                                                const x_IFX_SIP_Message* pResponse);

// Security-agreement headers of one IMS AKA request (sec-agree option tags,
// Security-Client, Security-Verify) when an agreement is in force.
T_Qor_Status Qor_SipAuthAddSecurityHeaders(T_Qor_SipAuthContext hAuth, x_IFX_SIP_Message* pRequest);

// Accessors for the registration side. Texts are copied into the caller's
// buffer (22 when it is too small, 30 when the value is absent).
T_Qor_Status Qor_SipAuthGetNonce(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize);
T_Qor_Status Qor_SipAuthGetRealm(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize);
T_Qor_Status Qor_SipAuthGetAuts(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize);
T_Qor_Status Qor_SipAuthGetDomain(T_Qor_SipAuthContext hAuth, char* pcBuf,
                                  T_Qor_UInt32 uiSize);  // URIs, one space apart
T_Qor_Status Qor_SipAuthGetUserName(T_Qor_SipAuthContext hAuth, char* pcBuf, T_Qor_UInt32 uiSize);
T_Qor_Status Qor_SipAuthGetQop(T_Qor_SipAuthContext hAuth,
                               T_Qor_Int32* piQop);  // 0 auth, 1 auth-int, -1 none
// Call-ID and CSeq number of the request last challenged, for a REGISTER
// resent in the same registration; 30 when none.
T_Qor_Status Qor_SipAuthGetChallengedRequest(T_Qor_SipAuthContext hAuth, char* pcCallId,
                                             T_Qor_UInt32 uiSize, T_Qor_UInt32* puiCSeq);
T_Qor_Status Qor_SipAuthGetNonceCount(T_Qor_SipAuthContext hAuth, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SipAuthGetInitialSent(T_Qor_SipAuthContext hAuth, T_Qor_UInt32* pbSent);
// Whether the challenge last taken said stale=true (RFC 3261 §22.2: the
// credentials were right, only the nonce was old); false for a null context.
bool Qor_SipAuthChallengeIsStale(T_Qor_SipAuthContext hAuth);
// The next request starts over with the initial header (a REGISTER after a
// 423); a context that sends none keeps its credentials.
T_Qor_Status Qor_SipAuthClearInitialSent(T_Qor_SipAuthContext hAuth);
// The secret's bytes and length (a RES may hold a zero byte); 22 when uiSize is short.
T_Qor_Status Qor_SipAuthGetSecret(T_Qor_SipAuthContext hAuth, T_Qor_UInt8* pucBuf,
                                  T_Qor_UInt32 uiSize, T_Qor_UInt32* puiLength);
T_Qor_Status Qor_SipAuthSetSecret(T_Qor_SipAuthContext hAuth, const T_Qor_UInt8* pucBytes,
                                  T_Qor_UInt32 uiLength);
T_Qor_Status Qor_SipAuthSetAuts(T_Qor_SipAuthContext hAuth, const char* pcAuts);  // base64 text

// Digest arithmetic (lower-case hexadecimal, 32 digits and a NUL).
void Qor_SipAuthToHex(const T_Qor_UInt8 aucDigest[16], char acHex[33]);
T_Qor_Status Qor_SipAuthCalcHa1(const char* pcUser, const char* pcRealm,
                                const T_Qor_UInt8* pucSecret, T_Qor_UInt32 uiSecretLength,
                                char acHa1[33]);
// pcQop null or "" for none; pcEntityDigest used for "auth-int" only.
T_Qor_Status Qor_SipAuthCalcResponse(const char* pcHa1, const char* pcNonce, const char* pcNc,
                                     const char* pcCnonce, const char* pcQop, const char* pcMethod,
                                     const char* pcUri, const char* pcEntityDigest,
                                     char acResponse[33]);
void Qor_SipAuthCalcEntityDigest(const char* pcBody, T_Qor_UInt32 uiLength, char acDigest[33]);

#endif
