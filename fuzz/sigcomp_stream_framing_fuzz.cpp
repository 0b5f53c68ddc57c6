// The record marking of a SigComp stream over TCP (RFC 3320 4.2.2), read
// as the SIP stack reads a connection: the first byte gives the size of
// the pieces the rest arrives in. Read → write → read: the messages read
// from any bytes, marked again and read back (whole, and byte by byte),
// are the same messages, and the marked form never holds the delimiter
// inside a message.
#include <cstdint>
#include <vector>

#include "sigcomp_fuzz_results.h"
#include "vorn_sigcomp_format.h"

namespace {

using namespace sigcomp_fuzz;
using vorn::RecordUnmarker;

struct Reading {
  std::vector<Bytes> messages;  // each one ended by its delimiter
  bool broken = false;          // a reserved escape ended the reading
};

// Reads the stream in pieces of the given size, as chunks of a connection.
Reading Read(const uint8_t* data, size_t size, size_t piece) {
  Reading reading;
  RecordUnmarker unmarker;
  Bytes message;
  for (size_t at = 0; at < size && !reading.broken;) {
    const size_t count = piece < size - at ? piece : size - at;
    size_t taken = 0;
    while (taken < count) {
      size_t used = 0;
      const RecordUnmarker::Status status =
          unmarker.feed(data + at + taken, count - taken, message, used);
      taken += used;
      if (status == RecordUnmarker::more) break;
      if (status == RecordUnmarker::reserved) {
        reading.broken = true;
        break;
      }
      reading.messages.push_back(message);
      message.clear();
    }
    at += count;
  }
  return reading;
}

bool HoldsDelimiterBeforeItsEnd(const Bytes& marked) {
  for (size_t i = 0; i + 2 < marked.size(); ++i) {
    if (marked[i] != 0xFF) continue;
    if (marked[i + 1] == 0xFF) return true;
    i += 1 + marked[i + 1];  // the escaped run is taken as it stands
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const Reading first = Read(data + 1, size - 1, piece);
  Bytes written;
  for (const Bytes& message : first.messages) {
    const Bytes marked = vorn::vorn_record_mark(message);
    Require(marked.size() >= 2 && marked[marked.size() - 2] == 0xFF && marked.back() == 0xFF);
    Require(!HoldsDelimiterBeforeItsEnd(marked));
    written.insert(written.end(), marked.begin(), marked.end());
  }
  for (size_t again : {written.size() + 1, size_t{1}}) {
    const Reading second = Read(written.data(), written.size(), again);
    Require(!second.broken);
    Require(second.messages == first.messages);
  }
  return 0;
}
