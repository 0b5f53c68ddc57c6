// Datagrams that start as SigComp messages through a running kit that
// compresses: whatever they decompress to (nothing, a NACK, junk or SIP),
// the kit keeps serving, so a plain OPTIONS sent after each input is
// answered with its own Call-ID.
//
// The probe is a SIP client's request: sent again each second until its
// answer comes, for up to 30 s. Sent once with a 2 s wait, it failed now
// and then on a loaded machine once the kit held thousands of transactions
// (the timer table full; the kit answers 503 then, as its own tests show):
// with libFuzzer's leak checks on, the kit's loop was seen waiting in
// poll() for seconds while the probe lay unread on its socket, until some
// other datagram or timer woke it.
#include <poll.h>

#include <cstdlib>
#include <string>

#include "kit_test_ua.h"
#include "own_network.h"

namespace {

KitUa* g_ua = nullptr;
int g_socket = -1;
uint32_t g_round = 0;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void SendToKit(const std::string& bytes) {
  sockaddr_in to = LoopbackAddress(g_ua->Port());
  sendto(g_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool Start() {
  EnterOwnNetwork();  // the ports it binds are then its own, beside other fuzzers
  KitUa::EnsureSockets();
  g_ua = new KitUa();  // lives as long as the process
  g_ua->CompressSignalling();
  if (!g_ua->Start(FreeLoopbackPort())) return false;
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in own = LoopbackAddress(0);
  return bind(g_socket, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
}

// True once the answer naming the Call-ID arrives (NACKs and other answers
// are passed over); the request goes again after each second of silence.
bool Answered(const std::string& callId, const std::string& request) {
  SendToKit(request);
  for (int iSilent = 0; iSilent < 30;) {
    pollfd pfd{g_socket, POLLIN, 0};
    if (poll(&pfd, 1, 1000) != 1) {
      ++iSilent;
      SendToKit(request);
      continue;
    }
    char buffer[65536];
    const ssize_t n = recv(g_socket, buffer, sizeof buffer, 0);
    const std::string answer(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    if (answer.rfind("SIP/2.0 ", 0) == 0 && answer.find(callId) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bStarted = Start();
  Require(s_bStarted);
  std::string datagram(reinterpret_cast<const char*>(data), size);
  if (datagram.empty()) datagram.push_back('\0');
  datagram[0] = static_cast<char>(datagram[0] | 0xF8);
  SendToKit(datagram);
  sockaddr_in own{};
  socklen_t len = sizeof own;
  getsockname(g_socket, reinterpret_cast<sockaddr*>(&own), &len);
  const std::string port = std::to_string(ntohs(own.sin_port));
  const std::string callId = "fz-" + std::to_string(++g_round);
  Require(Answered(callId, "OPTIONS sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                               port + ";branch=z9hG4bK" + callId +
                               "\r\nMax-Forwards: 70\r\nFrom: <sip:f@127.0.0.1>;tag=1\r\n"
                               "To: <sip:kit@127.0.0.1>\r\nCall-ID: " + callId +
                               "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
  return 0;
}
