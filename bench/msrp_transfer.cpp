// 1 GiB from one of our MSRP sessions to another on loopback, once as
// 10240-byte messages and once as one message handed over in 10240-byte
// pieces, each a chunk of its own (the receiver taking the pieces as they
// arrive, as a file transfer does), against socat moving the same count
// of bytes over raw TCP in the same run: the rates and the processor time
// per byte of each side, as ratios, and how much the resident memory grew.
// Beside them the same wire bytes moved by plain threads (see
// msrp_wire_floor.h): how much of the gap to bare TCP is the pattern's own.
//
// Both sides are timed alike: connected first, from the first byte
// offered to the last byte read, the bytes coming from memory and going to
// a reader that discards them. Ours: the sessions are connected (the
// binding SEND has come) before the owner hands over its first message,
// and the clock stops when the receiving owner has been handed the last
// byte. socat: see socat_stream.h. Both move the socket's bytes in blocks
// of the same size: a session reads at most kBlock bytes at a time and
// writes at most that much at once, and socat is given it as its block
// (-b) on both ends. The processor time of each side is that of its
// threads from the scheduler (user and system) over the same instants.
//
// The sender of pieces keeps at most a window's worth of chunks unanswered
// and, once it is full, waits until a quarter of it is answered, as the
// file sender paces a file, with its window (4 MiB) and refill (1 MiB):
// one wake-up per refill, not a poll nor one per answer. The sender of
// messages keeps at most 100 unanswered (1 MiB), refilled by 25. Both
// ways: from the side that connects to the one that listens, and back
// (socat's listener then writes and its connecting end reads). Each form
// and way runs five rounds, the side that goes first turning, and
// prints the ratios' min / median / max: on a virtual machine a round's
// rate follows where the scheduler puts each side's threads, by a factor
// of up to two for either side, and the median of three still fell on such
// a round now and then. An argument "messages" or
// "pieces" runs that form alone ("all" both: for a profile, or to run two
// builds in turn); a second argument moves that many MiB instead of 1024
// (a run under callgrind, counting instructions per byte), a third runs
// that many rounds, a fourth "to" or "back" that way alone.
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

#include "msrp_test_util.h"
#include "msrp_wire_floor.h"
#include "qor_msrp_session.h"
#include "socat_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 10240;
constexpr size_t kBlock = 262144;  // a session's largest read and write
// The chunk size of the sender of pieces: a piece is one chunk, as a
// message is, each answered (RFC 4975 lets a sender cut as it likes).
constexpr T_Qor_UInt32 kChunk = kPiece;
size_t PiecesOf(size_t mib) { return ((mib << 20) + kPiece - 1) / kPiece; }
size_t kPieces = PiecesOf(1024);  // unless the second argument gives the MiB
// Pieces or messages unanswered at most, and how many answered refill them.
struct Window {
  long inFlight, refill;
};
constexpr Window kPieceWindow = {400, 100};   // 4 MiB and 1 MiB, the file sender's
constexpr Window kMessageWindow = {100, 25};  // 1 MiB and 256 KiB

constexpr const char* kStillDiffers =
    "What still differs: socat moves bare bytes, where ours frames each message or piece with its header\n"
    "and end lines, and answers it with a response the sender reads; socat's sender reads its bytes from a\n"
    "file of memory in 256 KiB blocks, where ours is handed 10240 bytes at a time by its owner; socat's reader\n"
    "writes each block to /dev/null, where ours hands each message (or each read's run of a piece) to its\n"
    "owner as a content of its own; socat runs as two processes, ours as the threads of one (the owner's,\n"
    "each session's sender and receiver).\n";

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

// What one side of a round took.
struct SideFigures {
  double seconds = -1, cpuSeconds = 0;
  long switches = 0;
};

struct Counters {
  std::atomic<size_t> received{0};
  size_t expected = 0;  // the receiver's owner is woken once this many bytes came
  std::atomic<long> answered{0};
  std::atomic<int> connected{0};
  std::atomic<long> wakeAt{0};  // the owner waits until this many chunks are answered
  std::mutex mutex;
  std::condition_variable refill;
};

void Wake(Counters* c) {
  std::lock_guard<std::mutex> guard(c->mutex);
  c->refill.notify_all();
}

T_Qor_MsrpSessionCallbacks CallbacksFor(Counters* c) {
  T_Qor_MsrpSessionCallbacks callbacks = {};
  callbacks.pUserData = c;
  callbacks.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
    auto* c = static_cast<Counters*>(u);
    if ((c->received += p->pContent->uiLength) == c->expected) Wake(c);
    Qor_MsrpContentInfoDestroy(&p);
  };
  callbacks.m_fpResultReceived = [](T_Qor_HString, T_Qor_Int32, T_Qor_Int32, void* u) {
    auto* c = static_cast<Counters*>(u);
    if (++c->answered == c->wakeAt) Wake(c);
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

// Hands the pieces over, paced by the window; in pieces, one message.
void SendAll(T_Qor_MsrpSession* pSender, T_Qor_MsrpContentInfo* pContent, bool bPieces, long chunksPerPiece,
             Counters& sender) {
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
}

// bPieces: one message in pieces; otherwise a message per piece. bBack:
// the listening side sends.
SideFigures Ours(const std::string& piece, bool bPieces, bool bBack, long* pGrowthKb) {
  SideFigures figures;
  T_Qor_SocketComponent sockets = nullptr;
  Qor_SocketsCreate(&sockets);
  Counters receiver, sender;
  receiver.expected = kPieces * piece.size();
  const T_Qor_MsrpSessionCallbacks rc = CallbacksFor(&receiver), sc = CallbacksFor(&sender);
  T_Qor_MsrpSession *pPassive = nullptr, *pActive = nullptr;
  Qor_MsrpSessionCreate(&pPassive, bBack ? &sc : &rc, nullptr);
  Qor_MsrpSessionCreate(&pActive, bBack ? &rc : &sc, nullptr);
  T_Qor_MsrpSession* pSender = bBack ? pPassive : pActive;
  Qor_MsrpSessionSetPieceDelivery(bBack ? pActive : pPassive, bPieces ? 1 : 0);
  Qor_MsrpSessionSetChunkSize(pSender, kChunk);
  const long chunksPerPiece = bPieces ? static_cast<long>((piece.size() + kChunk - 1) / kChunk) : 1;
  Description passive(Url(KernelPort(), "bench-passive")), active(Url(KernelPort(), "bench-active"));
  Qor_MsrpSessionStart(pPassive, sockets, &active.d, &passive.d, e_Qor_MsrpSetup_Passive);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Qor_MsrpSessionStart(pActive, sockets, &passive.d, &active.d, e_Qor_MsrpSetup_Active);
  // The listening side is connected once the binding SEND has come.
  if (WaitFor([&] { return sender.connected == 1 && receiver.connected == 1; }, 10)) {
    T_Qor_MsrpContentInfo* pContent = nullptr;
    Qor_MsrpContentInfoCreate(&pContent);
    Qor_StringCreateFromAscii("application/octet-stream", &pContent->pContent->hContentType);
    Qor_MsrpContentSetData(pContent->pContent, piece.data(), static_cast<T_Qor_UInt32>(piece.size()));
    pContent->bPieceMode = bPieces ? 1 : 0;
    const long before = StatusKb("VmRSS:");
    const pid_t self = getpid();
    const double cpuStart = ThreadsCpuSeconds(self);
    const long switchesStart = ProcessSwitches(self);
    const auto start = Clock::now();
    SendAll(pSender, pContent, bPieces, chunksPerPiece, sender);
    {
      std::unique_lock<std::mutex> lock(receiver.mutex);
      if (receiver.refill.wait_for(lock, std::chrono::seconds(300),
                                   [&] { return receiver.received == receiver.expected; })) {
        figures.seconds = Seconds(start);
      }
    }
    figures.cpuSeconds = ThreadsCpuSeconds(self) - cpuStart;
    figures.switches = ProcessSwitches(self) - switchesStart;
    *pGrowthKb = StatusKb("VmHWM:") - before;
    Qor_MsrpContentInfoDestroy(&pContent);
  }
  Qor_MsrpSessionDestroy(&pActive);
  Qor_MsrpSessionDestroy(&pPassive);
  Qor_SocketsDestroy(&sockets);
  return figures;
}

SideFigures Socat(bool bBack) {
  const SocatStreamFigures f = SocatStream(kPieces * kPiece, kBlock, KernelPort(), bBack);
  SideFigures figures;
  figures.seconds = f.seconds;
  figures.cpuSeconds = f.cpuSeconds;
  figures.switches = f.switches;
  return figures;
}

// The wire pattern alone, with the form's window; the way makes no odds to it.
SideFigures Floor(bool bPieces) {
  const Window window = bPieces ? kPieceWindow : kMessageWindow;
  const WireFloorFigures f = MsrpWireFloor({kPieces, kPiece, kBlock, bPieces, window.inFlight, window.refill});
  SideFigures figures;
  figures.seconds = f.seconds;
  figures.cpuSeconds = f.cpuSeconds;
  figures.switches = f.switches;
  return figures;
}

// One round of a form: the three sides, the one that goes first turning
// from round to round, so that the machine's moods fall on all alike.
struct RoundFigures {
  SideFigures ours, socat, floor;
  long growthKb = 0;
  double Rate() const { return socat.seconds / ours.seconds; }  // ours against socat's
  double Cpu() const { return socat.cpuSeconds / ours.cpuSeconds; }  // socat's against ours
  double FloorRate() const { return floor.seconds / ours.seconds; }  // ours against the pattern's
  double FloorCpu() const { return floor.cpuSeconds / ours.cpuSeconds; }  // the pattern's against ours
};

bool RunRound(const std::string& piece, bool bPieces, bool bBack, int first, RoundFigures* pRound) {
  for (int i = 0; i < 3; i++) {
    switch ((first + i) % 3) {
      case 0: pRound->socat = Socat(bBack); break;
      case 1: pRound->ours = Ours(piece, bPieces, bBack, &pRound->growthKb); break;
      default: pRound->floor = Floor(bPieces); break;
    }
  }
  return pRound->ours.seconds > 0 && pRound->socat.seconds > 0 && pRound->floor.seconds > 0;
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

void PrintRound(int round, const RoundFigures& f, double mib) {
  const double bytes = mib * (1 << 20);
  std::printf("  round %d: msrp sessions %.1f MiB/s, socat raw TCP in %zu-byte blocks both ways %.1f MiB/s,"
              " ratio %.2f; processor ns per byte msrp %.3f, socat %.3f, socat/msrp %.2f; context switches per MiB"
              " msrp %.1f, socat %.1f; resident memory growth %.1f MiB\n"
              "    the wire pattern alone %.1f MiB/s, %.3f ns per byte, %.1f switches per MiB: msrp's rate %.2f of"
              " it, its processor time %.2f of msrp's\n",
              round, mib / f.ours.seconds, kBlock, mib / f.socat.seconds, f.Rate(), f.ours.cpuSeconds * 1e9 / bytes,
              f.socat.cpuSeconds * 1e9 / bytes, f.Cpu(), f.ours.switches / mib, f.socat.switches / mib,
              static_cast<double>(f.growthKb) / 1024, mib / f.floor.seconds, f.floor.cpuSeconds * 1e9 / bytes,
              f.floor.switches / mib, f.FloorRate(), f.FloorCpu());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string piece(kPiece, 'm');
  if (argc > 2) kPieces = PiecesOf(std::strtoul(argv[2], nullptr, 10));
  const int roundCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const double mib = static_cast<double>(kPieces * kPiece) / (1 << 20);
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string way = argc > 4 ? argv[4] : "";
  std::printf("%s", kStillDiffers);
  for (const bool bPieces : {false, true}) {
   for (const bool bBack : {false, true}) {
    if (!only.empty() && only != "all" && only != (bPieces ? "pieces" : "messages")) continue;
    if (!way.empty() && way != (bBack ? "back" : "to")) continue;
    std::printf("%s, %s:\n", bPieces ? "one message in 10240-byte pieces (chunks of 10240)" : "10240-byte messages",
                bBack ? "from the listening side to the connecting one" : "from the connecting side to the listening one");
    std::vector<RoundFigures> rounds(static_cast<size_t>(roundCount));
    for (int r = 0; r < roundCount; r++) {
      RoundFigures& f = rounds[static_cast<size_t>(r)];
      if (!RunRound(piece, bPieces, bBack, r % 3, &f)) {
        std::printf("msrp_transfer: a side did not move the bytes\n");
        return 1;
      }
      PrintRound(r + 1, f, mib);
    }
    std::printf("  over %d rounds (min / median / max): rate msrp/socat %s (goal >= 0.8), processor time"
                " socat/msrp %s (goal >= 0.6)\n",
                roundCount, Spread(rounds, [](const RoundFigures& f) { return f.Rate(); }).c_str(),
                Spread(rounds, [](const RoundFigures& f) { return f.Cpu(); }).c_str());
    std::printf("  against the wire pattern alone: rate msrp/pattern %s, processor time pattern/msrp %s;"
                " the pattern against socat: rate %s, processor time %s\n",
                Spread(rounds, [](const RoundFigures& f) { return f.FloorRate(); }).c_str(),
                Spread(rounds, [](const RoundFigures& f) { return f.FloorCpu(); }).c_str(),
                Spread(rounds, [](const RoundFigures& f) { return f.socat.seconds / f.floor.seconds; }).c_str(),
                Spread(rounds, [](const RoundFigures& f) { return f.socat.cpuSeconds / f.floor.cpuSeconds; }).c_str());
    const long mostGrowthKb =
        std::max_element(rounds.begin(), rounds.end(), [](const RoundFigures& a, const RoundFigures& b) {
          return a.growthKb < b.growthKb;
        })->growthKb;
    std::printf("  resident memory growth at most %.1f MiB (goal <= 64)\n", static_cast<double>(mostGrowthKb) / 1024);
   }
  }
  return 0;
}
