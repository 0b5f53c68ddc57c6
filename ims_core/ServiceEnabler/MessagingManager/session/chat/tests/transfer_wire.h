// A file transfer's MSRP stream as tshark took it: the bytes towards the
// receiver, and what a file of a given size must look like in them.
#ifndef TRANSFER_WIRE_H
#define TRANSFER_WIRE_H

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "peer_process.h"

// The bytes the capture took towards the receiver of the first SEND (the
// binding SEND tells its port), in order.
inline std::string ReceivedStream(LoopbackCapture& capture) {
  const std::vector<std::string> ports = capture.Fields("msrp.method == \"SEND\"", {"tcp.dstport"});
  if (ports.empty()) return "";
  // A long line comes in several reads: the hex digits are joined first.
  std::string hex, bytes;
  for (const std::string& part :
       capture.Fields("tcp.dstport == " + ports[0] + " && tcp.len > 0", {"tcp.payload"}))
    for (char c : part)
      if (isxdigit(static_cast<unsigned char>(c))) hex += c;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Empty when the stream carries the file's `size` bytes once, in order, in
// chunks of 2048 flagged '+' but the last '$' (pieces of 10240 and 2048
// go out in 2048-byte chunks), else what is wrong.
inline std::string WireFault(const std::string& stream, unsigned long size) {
  unsigned long next = 1, lastLength = 0;
  std::string flags;
  for (size_t at = stream.find("Byte-Range: "); at != std::string::npos;
       at = stream.find("Byte-Range: ", at + 1)) {
    unsigned long first = 0, last = 0;
    if (sscanf(stream.c_str() + at, "Byte-Range: %lu-%lu", &first, &last) != 2) return "an unreadable Byte-Range";
    if (last < first) continue;  // the empty binding SEND
    if (first != next) return "a gap or an overlap at byte " + std::to_string(first);
    next = last + 1;
    lastLength = last - first + 1;
    const size_t end = stream.find("\r\n-------", at);
    if (end == std::string::npos) return "a chunk without its end line";
    flags += stream[stream.find("\r\n", end + 2) - 1];
  }
  if (next != size + 1) return "bytes up to " + std::to_string(next - 1) + " of " + std::to_string(size);
  const size_t chunks = (size + 2047) / 2048;
  if (flags != std::string(chunks - 1, '+') + "$") return "flags " + flags;
  if (lastLength != size - (chunks - 1) * 2048) return "a last chunk of " + std::to_string(lastLength);
  return "";
}

#endif
