// 1 GiB from one of our MSRP sessions to another on loopback, once as
// 10240-byte messages and once as one message handed over in 10240-byte
// pieces (cut into chunks of 2048, the receiver taking the pieces as they
// arrive, as a file transfer does), against socat moving the same bytes
// over raw TCP in the same run: the rates as ratios, and how much the
// resident memory grew. Both move the socket's bytes in blocks of the same
// size both ways: a session reads at most kBlock bytes at a time and
// writes at most that much at once, and socat is given it as its block
// (-b) on both ends (held to 10240 bytes, it made a raw TCP of a quarter
// of its own rate). The sender of pieces keeps at most a window's worth
// of chunks unanswered and, once it is full, waits until a quarter of it
// is answered, as the file sender paces a file, with its window (4 MiB)
// and refill (1 MiB): one wake-up per refill, not a poll nor one per
// answer. The sender of messages keeps at most 100 unanswered (1 MiB),
// refilled by 25. Both ways: from the side that connects to the one
// that listens, and back (socat's listener then writes and its connecting
// end reads). Each form and way runs
// three rounds, the side that goes first taking turns, and prints the
// ratios' min / median / max. An argument "messages" or "pieces" runs
// that form alone ("all" both: for a profile, or to run two builds in
// turn); a second argument moves that many MiB instead of 1024 (a run
// under callgrind, counting instructions per byte), a third runs that many
// rounds, a fourth "to" or "back" that way alone.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_seconds.h"
#include "msrp_test_util.h"
#include "qor_msrp_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 10240;
constexpr size_t kBlock = 262144;  // a session's largest read and write
size_t PiecesOf(size_t mib) { return ((mib << 20) + kPiece - 1) / kPiece; }
size_t kPieces = PiecesOf(1024);  // unless the second argument gives the MiB
// Pieces or messages unanswered at most, and how many answered refill them.
struct Window {
  long inFlight, refill;
};
constexpr Window kPieceWindow = {400, 100};   // 4 MiB and 1 MiB, the file sender's
constexpr Window kMessageWindow = {100, 25};  // 1 MiB and 256 KiB

// A port the kernel hands out for loopback.
uint16_t KernelPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// socat reads the same count of bytes and writes them to the socket, and
// its other end reads them, in blocks of kBlock; bBack: its listener writes.
double SocatSeconds(bool bBack, double* pCpu, long* pSwitches) {
  const std::string port = std::to_string(KernelPort());
  const std::string block = std::to_string(kBlock);
  const std::string source = "OPEN:/dev/zero,readbytes=" + std::to_string(kPieces * kPiece), sink = "OPEN:/dev/null";
  FILE* listener = popen(("socat -u -b " + block + " " + (bBack ? source + " " : "") + "TCP-LISTEN:" + port +
                          ",bind=127.0.0.1,reuseaddr" + (bBack ? "" : " " + sink)).c_str(), "r");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  const long switchesStart = ContextSwitches(RUSAGE_CHILDREN);
  const std::string connecting = "TCP:127.0.0.1:" + port + ",retry=200,interval=0.01";
  const std::string writer = "socat -u -b " + block + " " + (bBack ? connecting + " " + sink : source + " " + connecting);
  const int status = std::system(writer.c_str());
  pclose(listener);
  *pCpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  *pSwitches = ContextSwitches(RUSAGE_CHILDREN) - switchesStart;
  return status == 0 ? Seconds(start) : -1;
}

struct Counters {
  std::atomic<size_t> received{0};
  std::atomic<long> answered{0};
  std::atomic<int> connected{0};
  std::atomic<long> wakeAt{0};  // the owner waits until this many chunks are answered
  std::mutex mutex;
  std::condition_variable refill;
};

T_Qor_MsrpSessionCallbacks CallbacksFor(Counters* c) {
  T_Qor_MsrpSessionCallbacks callbacks = {};
  callbacks.pUserData = c;
  callbacks.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
    static_cast<Counters*>(u)->received += p->pContent->uiLength;
    Qor_MsrpContentInfoDestroy(&p);
  };
  callbacks.m_fpResultReceived = [](T_Qor_HString, T_Qor_Int32, T_Qor_Int32, void* u) {
    auto* c = static_cast<Counters*>(u);
    if (++c->answered == c->wakeAt) {
      std::lock_guard<std::mutex> guard(c->mutex);
      c->refill.notify_all();
    }
  };
  callbacks.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) {
    if (s == e_Qor_Status_Success) static_cast<Counters*>(u)->connected++;
  };
  return callbacks;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// bPieces: one message in pieces; otherwise a message per piece. bBack:
// the listening side sends.
double OursSeconds(const std::string& piece, bool bPieces, bool bBack, long* pGrowthKb, double* pCpu,
                   long* pSwitches) {
  T_Qor_SocketComponent sockets = nullptr;
  Qor_SocketsCreate(&sockets);
  Counters receiver, sender;
  const T_Qor_MsrpSessionCallbacks rc = CallbacksFor(&receiver), sc = CallbacksFor(&sender);
  T_Qor_MsrpSession *pPassive = nullptr, *pActive = nullptr;
  Qor_MsrpSessionCreate(&pPassive, bBack ? &sc : &rc, nullptr);
  Qor_MsrpSessionCreate(&pActive, bBack ? &rc : &sc, nullptr);
  T_Qor_MsrpSession* pSender = bBack ? pPassive : pActive;
  Qor_MsrpSessionSetPieceDelivery(bBack ? pActive : pPassive, bPieces ? 1 : 0);
  const long chunksPerPiece = bPieces ? static_cast<long>(piece.size() / kQorMsrpChunkSize) : 1;
  Description passive(Url(KernelPort(), "bench-passive")), active(Url(KernelPort(), "bench-active"));
  Qor_MsrpSessionStart(pPassive, sockets, &active.d, &passive.d, e_Qor_MsrpSetup_Passive);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Qor_MsrpSessionStart(pActive, sockets, &passive.d, &active.d, e_Qor_MsrpSetup_Active);
  double seconds = -1;
  // The listening side is connected once the binding SEND has come.
  if (WaitFor([&] { return sender.connected == 1 && receiver.connected == 1; }, 10)) {
    T_Qor_MsrpContentInfo* pContent = nullptr;
    Qor_MsrpContentInfoCreate(&pContent);
    Qor_StringCreateFromAscii("application/octet-stream", &pContent->pContent->hContentType);
    Qor_MsrpContentSetData(pContent->pContent, piece.data(), static_cast<T_Qor_UInt32>(piece.size()));
    pContent->bPieceMode = bPieces ? 1 : 0;
    const long before = StatusKb("VmRSS:");
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const long switchesStart = ContextSwitches(RUSAGE_SELF);
    T_Qor_HString hId = nullptr;  // in pieces: the one message's, from its first piece on
    const Window window = bPieces ? kPieceWindow : kMessageWindow;
    for (size_t i = 0; i < kPieces; i++) {
      const long sent = static_cast<long>(i) * chunksPerPiece;
      if (sent - sender.answered >= window.inFlight * chunksPerPiece) {
        std::unique_lock<std::mutex> lock(sender.mutex);
        sender.wakeAt = sent - (window.inFlight - window.refill) * chunksPerPiece;
        sender.refill.wait_for(lock, std::chrono::seconds(30), [&] { return sender.answered >= sender.wakeAt; });
      }
      pContent->bLastPiece = i + 1 == kPieces ? 1 : 0;
      Qor_MsrpSessionSendMessage(pSender, pContent, &hId);
      if (!bPieces) Qor_StringDestroy(&hId);
    }
    Qor_StringDestroy(&hId);
    if (WaitFor([&] { return receiver.received == kPieces * piece.size(); }, 300)) seconds = Seconds(start);
    *pCpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
    *pSwitches = ContextSwitches(RUSAGE_SELF) - switchesStart;
    *pGrowthKb = StatusKb("VmHWM:") - before;
    Qor_MsrpContentInfoDestroy(&pContent);
  }
  Qor_MsrpSessionDestroy(&pActive);
  Qor_MsrpSessionDestroy(&pPassive);
  Qor_SocketsDestroy(&sockets);
  return seconds;
}

// One round of a form: both sides, the one that goes first taking turns
// from round to round, so that the machine's moods fall on both alike.
struct RoundFigures {
  double oursRate = 0, socatRate = 0, oursCpu = 0, socatCpu = 0;
  long oursSwitches = 0, socatSwitches = 0, growthKb = 0;
};

bool RunRound(const std::string& piece, bool bPieces, bool bBack, bool bSocatFirst, double mib, RoundFigures* pRound) {
  double ours = 0, socat = 0;
  for (int side = 0; side < 2; side++) {
    if ((side == 0) == bSocatFirst) {
      socat = SocatSeconds(bBack, &pRound->socatCpu, &pRound->socatSwitches);
    } else {
      ours = OursSeconds(piece, bPieces, bBack, &pRound->growthKb, &pRound->oursCpu, &pRound->oursSwitches);
    }
  }
  if (ours <= 0 || socat <= 0) return false;
  pRound->oursRate = mib / ours;
  pRound->socatRate = mib / socat;
  return true;
}

// "min / median / max" of a figure over the rounds.
template <typename Figure>
std::string Spread(std::vector<RoundFigures> rounds, Figure figure) {
  std::sort(rounds.begin(), rounds.end(),
            [&](const RoundFigures& a, const RoundFigures& b) { return figure(a) < figure(b); });
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", figure(rounds.front()), figure(rounds[rounds.size() / 2]),
                figure(rounds.back()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string piece(kPiece, 'm');
  if (argc > 2) kPieces = PiecesOf(std::strtoul(argv[2], nullptr, 10));
  const int roundCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const double mib = static_cast<double>(kPieces * kPiece) / (1 << 20);
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string way = argc > 4 ? argv[4] : "";
  for (const bool bPieces : {false, true}) {
   for (const bool bBack : {false, true}) {
    if (!only.empty() && only != "all" && only != (bPieces ? "pieces" : "messages")) continue;
    if (!way.empty() && way != (bBack ? "back" : "to")) continue;
    std::printf("%s, %s:\n", bPieces ? "one message in 10240-byte pieces (chunks of 2048)" : "10240-byte messages",
                bBack ? "from the listening side to the connecting one" : "from the connecting side to the listening one");
    std::vector<RoundFigures> rounds(static_cast<size_t>(roundCount));
    for (int r = 0; r < roundCount; r++) {
      RoundFigures& f = rounds[static_cast<size_t>(r)];
      if (!RunRound(piece, bPieces, bBack, r % 2 == 1, mib, &f)) {
        std::printf("msrp_transfer: a side did not move the bytes\n");
        return 1;
      }
      std::printf("  round %d: msrp sessions %.1f MiB/s, socat raw TCP in %zu-byte blocks both ways %.1f MiB/s,"
                  " ratio %.2f; processor seconds msrp %.2f, socat %.2f; context switches per MiB msrp %.1f,"
                  " socat %.1f; resident memory growth %.1f MiB\n",
                  r + 1, f.oursRate, kBlock, f.socatRate, f.oursRate / f.socatRate, f.oursCpu, f.socatCpu,
                  f.oursSwitches / mib, f.socatSwitches / mib, static_cast<double>(f.growthKb) / 1024);
    }
    std::printf("  ratio msrp/socat over %d rounds (min / median / max): rate %s (goal >= 0.7), processor seconds"
                " socat/msrp %s\n",
                roundCount, Spread(rounds, [](const RoundFigures& f) { return f.oursRate / f.socatRate; }).c_str(),
                Spread(rounds, [](const RoundFigures& f) { return f.socatCpu / f.oursCpu; }).c_str());
    const long mostGrowthKb =
        std::max_element(rounds.begin(), rounds.end(), [](const RoundFigures& a, const RoundFigures& b) {
          return a.growthKb < b.growthKb;
        })->growthKb;
    std::printf("  resident memory growth at most %.1f MiB (goal <= 64)\n", static_cast<double>(mostGrowthKb) / 1024);
   }
  }
  return 0;
}
