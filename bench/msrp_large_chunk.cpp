// One SEND whose body is a single large chunk (64 MiB unless the first
// argument names other MiB), handed to the framer in 1500-byte reads and
// read as the receive loop reads it: the first part by the request reader,
// each further part appended to the open chunk's body. Against it, in the
// same run, a plain copy of the same bytes in the same reads into a block
// sized beforehand: the time of each and their ratio. A body taken in
// reads should cost a small constant times the plain copy, whatever its
// size; a ratio that grows with the size means the body is copied per read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qor_msrp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRead = 1500;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Body(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

std::string Send(const std::string& body) {
  const std::string size = std::to_string(body.size());
  return "MSRP b1 SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\nMessage-ID: m\r\n"
         "Byte-Range: 1-" + size + "/" + size + "\r\nContent-Type: application/octet-stream\r\n\r\n" + body +
         "\r\n-------b1$\r\n";
}

// The bytes through the framer and the reader; the body length read, 0 on a fault.
size_t Receive(const std::string& wire) {
  T_Qor_MsrpFramer* pFramer = nullptr;
  Qor_MsrpFramerCreate(&pFramer);
  T_Qor_MsrpChunk* pChunk = nullptr;
  bool bWhole = false;
  for (size_t at = 0; at < wire.size(); at += kRead) {
    const size_t n = std::min(kRead, wire.size() - at);
    Qor_MsrpFramerPut(pFramer, wire.data() + at, static_cast<T_Qor_UInt32>(n));
    T_Qor_MsrpDelivery d = {};
    while (Qor_MsrpFramerNext(pFramer, &d) == e_Qor_Status_Success) {
      const char* pNext = nullptr;
      if (d.bPartial != 0 && pChunk != nullptr) {
        Qor_MsrpBodyContinue(pChunk, d.pBytes, d.pBytes + d.uiLength, d.bEndLineFound, 0, &pNext);
      } else if (d.bPartial == 0) {
        Qor_MsrpChunkCreate(&pChunk);
        Qor_MsrpSendParse(pChunk, d.pBytes, d.pBytes + d.uiLength, 0, d.bEndLineFound, 0, &pNext);
      }
      bWhole = bWhole || d.bEndLineFound != 0;
    }
  }
  const T_Qor_MsrpMessage* m = pChunk != nullptr ? pChunk->pMessage : nullptr;
  const size_t length = bWhole && pChunk->uiAnswerStatus == 200 && m->pContentInfo != nullptr
                            ? m->pContentInfo->pContent->uiLength
                            : 0;
  Qor_MsrpChunkDestroy(&pChunk);
  Qor_MsrpFramerDestroy(&pFramer);
  return length;
}

// The same bytes in the same reads into a block sized beforehand.
size_t PlainCopy(const std::string& wire) {
  std::vector<char> block(wire.size());
  for (size_t at = 0; at < wire.size(); at += kRead) {
    std::memcpy(block.data() + at, wire.data() + at, std::min(kRead, wire.size() - at));
  }
  return static_cast<size_t>(block[wire.size() / 2]) + block.size();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string body = Body(mib << 20);
  const std::string wire = Send(body);
  Clock::time_point start = Clock::now();
  const size_t copied = PlainCopy(wire);
  const double plain = Seconds(start);
  start = Clock::now();
  const size_t received = Receive(wire);
  const double reader = Seconds(start);
  if (received != body.size() || copied == 0) {
    std::printf("body read as %zu bytes, not %zu\n", received, body.size());
    return 1;
  }
  std::printf("%zu MiB chunk in %zu-byte reads: reader %.3f s, plain copy %.3f s, ratio %.1f\n", mib, kRead, reader,
              plain, reader / plain);
  return 0;
}
