// REGISTER responses, decoded by the kit, handed to a REGISTER client with
// a REGISTER running (the first byte picks the initial REGISTER, a refresh
// or a de-REGISTER) as the kit would report them. Whatever the response
// says, the owner hears at most one outcome for the request, a 2xx that
// registers grants a positive expiry, the client is left in one of its
// states, and nothing is left behind once it is destroyed.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core_text.h"
#include "line_adapter.h"
#include "qor_sip_reg_client_private.h"
#include "own_network.h"
#include "sipp_run.h"

namespace {

T_Qor_HSipAdapter g_adapter = nullptr;
x_IFX_SIP_Message* g_pLast = nullptr;
int g_outcomes = 0;
T_Qor_Status g_status = 0;

int Create(void*, x_IFX_SIP_RegClientId* puiClient) {
  static x_IFX_SIP_RegClientId uiNext = 0;
  *puiClient = ++uiNext;
  return 0;
}
int Bind(x_IFX_SIP_RegClientId, T_Qor_UInt8, T_Qor_UInt8) { return 0; }
int NextHop(x_IFX_SIP_RegClientId, const char*, T_Qor_UInt16, T_Qor_UInt16, T_Qor_UInt8) {
  return 0;
}
int Send(x_IFX_SIP_RegClientId, x_IFX_SIP_Message* pMsg, T_Qor_UInt32, const char*, const char*,
         T_Qor_UInt32) {
  IFX_SIP_MsgRelease(&pMsg);
  return 0;
}
int Last(x_IFX_SIP_RegClientId, x_IFX_SIP_Message** ppCopy) {
  return g_pLast != nullptr ? IFX_SIP_MsgCopy(g_pLast, ppCopy) : -1;
}
int Release(x_IFX_SIP_RegClientId) { return 0; }
const T_Qor_SipRegKitOps kKit{Create, Bind, NextHop, Send, Last, Release};

T_Qor_TimerCallback g_timer = nullptr;
T_Qor_UserData g_timerUser = nullptr;
T_Qor_Status TimerStart(T_Qor_Timer, T_Qor_TimerCallback callback, T_Qor_UserData user,
                        T_Qor_UInt32) {
  g_timer = callback;
  g_timerUser = user;
  return e_Qor_Status_Success;
}
T_Qor_Status TimerStop(T_Qor_Timer) {
  g_timer = nullptr;
  return e_Qor_Status_Success;
}
T_Qor_Status LinkUp(T_Qor_HSipAdapter, T_Qor_Bool* pbDown) {
  *pbDown = 0;
  return e_Qor_Status_Success;
}
const T_Qor_SipRegClientEnv kEnv{LinkUp, TimerStart, TimerStop};

void OnOutcome(T_Qor_UserData, T_Qor_Status status, T_Qor_UInt16, T_Qor_HString*, T_Qor_UInt32) {
  ++g_outcomes;
  g_status = status;
}
const T_Qor_SipRegClientListener kListener{nullptr, OnOutcome, nullptr};

LineAdapter* g_line = nullptr;

// The adapter goes before the world does.
void Stop() { delete g_line; }

void Start() {
  static controller_test::World world(
      controller_test::Entry("PrivateId", "alice@ostrel.test") +
      controller_test::Entry("SipUserPassword", "pw") +
      controller_test::Entry("SipPort", std::to_string(FreeLoopbackPort())) +
      controller_test::Entry("RegEventEnabled", "NO") +
      controller_test::Entry("AuthenticationType", "DIGEST") +
      controller_test::Entry("ServerRel5Compliant", "YES") +
      controller_test::Entry("OutboundProxyPort", std::to_string(FreeLoopbackPort())));
  g_line = new LineAdapter(world.manager);
  g_adapter = g_line->Get();
  if (g_adapter == nullptr) std::abort();
  Qor_SipRegClientUseKit(&kKit);
  Qor_SipRegClientUseEnv(&kEnv);
  std::atexit(Stop);
}

// The event the kit reports for a final response.
T_Qor_Int32 EventOf(int iCode) {
  if (iCode < 300) return e_Qor_SipRegEvent_Ok;
  if (iCode == 401) return e_Qor_SipRegEvent_Challenge;
  if (iCode == 407) return e_Qor_SipRegEvent_ProxyChallenge;
  if (iCode < 400) return e_Qor_SipRegEvent_Redirect;
  return e_Qor_SipRegEvent_Failure;
}

void Deliver(T_Qor_HSipRegClient hClient, x_IFX_SIP_Message* pResponse) {
  IFX_SIP_MsgRelease(&g_pLast);
  IFX_SIP_MsgCopy(pResponse, &g_pLast);
  Qor_MutexGuard guard(Qor_SipRegClientManagerMutex());
  T_Qor_SipRegEventRecord xRecord{hClient, EventOf(IFX_SIP_MsgGetStatusCode(pResponse)), pResponse,
                                  hClient->uiKitClient};
  Qor_SipRegClientProcessResponse(&xRecord);
}

// A 2xx the client's own binding was granted 3600 s by, to reach a refresh or de-REGISTER.
void Register(T_Qor_HSipRegClient hClient) {
  T_Qor_HString hUri = nullptr;
  Qor_SipRegClientGetContactUri(hClient, &hUri);
  const std::string wire =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
      "To: <sip:a@b>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\nContact: " +
      AsciiOf(hUri) + ";expires=3600\r\nContent-Length: 0\r\n\r\n";
  Qor_StringDestroy(&hUri);
  x_IFX_SIP_Message* pOk = nullptr;
  IFX_SIP_MsgAlloc(&pOk);
  if (IFX_SIP_MsgDecode(pOk, wire.data(), static_cast<uint32_t>(wire.size())) != 0) std::abort();
  Deliver(hClient, pOk);
  IFX_SIP_MsgRelease(&pOk);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterOwnNetwork();  // the ports it binds are then its own, beside other fuzzers
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 65000) return 0;
  x_IFX_SIP_Message* pResponse = nullptr;
  IFX_SIP_MsgAlloc(&pResponse);
  if (IFX_SIP_MsgDecode(pResponse, reinterpret_cast<const char*>(pData + 1),
                        static_cast<uint32_t>(size - 1)) != 0 ||
      IFX_SIP_MsgGetStatusCode(pResponse) < 200) {
    IFX_SIP_MsgRelease(&pResponse);
    return 0;
  }
  T_Qor_HSipRegClient hClient = nullptr;
  Text identity("sip:alice@ostrel.test"), registrar("ostrel.test");
  if (Qor_IsFailure(Qor_SipRegClientCreate(&hClient, g_adapter)) ||
      Qor_IsFailure(Qor_SipRegClientSetLineId(hClient, 0)) ||
      Qor_IsFailure(Qor_SipRegClientPrepare(hClient, identity.h, identity.h, registrar.h)) ||
      Qor_IsFailure(Qor_SipRegClientSetExpires(hClient, 3600)) ||
      Qor_IsFailure(Qor_SipRegClientSendRegister(hClient, OnOutcome, nullptr, &kListener)))
    std::abort();
  const int iRunning = pData[0] % 3;
  if (iRunning > 0) {
    Register(hClient);
    if (iRunning == 1 && g_timer != nullptr) g_timer(g_timerUser, e_Qor_Status_Success);
    if (iRunning == 2 && Qor_IsFailure(Qor_SipRegClientSendDeregister(hClient, OnOutcome, nullptr)))
      std::abort();
  }
  g_outcomes = 0;
  Deliver(hClient, pResponse);
  T_Qor_Int32 iState = -1, iExpires = -1;
  Qor_SipRegClientGetState(hClient, &iState);
  Qor_SipRegClientGetExpires(hClient, &iExpires);
  if (g_outcomes > 1) std::abort();
  if (g_outcomes == 1 && g_status == e_Qor_Status_Success &&
      iState == e_Qor_SipRegClient_Registered && iExpires <= 0)
    std::abort();
  if (iState != 0 && iState != 2 && iState != 3 && iState != 4) std::abort();
  // A client destroyed while a REGISTER still runs goes when that REGISTER ends.
  const T_Qor_SipRegEventRecord xEnd{hClient, e_Qor_SipRegEvent_Failure, nullptr,
                                     hClient->uiKitClient};
  Qor_SipRegClientDestroy(&hClient);
  {
    Qor_MutexGuard guard(Qor_SipRegClientManagerMutex());
    Qor_SipRegClientProcessResponse(&xEnd);
  }
  T_Qor_UInt32 uiLeft = 0;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_RegClients, &uiLeft);
  if (uiLeft != 0) std::abort();
  IFX_SIP_MsgRelease(&pResponse);
  IFX_SIP_MsgRelease(&g_pLast);
  g_timer = nullptr;
  return 0;
}
