// A register client for the RegProvider's tests: it records what it is
// asked and answers only when the test makes it (Respond, Lose), so every
// outcome of the table can be played without a network.
#ifndef FAKE_REG_CLIENT_H
#define FAKE_REG_CLIENT_H

#include <chrono>
#include <string>
#include <vector>

#include "qor_sip_reg_client.h"

struct T_Qor_SipRegClient {
  T_Qor_UInt8 ucLine = 255;
  std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
  std::string identity, registrar, contactParams, suffix, publicId, retryAfter;
  bool bRetryAfter = false;
  T_Qor_Int32 iExpires = 0, iGranted = 0, iAuthType = 0;
  T_Qor_Int32 iState = e_Qor_SipRegClient_NotRegistered;
  int registers = 0, reregisters = 0, deregisters = 0;
  T_Qor_UInt32 uiRefreshRestartedFor = 0;  // the expiry the refresh was last re-armed for
  std::vector<std::string> associated;     // the implicitly registered identities it was given
  bool bDestroyed = false;
  // The callbacks of the request under way and the listener.
  T_Qor_SipRegClientResultFn fnDone = nullptr;
  T_Qor_UserData pUserData = nullptr;
  T_Qor_SipRegClientListener listener{};
  T_Qor_UserData pListenerData = nullptr;
};

namespace fake_reg {

// Every client made, in order of creation (destroyed ones stay, marked).
std::vector<T_Qor_SipRegClient*>& Clients();
T_Qor_SipRegClient* Last();
// The next sends are refused (16) while set.
bool& RefuseSends();
// Answers the request under way: status 10 for a 2xx (the client is then
// registered, with the granted expiry), another for a failure with code.
void Respond(T_Qor_SipRegClient* pClient, T_Qor_Status status, T_Qor_UInt16 usCode,
             const std::vector<std::string>& associated = {});
// The client ends on its own (state 4 to the listener).
void Lose(T_Qor_SipRegClient* pClient);
// Frees every client record; between tests.
void Reset();

}  // namespace fake_reg

#endif
