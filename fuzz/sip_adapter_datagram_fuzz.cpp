// Datagrams through a started SIP adapter with a listener that takes every
// MESSAGE: whatever arrives, the adapter keeps serving (an OPTIONS sent
// after each input is answered 200 with its own Call-ID), a request the
// listener took can still be answered and destroyed, and no request object
// nor transaction context is left behind.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "line_adapter.h"
#include "own_network.h"
#include "qor_sip_adapter_private.h"
#include "sipp_run.h"

namespace {

LineAdapter* g_line = nullptr;
std::atomic<T_Qor_HSipAdapter> g_adapter{nullptr};
std::atomic<T_Qor_HSipRequest> g_taken{nullptr};
int g_socket = -1;
uint16_t g_adapterPort = 0;
uint16_t g_ownPort = 0;  // the answers to the sentinel come back here
uint32_t g_round = 0;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }


void Offer(T_Qor_UserData, T_Qor_HSipRequest hRequest, T_Qor_HSipMessage, T_Qor_SipRequestStateFn*,
           T_Qor_UserData*, T_Qor_Bool* pbTaken) {
  g_taken = hRequest;
  *pbTaken = 1;
}

void StopAdapter();

// The fuzzer's socket plays the line's proxy, so its requests are taken.
void StartAdapter() {
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = LoopbackAddress(0);
  socklen_t length = sizeof local;
  bind(g_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
  getsockname(g_socket, reinterpret_cast<sockaddr*>(&local), &length);
  g_ownPort = ntohs(local.sin_port);
  g_adapterPort = FreeLoopbackPort();
  static controller_test::World world(LineAdapterConfig(g_adapterPort, g_ownPort));
  g_line = new LineAdapter(world.manager);
  g_adapter = g_line->Get();
  if (g_adapter == nullptr) std::abort();
  Qor_SipTimerListUseSources(g_adapter, LinkUp, nullptr, g_adapter.load()->linkWait.fnClock);
  static const T_Qor_SipListener listener{Offer, nullptr, nullptr};
  T_Qor_UInt16 id = 0;
  Qor_SipAdapterAddListener(g_adapter, &listener, nullptr, e_Qor_SipListenMessage, &id);
  std::atexit(StopAdapter);
}

// The adapter goes before the world does.
void StopAdapter() {
  g_adapter = nullptr;
  delete g_line;
  close(g_socket);
}

void SendToAdapter(const void* pData, size_t size) {
  sockaddr_in to = LoopbackAddress(g_adapterPort);
  sendto(g_socket, pData, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// An OPTIONS after the input: its answer shows the input has been dealt
// with and the adapter still serves. Thousands of rounds a minute keep more
// transactions alive than the kit's timer table holds for new ones, and the
// kit then rightly turns requests away with 503: that too is serving.
// Beyond its budget of 503s a second it answers nothing, so the sentinel is
// sent again every half second, as any UDP client would.
bool SentinelAnswered() {
  const std::string callId = "sentinel-" + std::to_string(++g_round);
  const std::string options =
      "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
      std::to_string(g_ownPort) + ";branch=z9hG4bK" + callId +
      "\r\nFrom: <sip:fuzz@127.0.0.1>;tag=f\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
      "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  SendToAdapter(options.data(), options.size());
  char buffer[65536];
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (attempt % 10 == 9) SendToAdapter(options.data(), options.size());
    pollfd fd{g_socket, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) continue;
    ssize_t length = recv(g_socket, buffer, sizeof buffer - 1, 0);
    if (length <= 0) continue;
    const std::string answer(buffer, static_cast<size_t>(length));
    if (answer.find("Call-ID: " + callId) != std::string::npos)
      return answer.rfind("SIP/2.0 200", 0) == 0 || answer.rfind("SIP/2.0 503", 0) == 0;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterOwnNetwork();  // the ports it binds are then its own, beside other fuzzers
  StartAdapter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size == 0 || size > 65000) return 0;
  SendToAdapter(pData, size);
  if (!SentinelAnswered()) {
    fprintf(stderr, "sentinel unanswered\n");
    std::abort();
  }
  T_Qor_HSipRequest hRequest = g_taken.exchange(nullptr);
  if (hRequest != nullptr) {
    if (Qor_IsFailure(Qor_SipRequestRespondWithCode(hRequest, 200, nullptr)) ||
        Qor_IsFailure(Qor_SipRequestDestroy(&hRequest)))
      std::abort();
  }
  T_Qor_UInt32 uiLeft = 0;
  Qor_SipAdapterLock(g_adapter);
  const bool bContextsLeft = !g_adapter.load()->contexts.empty();
  Qor_SipAdapterUnlock(g_adapter);
  if (Qor_IsFailure(Qor_SipRegistryGetCount(e_Qor_SipRegistry_Requests, &uiLeft)) || uiLeft != 0 ||
      bContextsLeft)
    std::abort();
  return 0;
}
