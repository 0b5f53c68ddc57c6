// A SIP call for the session manager's tests: it records every request and
// response the session sends (kind, code, reliability, the outgoing
// message's text) and lets the test play the far end by calling the
// session's observer slots itself, so every row of the state tables can be
// driven without a network.
#ifndef FAKE_SIP_CALL_H
#define FAKE_SIP_CALL_H

#include <string>
#include <vector>

#include "qor_sip_call.h"

// One message the session sent.
struct FakeSent {
  bool bRequest;
  T_Qor_Int32 iKind;
  T_Qor_UInt16 usCode;  // responses
  bool bReliable;
  std::string headers;  // "Name: value" lines of the outgoing message
  std::string body;
};

struct T_Qor_SipCall {
  const T_Qor_SipCallObserver* pTable = nullptr;
  T_Qor_UserData pUser = nullptr;
  T_Qor_UInt16 usObserverId = 0;
  T_Qor_Int32 iState = e_Qor_SipCallState_Idle;
  T_Qor_UInt8 ucLine = 0;
  T_Qor_UInt32 uiSessionExpires = 0, uiMinSE = 0;
  T_Qor_HSipMessage hOutgoing = nullptr;
  std::vector<FakeSent> sent;
  std::string localTag = "local", remoteTag = "remote", callId = "call-1";
  T_Qor_HString hLocalTag = nullptr, hRemoteTag = nullptr, hCallId = nullptr;
  std::string identity = "sip:bob@127.0.0.1";
  bool bDestroyed = false;
  bool bRefuseSends = false;
};

namespace fake_call {

// Every call made or handed in, in order (destroyed ones stay, marked).
std::vector<T_Qor_SipCall*>& Calls();
T_Qor_SipCall* Last();
// A new call as the adapter hands one in with an INVITE.
T_Qor_SipCall* Incoming();
// Frees every call record; between tests.
void Reset();

// A received message parsed from wire text (start line, "Name: value" lines, body).
T_Qor_HSipMessage Parse(const std::string& startLine, const std::string& headers,
                        const std::string& body = "");

// The far end's events, through the observer the session added.
T_Qor_Status State(T_Qor_SipCall* pCall, T_Qor_Int32 iState);
T_Qor_Status Provisional(T_Qor_SipCall* pCall, T_Qor_HSipMessage hResponse, bool bReliable);
T_Qor_Status Final(T_Qor_SipCall* pCall, T_Qor_Int32 iKind, T_Qor_HSipMessage hResponse);
T_Qor_Status Request(T_Qor_SipCall* pCall, T_Qor_Int32 iKind, T_Qor_HSipMessage hRequest);
T_Qor_Status Failure(T_Qor_SipCall* pCall, T_Qor_Int32 iError, T_Qor_Int32 iKind);
T_Qor_Status RefreshDue(T_Qor_SipCall* pCall);

// What was sent, as "INVITE", "PRACK", ... for requests and "200 INVITE"
// ("183r INVITE" when reliable) for responses.
std::vector<std::string> Log(const T_Qor_SipCall* pCall);
const FakeSent* LastSent(const T_Qor_SipCall* pCall);

}  // namespace fake_call

#endif
