// Datagrams into the kit's subscriptions on a running kit instance: one
// subscription of ours (Call-ID "fz1", our tag "fzt") waits for NOTIFYs, and
// a core that takes every SUBSCRIBE and REFER answers 200 or 202 and
// notifies. Whatever arrives, the kit keeps serving: an OPTIONS sent after
// each input (nobody serves OPTIONS, so the kit answers 501) comes back with
// its own Call-ID.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ifx_sip_kit.h"
#include "ifx_sip_subsc.h"
#include "own_network.h"
#include "qor_memory.h"
#include "qor_socket.h"
#include "sipp_run.h"

namespace {

int g_socket = -1;
uint16_t g_kitPort = 0;
uint16_t g_ownPort = 0;
uint32_t g_round = 0;
std::atomic<bool> g_started{false};
uint8_t g_instance = 0;
std::thread g_sipThread;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void OnStatus(uint8_t, uint8_t bFailed, int32_t, void*) {
  if (bFailed != 0) std::abort();
  g_started = true;
}

x_IFX_SIP_SubscId IdOf(void* pValue) {
  return static_cast<x_IFX_SIP_SubscId>(reinterpret_cast<uintptr_t>(pValue));
}

// The core takes every new subscription and answers and notifies at once;
// it keeps the newest one only, so that refreshes can reach it while what
// the run holds stays bounded.
std::atomic<x_IFX_SIP_SubscId> g_notifier{0};

int OnRequest(void* pArg1, void* pArg2, void* pArg3) {
  void** ppAppData = static_cast<void**>(pArg3);
  if (*ppAppData == nullptr) {
    *ppAppData = pArg2;
    const x_IFX_SIP_SubscId uiOld = g_notifier.exchange(IdOf(pArg2));
    if (uiOld != 0) IFX_SIP_SubscRemove(uiOld);
  }
  const bool bRefer = IFX_SIP_MsgGetMethodNumber(static_cast<x_IFX_SIP_Message*>(pArg1)) ==
                      IFX_SIP_REFER;
  IFX_SIP_SubscRespond(IdOf(pArg2), bRefer ? 202 : 200, nullptr, nullptr);
  IFX_SIP_SubscNotify(IdOf(pArg2), nullptr, IFX_SIP_SUBSC_ACTIVE, 0, 60);
  return 0;
}

int OnNotify(void* pArg1, void* pArg2, void*) {
  IFX_SIP_SubscRespondNotify(IdOf(pArg2), static_cast<x_IFX_SIP_Message*>(pArg1), 200, nullptr,
                             nullptr);
  return 0;
}

int Ignore(void*, void*, void*) { return 0; }

// At exit the kit stops and frees what its subscriptions hold.
void StopKit() {
  IFX_SIP_StackShutdown(g_instance);
  if (g_sipThread.joinable()) g_sipThread.join();
  close(g_socket);
}

void StartKit() {
  EnterOwnNetwork();  // the ports it binds are then its own, beside other fuzzers
  static T_Qor_SocketComponent s_hSockets = nullptr;
  Qor_SocketsCreate(&s_hSockets);
  Qor_SocketsUseSlot(&s_hSockets);
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = LoopbackAddress(0);
  socklen_t length = sizeof local;
  bind(g_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
  getsockname(g_socket, reinterpret_cast<sockaddr*>(&local), &length);
  g_ownPort = ntohs(local.sin_port);
  g_kitPort = FreeLoopbackPort();
  uint8_t& ucInstance = g_instance;
  uint8_t ucInterface = 0;
  x_IFX_SIP_StackConfig xConfig{};
  xConfig.ucSectionMask = 255;
  xConfig.usLocalPort = g_kitPort;
  Qor_StrCpy(xConfig.acLocalAddress, sizeof xConfig.acLocalAddress, "127.0.0.1");
  x_IFX_SIP_SubscCallbacks xSet{};
  xSet.apfn[0] = OnRequest;
  xSet.apfn[1] = OnNotify;
  for (int i = 2; i < 8; ++i) xSet.apfn[i] = Ignore;
  Require(IFX_SIP_StackPrepare(1, 10) == 0 && IFX_SIP_StackGetFreeInstance(&ucInstance) == 0 &&
          IFX_SIP_StackConfigure(ucInstance, &xConfig) == 0 &&
          IFX_SIP_InterfaceAdd(ucInstance, "127.0.0.1", g_kitPort, &ucInterface) == 0);
  for (uint8_t ucPackage = 0; ucPackage <= IFX_SIP_PKG_OTHER; ++ucPackage)
    Require(IFX_SIP_RegisterSubscCallbacks(ucInstance, ucPackage, &xSet) == 0);
  g_sipThread = std::thread([] { IFX_SIP_StackRun(g_instance, OnStatus, nullptr); });
  std::atexit(StopKit);
  for (int i = 0; i < 500 && !g_started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Require(g_started);
  // Our subscription, with the Call-ID and tag the corpus's NOTIFYs name.
  x_IFX_SIP_SubscId uiSubsc = 0;
  x_IFX_SIP_Message* pMsg = nullptr;
  x_IFX_SIP_Header xHeader{};
  Require(IFX_SIP_MsgAlloc(&pMsg) == 0 &&
          IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CALL_ID, "fz1", &xHeader) == 0 &&
          IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_FROM, "<sip:kit@127.0.0.1>;tag=fzt", &xHeader) == 0);
  const std::string sTo = "<sip:peer@127.0.0.1:" + std::to_string(g_ownPort) + ">";
  Require(IFX_SIP_SubscCreate(ucInstance, nullptr, IFX_SIP_PKG_OTHER, &uiSubsc) == 0 &&
          IFX_SIP_SubscSetNextHopAddr(uiSubsc, "127.0.0.1", 0, g_ownPort, IFX_SIP_UDP) == 0 &&
          IFX_SIP_SubscSubscribe(uiSubsc, pMsg, "<sip:kit@127.0.0.1>", sTo.c_str(), "reg", 600) ==
              0);
  IFX_SIP_MsgRelease(&pMsg);
}

void SendToKit(const void* pData, size_t uiSize) {
  sockaddr_in kit = LoopbackAddress(g_kitPort);
  sendto(g_socket, pData, uiSize, 0, reinterpret_cast<sockaddr*>(&kit), sizeof kit);
}

// The sentinel's answer, whatever else comes back first (answers to the
// input, the kit's NOTIFYs and retransmissions). A 503 counts as served:
// many rounds fill the kit's timer table, and the kit then turns requests
// away, beyond its budget of 503s a second without an answer at all; so the
// sentinel is sent again every half second, as any UDP client would.
bool SentinelAnswered(const std::string& sCallId, const std::string& sOptions) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(5);
  auto resend = start + std::chrono::milliseconds(500);
  char acBuffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= resend) {
      SendToKit(sOptions.data(), sOptions.size());
      resend += std::chrono::milliseconds(500);
    }
    pollfd xPoll{g_socket, POLLIN, 0};
    if (poll(&xPoll, 1, 100) <= 0) continue;
    const ssize_t iLength = recv(g_socket, acBuffer, sizeof acBuffer - 1, 0);
    if (iLength <= 0) continue;
    acBuffer[iLength] = '\0';
    const bool bServed = std::strncmp(acBuffer, "SIP/2.0 501", 11) == 0 ||
                         std::strncmp(acBuffer, "SIP/2.0 503", 11) == 0;
    if (bServed && std::strstr(acBuffer, sCallId.c_str()) != nullptr)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize) {
  if (g_socket < 0) StartKit();
  SendToKit(pData, uiSize);
  const std::string sCallId = "sentinel-" + std::to_string(++g_round);
  const std::string sOptions =
      "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(g_ownPort) +
      ";branch=z9hG4bKs" + std::to_string(g_round) +
      "\r\n"
      "From: <sip:fuzz@127.0.0.1>;tag=s\r\n"
      "To: <sip:kit@127.0.0.1>\r\n"
      "Call-ID: " + sCallId +
      "\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "Max-Forwards: 70\r\n"
      "Content-Length: 0\r\n\r\n";
  SendToKit(sOptions.data(), sOptions.size());
  Require(SentinelAnswered(sCallId, sOptions));
  return 0;
}
