// What a stranger's requests leave behind in a signed-in line: the
// application Online at kamailio on a plain SIP line, in a network
// namespace of its own, and a stranger (a UDP socket of the bench) sending
// 2,000 requests of one kind straight to the line's SIP port, answering
// nothing back. Per kind: the answers it got by class, the kit's live and
// held transactions (IFX_SIP_TransactionCounts) and the heap in use
// (mallinfo2) once the line is at rest again, and the resident memory
// before the kind and once every
// transaction it opened has ended (the live count back at its resting
// value, then two seconds), after malloc_trim. Then three rounds of the
// same 10,000 malformed requests. Kinds: OPTIONS (the capabilities service
// answers), MESSAGE (the IM service takes it), NOTIFY outside any
// subscription, a 60 KiB header, 3,000 repeated headers, a 40,000-byte
// Request-URI, SUBSCRIBE (presence, for 10 s), and OPTIONS once more. An argument runs only the kinds whose name begins with it
// ("malformed" for the rounds alone).
#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "ifx_sip_kit.h"
#include "messaging_world.h"

using namespace service_api_test;

namespace {

constexpr int kPerKind = 2000;
constexpr int kMalformed = 10000;
constexpr int kMalformedRounds = 3;
constexpr uint16_t kLinePort = 5070;
// Beyond the line's transaction time-out at a TimeoutScale of 50 (64 x
// 250 ms), a line still not back at rest holds what it should not.
constexpr auto kMostSettle = std::chrono::seconds(60);

struct Counts {
  uint32_t live = 0, held = 0;
};

Counts Transactions() {
  Counts counts;
  IFX_SIP_TransactionCounts(0, &counts.live, &counts.held);
  return counts;
}

// What the program has allocated and not freed, all arenas together:
// apart from what the allocator keeps for later.
long HeapInUseKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A stranger on the registrar's address, on a port of its own.
class Stranger {
 public:
  Stranger() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int iBuffer = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof iBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, kRegistrarAddress, &address.sin_addr);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
    m_reader = std::thread([this] { Read(); });
  }
  ~Stranger() {
    m_stop = true;
    m_reader.join();
    close(m_fd);
  }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  uint16_t Port() const { return m_usPort; }
  void Send(const std::string& text) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLinePort);
    inet_pton(AF_INET, kLineAddress, &to.sin_addr);
    sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Answers by status class ("2xx" ...) since the last call.
  std::map<std::string, int> TakeAnswers() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::map<std::string, int> answers;
    answers.swap(m_answers);
    return answers;
  }

 private:
  void Read() {
    std::string buffer(70000, '\0');
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
      if (n < 12 || buffer.compare(0, 8, "SIP/2.0 ") != 0) continue;
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_answers[buffer.substr(8, 1) + "xx"];
    }
  }

  int m_fd = -1;
  uint16_t m_usPort = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::map<std::string, int> m_answers;
  std::thread m_reader;
};

struct Kind {
  const char* name;
  const char* method;
  std::string extraHeaders;
  std::string uriParameters;
  std::string body;
};

std::string Request(const Kind& kind, const std::string& tag, int i, uint16_t usPort) {
  const std::string id = tag + "-" + std::to_string(i);
  std::string text = std::string(kind.method) + " sip:alice@" + kLineAddress + ":" +
                     std::to_string(kLinePort) + kind.uriParameters + " SIP/2.0\r\n" +
                     "Via: SIP/2.0/UDP " + kRegistrarAddress + ":" + std::to_string(usPort) +
                     ";branch=z9hG4bK" + id + "\r\n" + "Max-Forwards: 70\r\n" +
                     "From: <sip:stranger@" + kRegistrarAddress + ">;tag=f" + id + "\r\n" +
                     "To: <sip:alice@ostrel.test>\r\nCall-ID: " + id + "@stranger\r\n" +
                     "CSeq: 1 " + kind.method + "\r\n" + kind.extraHeaders;
  if (!kind.body.empty()) text += "Content-Type: text/plain\r\n";
  return text + "Content-Length: " + std::to_string(kind.body.size()) + "\r\n\r\n" + kind.body;
}

// Sends at about 2,000 a second, so that the socket's queues keep up.
void Flood(Stranger& stranger, const Kind& kind, const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) {
    stranger.Send(Request(kind, tag, i, stranger.Port()));
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Answers(const std::map<std::string, int>& answers) {
  std::string text;
  for (const auto& [cls, count] : answers) text += " " + std::to_string(count) + " " + cls;
  return text.empty() ? " none" : text;
}

// Once the line's transactions are back at their resting count.
long SettledKiB(const Counts& resting) {
  WaitUntil([&] { return Transactions().live <= resting.live; }, kMostSettle);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  malloc_trim(0);
  return ResidentKiB();
}

std::string Holding(const Counts& resting) {
  const Counts now = Transactions();
  return "heap in use " + std::to_string(HeapInUseKiB()) + " KiB, transactions live " +
         std::to_string(now.live) + " (resting " +
         std::to_string(resting.live) + "), held " + std::to_string(now.held) + " (resting " +
         std::to_string(resting.held) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto chosen = [&](const char* name) { return std::string(name).rfind(only, 0) == 0; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  PrivateNetwork().SetUp();
  using controller_test::Entry;
  SignedInLine world(MessagingConfig(Entry("IETFModeEnabled", "YES")));
  const std::string why = world.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  Stranger stranger;
  std::string repeated;
  for (int i = 0; i < 3000; ++i) repeated += "X-Repeated: " + std::to_string(i) + "\r\n";
  const Kind kinds[] = {
      {"OPTIONS", "OPTIONS", "Accept: application/sdp\r\n", "", ""},
      {"MESSAGE", "MESSAGE", "", "", "hello from a stranger"},
      {"NOTIFY outside a subscription", "NOTIFY",
       "Event: message-summary\r\nSubscription-State: active\r\n", "", "Messages-Waiting: no"},
      {"OPTIONS with a 60 KiB header", "OPTIONS", "X-Large: " + std::string(60000, 'a') + "\r\n",
       "", ""},
      {"OPTIONS with 3,000 repeated headers", "OPTIONS", repeated, "", ""},
      {"OPTIONS with a 40,000-byte Request-URI", "OPTIONS", "",
       ";x=" + std::string(40000, 'u'), ""},
      {"SUBSCRIBE", "SUBSCRIBE",
       "Event: presence\r\nExpires: 10\r\nContact: <sip:stranger@" + std::string(kRegistrarAddress) +
           ">\r\n",
       "", ""},
      // The first kind again: what a line holds for good shows as growth here.
      {"OPTIONS, once more", "OPTIONS", "Accept: application/sdp\r\n", "", ""},
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Counts resting = Transactions();
  long before = SettledKiB(resting);
  std::printf("resting: %ld KiB, %s\n", before, Holding(resting).c_str());
  int n = 0;
  for (const Kind& kind : kinds) {
    if (!chosen(kind.name)) continue;
    stranger.TakeAnswers();
    Flood(stranger, kind, "k" + std::to_string(n++), kPerKind);
    const long after = SettledKiB(resting);
    std::printf("%d %s:%s; resident %ld -> %ld KiB (%+ld KiB); %s\n", kPerKind, kind.name,
                Answers(stranger.TakeAnswers()).c_str(), before, after, after - before,
                Holding(resting).c_str());
    before = after;
  }
  // The same malformed requests each round: a CSeq whose method is not
  // the request line's.
  const Kind malformed{"malformed", "OPTIONS", "", "", ""};
  for (int round = 1; round <= kMalformedRounds && chosen(malformed.name); ++round) {
    stranger.TakeAnswers();
    for (int i = 0; i < kMalformed; ++i) {
      std::string text = Request(malformed, "bad", i, stranger.Port());
      text.replace(text.find("CSeq: 1 OPTIONS"), 15, "CSeq: 1 INVITE");
      stranger.Send(text);
      if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long after = SettledKiB(resting);
    std::printf("%d malformed requests, round %d:%s; resident %ld -> %ld KiB (%+ld KiB); %s\n",
                kMalformed, round, Answers(stranger.TakeAnswers()).c_str(), before, after,
                after - before, Holding(resting).c_str());
    before = after;
  }
  return 0;
}
