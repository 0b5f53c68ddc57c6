// The MSRP wire pattern alone: the bytes two sessions exchange, moved by
// three plain threads over a loopback TCP connection, with none of a
// session's records, events, locks or checks. Its sender writes each SEND
// as a session does (the same first line, paths, Message-ID, Byte-Range,
// content type, body copied in and end line) into batches of at most a
// block, with the same window of unanswered chunks; its reader reads
// blocks, finds each end line (by its first byte, as a session looks for
// it), copies each body out as a session hands it
// to its owner, and writes a 200 for every chunk after each read; a third
// thread reads the answers and reopens the window. What this costs is the
// least any implementation of the pattern pays on this machine: the
// yardstick that says how far a goal against bare TCP is the pattern's
// and how far ours.
#ifndef MSRP_WIRE_FLOOR_H
#define MSRP_WIRE_FLOOR_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_seconds.h"

struct WireFloorFigures {
  double seconds = -1;  // first byte offered to last byte read
  double cpuSeconds = 0;  // the process's, its ended threads' included, over the same instants
  long switches = 0;
};

// What the floor moves: count pieces of size bytes, as messages of their
// own or as one message; at most inFlight chunks unanswered, refilled once
// refill of them are answered; batches of at most block bytes.
struct WireFloorLoad {
  size_t count = 0, size = 0, block = 0;
  bool bOneMessage = false;
  long inFlight = 0, refill = 0;
};

namespace msrp_wire_floor {

constexpr size_t kIdLength = 16;
constexpr char kPaths[] =
    "To-Path: msrp://127.0.0.1:40000/bench-passive;tcp\r\n"
    "From-Path: msrp://127.0.0.1:40001/bench-active;tcp\r\n";
constexpr char kAnswerPaths[] =
    "To-Path: msrp://127.0.0.1:40001/bench-active;tcp\r\n"
    "From-Path: msrp://127.0.0.1:40000/bench-passive;tcp\r\n";

// Letters and digits from a cheap generator: the floor pays for no
// system randomness.
struct Idents {
  uint64_t state = 0x9E3779B97F4A7C15u;
  void Put(std::string* pOut) {
    static constexpr char kAlphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < kIdLength; i++) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      pOut->push_back(kAlphanum[state % 62]);
    }
  }
};

struct Window {
  std::atomic<long> answered{0};
  long wakeAt = 0;
  std::mutex mutex;
  std::condition_variable reopened;
};

bool SendAll(int fd, const char* pBytes, size_t length) {
  for (size_t done = 0; done < length;) {
    const ssize_t sent = send(fd, pBytes + done, length - done, 0);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// The whole frames at the front of buffer[0, have), each taken by onFrame,
// which gives its length (0: the rest is no whole frame yet); the rest
// moves to the front for the next read.
template <typename OnFrame>
void TakeFrames(std::vector<char>* pBuffer, size_t* pHave, const OnFrame& onFrame) {
  size_t at = 0;
  while (at < *pHave) {
    const size_t taken = onFrame(pBuffer->data() + at, *pHave - at);
    if (taken == 0) break;
    at += taken;
  }
  std::memmove(pBuffer->data(), pBuffer->data() + at, *pHave - at);
  *pHave -= at;
}

// Where text first stands in [from, to), null when nowhere: by its first
// byte, as a session looks for an end line, which bodies seldom hold.
inline const char* Find(const char* from, const char* to, const std::string& text) {
  for (const char* at = from; to - at >= static_cast<ptrdiff_t>(text.size()); at++) {
    at = static_cast<const char*>(std::memchr(at, text[0], static_cast<size_t>(to - at)));
    if (at == nullptr || to - at < static_cast<ptrdiff_t>(text.size())) return nullptr;
    if (std::memcmp(at, text.data(), text.size()) == 0) return at;
  }
  return nullptr;
}

// The sender's side: SENDs in batches, paced by the window.
void Send(int fd, const WireFloorLoad& load, Window* pWindow) {
  const std::string piece(load.size, 'm');
  Idents idents;
  std::string batch, messageId, tx;
  batch.reserve(load.block + load.size + 512);
  const uint64_t total = static_cast<uint64_t>(load.count) * load.size;
  for (size_t i = 0; i < load.count; i++) {
    if (static_cast<long>(i) - pWindow->answered >= load.inFlight) {
      std::unique_lock<std::mutex> lock(pWindow->mutex);
      pWindow->wakeAt = static_cast<long>(i) - (load.inFlight - load.refill);
      if (!pWindow->reopened.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return pWindow->answered >= pWindow->wakeAt; })) {
        return;
      }
    }
    if (!load.bOneMessage || i == 0) {
      messageId.clear();
      idents.Put(&messageId);
      messageId += "%" + std::to_string(load.bOneMessage ? total : load.size);
    }
    // An id whose end line the body does not hold, as a sender must make sure.
    do {
      tx.clear();
      idents.Put(&tx);
    } while (Find(piece.data(), piece.data() + piece.size(), "-------" + tx) != nullptr);
    const uint64_t start = load.bOneMessage ? i * load.size : 0;
    const bool bLast = !load.bOneMessage || i + 1 == load.count;
    batch.append("MSRP ").append(tx).append(" SEND\r\n").append(kPaths);
    batch.append("Message-ID: ").append(messageId).append("\r\n");
    batch.append("Byte-Range: ").append(std::to_string(start + 1)).append("-");
    batch.append(std::to_string(start + load.size)).append("/");
    batch.append(std::to_string(load.bOneMessage ? total : load.size)).append("\r\n");
    batch.append("Content-Type: application/octet-stream\r\n\r\n").append(piece).append("\r\n");
    batch.append("-------").append(tx).push_back(bLast ? '$' : '+');
    batch.append("\r\n");
    if (batch.size() + load.size + 512 > load.block || i + 1 == load.count) {
      if (!SendAll(fd, batch.data(), batch.size())) return;
      batch.clear();
    }
  }
}

// The receiver's side: every SEND's body copied out, and a 200 for each
// chunk of a read written once the read is taken apart.
void Receive(int fd, const WireFloorLoad& load, std::atomic<uint64_t>* pReceived) {
  std::vector<char> buffer(2 * load.block + load.size);
  std::vector<char> content(load.size);
  std::string answers;
  size_t have = 0;
  const uint64_t total = static_cast<uint64_t>(load.count) * load.size;
  while (*pReceived < total) {
    // At most a block a read, as a session reads.
    const ssize_t got = recv(fd, buffer.data() + have, std::min(buffer.size() - have, load.block), 0);
    if (got <= 0) return;
    have += static_cast<size_t>(got);
    TakeFrames(&buffer, &have, [&](const char* p, size_t left) -> size_t {
      const char* headEnd = static_cast<const char*>(memmem(p, left, "\r\n\r\n", 4));
      if (headEnd == nullptr) return 0;
      const std::string tx(p + 5, kIdLength);
      const std::string endLine = "\r\n-------" + tx;
      const char* body = headEnd + 4;
      const char* end = Find(body, p + left, endLine);
      if (end == nullptr || end + endLine.size() + 3 > p + left) return 0;
      std::memcpy(content.data(), body, static_cast<size_t>(end - body));
      *pReceived += static_cast<uint64_t>(end - body);
      answers.append("MSRP ").append(tx).append(" 200 OK\r\n").append(kAnswerPaths);
      answers.append("-------").append(tx).append("$\r\n");
      return static_cast<size_t>(end + endLine.size() + 3 - p);
    });
    if (!answers.empty() && !SendAll(fd, answers.data(), answers.size())) return;
    answers.clear();
  }
}

// The answers, counted by their end lines, reopening the sender's window.
void ReadAnswers(int fd, long expected, Window* pWindow) {
  std::vector<char> buffer(65536);
  size_t have = 0;
  while (pWindow->answered < expected) {
    const ssize_t got = recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (got <= 0) return;
    have += static_cast<size_t>(got);
    long count = 0;
    TakeFrames(&buffer, &have, [&count](const char* p, size_t left) -> size_t {
      const char* end = static_cast<const char*>(memmem(p, left, "$\r\n", 3));
      if (end == nullptr) return 0;
      count++;
      return static_cast<size_t>(end + 3 - p);
    });
    if (count == 0) continue;
    std::lock_guard<std::mutex> lock(pWindow->mutex);
    pWindow->answered += count;
    pWindow->reopened.notify_all();
  }
}

// A connected pair on loopback: *pActive connects to *pPassive.
bool Connect(int* pActive, int* pPassive) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bListening = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                          listen(listener, 1) == 0;
  *pActive = socket(AF_INET, SOCK_STREAM, 0);
  *pPassive = -1;
  if (bListening && connect(*pActive, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    *pPassive = accept(listener, nullptr, nullptr);
  }
  close(listener);
  // As a session sets them: every write is a batch, nothing to hold back.
  const int noDelay = 1;
  for (const int fd : {*pActive, *pPassive}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return *pPassive >= 0;
}

}  // namespace msrp_wire_floor

inline WireFloorFigures MsrpWireFloor(const WireFloorLoad& load) {
  using namespace msrp_wire_floor;
  WireFloorFigures figures;
  int active = -1, passive = -1;
  if (!Connect(&active, &passive)) {
    close(active);
    return figures;
  }
  Window window;
  std::atomic<uint64_t> received{0};
  // The process's own counts keep those of threads that ended.
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const long switchesStart = ContextSwitches(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  std::thread receiver(Receive, passive, std::cref(load), &received);
  std::thread answers(ReadAnswers, active, static_cast<long>(load.count), &window);
  Send(active, load, &window);
  receiver.join();
  if (received == static_cast<uint64_t>(load.count) * load.size) {
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  figures.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuStart;
  figures.switches = ContextSwitches(RUSAGE_SELF) - switchesStart;
  shutdown(active, SHUT_RDWR);
  answers.join();
  close(active);
  close(passive);
  return figures;
}

#endif
