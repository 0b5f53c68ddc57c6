// Chat lines between two IM sessions of the assembled core (alice's chat
// with herself through kamailio, over a real MSRP connection), and between
// our core and the second core (alice to bob through kamailio, the MSRP
// connection between their namespaces), against two bare MSRP sessions on
// loopback moving the same lines in the same run: lines per second and the
// 99th percentile of the time from a send to the line reaching the
// receiver's content slot, each as a ratio. The second core's lines are
// timed as its event lines reach this program. All keep at most kInFlight
// lines on their way. Runs in a network namespace of its own.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "chat_line.h"
#include "core_text.h"
#include "msrp_test_util.h"
#include "qor_msrp_session.h"
#include "second_core.h"
#include "sipp_run.h"

using namespace chat_line;

namespace {

constexpr size_t kLines = 2000;
constexpr size_t kInFlight = 32;
const std::string kLine(100, 'c');

struct Figures {
  double linesPerSecond = 0;
  double p99Ms = 0;
};

// Sends kLines through `send`, `arrivals` filling as they arrive.
template <typename Send, typename Arrivals>
bool Run(Send send, Arrivals arrivals, Figures* pFigures) {
  std::vector<double> sent;
  sent.reserve(kLines);
  for (size_t i = 0; i < kLines; i++) {
    if (!WaitUntil([&] { return arrivals().size() + kInFlight > i; })) return false;
    sent.push_back(NowMs());
    if (!send()) return false;
  }
  if (!WaitUntil([&] { return arrivals().size() == kLines; }, std::chrono::seconds(60))) return false;
  const std::vector<double> at = arrivals();
  std::vector<double> latency;
  for (size_t i = 0; i < kLines; i++) latency.push_back(at[i] - sent[i]);
  std::sort(latency.begin(), latency.end());
  pFigures->p99Ms = latency[kLines * 99 / 100];
  pFigures->linesPerSecond = kLines * 1000.0 / (at.back() - sent.front());
  return true;
}

bool Chat(Side& a, Side& b, Figures* pFigures) {
  return Run([&] { return ChatLine::Send(a, "text/plain", kLine) == e_Qor_Status_Success; },
             [&] {
               std::lock_guard<std::mutex> guard(b.lock);
               return b.arrivals;
             },
             pFigures);
}

// Our chat to the second core's bob, accepted there as its chat 1; its
// lines are timed as its content events reach this program.
std::string TwoCores(T_Qor_ServiceManager h, ChatLine& line, Side& a, Figures* pFigures) {
  SecondCore bob("bob");
  if (const std::string ready = bob.Ready(); !ready.empty()) return ready;
  if (bob.Do("online") != e_Qor_Status_Success || !bob.Heard("online 10"))
    return "the second core did not sign in: " + bob.Joined();
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Contact hBob = nullptr;
  const CoreText uri(bob.uri.c_str());
  if (Qor_IsFailure(Qor_ServiceManagerGetContactProvider(h, &hContacts)) ||
      Qor_IsFailure(Qor_ContactProviderGetContact(hContacts, nullptr, uri, 0, nullptr, &hBob)))
    return "no contact for bob";
  std::string failure = line.Invite(&a, hBob);
  if (failure.empty() && !(a.Heard("state 1 13") && a.Heard("connection 10")))
    failure = "the chat to bob never connected: " + bob.Joined();
  if (failure.empty() &&
      !Run([&] { return ChatLine::Send(a, "text/plain", kLine) == e_Qor_Status_Success; },
           [&] { return bob.Times("content 1 "); }, pFigures))
    failure = "the lines did not all reach bob";
  if (a.h != nullptr) Qor_ImSessionEnd(a.h);
  Qor_ContactProviderReleaseContact(hContacts, &hBob);
  return failure;
}

// The same lines between two bare MSRP sessions.
bool Msrp(Figures* pFigures) {
  struct Arrivals {
    std::mutex lock;
    std::vector<double> at;
    bool connected = false;
  } receiver, sender;
  const auto callbacks = [](Arrivals* p) {
    T_Qor_MsrpSessionCallbacks c = {};
    c.pUserData = p;
    c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* pContent, void* u, T_Qor_UInt8*) {
      auto* self = static_cast<Arrivals*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      self->at.push_back(NowMs());
      Qor_MsrpContentInfoDestroy(&pContent);
    };
    c.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) {
      auto* self = static_cast<Arrivals*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      self->connected = s == e_Qor_Status_Success;
    };
    return c;
  };
  T_Qor_SocketComponent sockets = nullptr;
  Qor_SocketsCreate(&sockets);
  const T_Qor_MsrpSessionCallbacks rc = callbacks(&receiver), sc = callbacks(&sender);
  T_Qor_MsrpSession *pPassive = nullptr, *pActive = nullptr;
  Qor_MsrpSessionCreate(&pPassive, &rc, nullptr);
  Qor_MsrpSessionCreate(&pActive, &sc, nullptr);
  const uint16_t port = FreeLoopbackPorts(2);
  Description passive(Url(port, "bench-passive")), active(Url(port + 1, "bench-active"));
  Qor_MsrpSessionStart(pPassive, sockets, &active.d, &passive.d, e_Qor_MsrpSetup_Passive);
  WaitUntilListening(port, true);
  Qor_MsrpSessionStart(pActive, sockets, &passive.d, &active.d, e_Qor_MsrpSetup_Active);
  bool ok = WaitUntil([&] {
    std::lock_guard<std::mutex> guard(sender.lock);
    return sender.connected;
  });
  T_Qor_MsrpContentInfo* pContent = ContentOf(kLine, true, true);  // as a chat line goes
  ok = ok && Run(
                 [&] {
                   T_Qor_HString hId = nullptr;
                   const T_Qor_Status status = Qor_MsrpSessionSendMessage(pActive, pContent, &hId);
                   Qor_StringDestroy(&hId);
                   return status == e_Qor_Status_Success;
                 },
                 [&] {
                   std::lock_guard<std::mutex> guard(receiver.lock);
                   return receiver.at;
                 },
                 pFigures);
  Qor_MsrpContentInfoDestroy(&pContent);
  Qor_MsrpSessionDestroy(&pActive);
  Qor_MsrpSessionDestroy(&pPassive);
  Qor_SocketsDestroy(&sockets);
  return ok;
}

}  // namespace

int main() {
  const BenchPeers peers(kKamailioPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  Figures chat, twoCores, msrp;
  bool ok = false;
  {
    World world(ChatSettings(), AssembledNeighbours());
    Side a, b, toBob;
    std::string failure = world.manager == nullptr ? "no core" : SignIn(world.manager);
    auto line = std::make_unique<ChatLine>();
    if (failure.empty()) failure = line->Start(world.manager);
    if (failure.empty()) failure = line->Connect(&a, &b);
    if (failure.empty() && !Chat(a, b, &chat)) failure = "the lines did not all arrive";
    if (failure.empty()) failure = TwoCores(world.manager, *line, toBob, &twoCores);
    if (!failure.empty()) std::printf("failed: %s\n%s", failure.c_str(), peers.registrar->Log().c_str());
    ok = failure.empty();
    if (a.h != nullptr) Qor_ImSessionEnd(a.h);
    line.reset();
    world.Destroy();
  }
  if (!ok) return 1;
  if (!Msrp(&msrp)) {
    std::printf("failed: the bare MSRP sessions did not move the lines\n");
    return 1;
  }
  std::printf("%zu lines of %zu bytes, at most %zu on their way\n", kLines, kLine.size(), kInFlight);
  std::printf("chat sessions:       %8.0f lines/s  p99 %6.2f ms\n", chat.linesPerSecond, chat.p99Ms);
  std::printf("two cores:           %8.0f lines/s  p99 %6.2f ms\n", twoCores.linesPerSecond,
              twoCores.p99Ms);
  std::printf("bare MSRP sessions:  %8.0f lines/s  p99 %6.2f ms\n", msrp.linesPerSecond, msrp.p99Ms);
  std::printf("ratio chat/MSRP:     rate %.2f  p99 %.1f\n", chat.linesPerSecond / msrp.linesPerSecond,
              chat.p99Ms / msrp.p99Ms);
  std::printf("ratio two cores/MSRP: rate %.2f  p99 %.1f\n",
              twoCores.linesPerSecond / msrp.linesPerSecond, twoCores.p99Ms / msrp.p99Ms);
  return 0;
}
