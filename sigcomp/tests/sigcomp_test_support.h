// Shared helpers of the signalling-compression tests: callbacks that record
// what they are told, message builders and file access to the test data.
#ifndef SIGCOMP_TEST_SUPPORT_H
#define SIGCOMP_TEST_SUPPORT_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "vorn_sigcomp.h"

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Hex(const std::string& hex) { return Oracle_FromHex(hex); }
inline std::string HexOf(const Bytes& bytes) { return Oracle_ToHex(bytes); }

inline Bytes ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(VORN_SIGCOMP_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One callback as it arrived.
struct Reported {
  uintptr_t value;
  int status;
  Bytes data;
};

// The callbacks are plain functions, so what they report goes to one list.
inline std::vector<Reported>& Reports() {
  static std::vector<Reported> reports;
  return reports;
}

inline void RecordData(uintptr_t value, int status, uint8_t* data, uint32_t length) {
  Reports().push_back({value, status, data ? Bytes(data, data + length) : Bytes()});
}

inline uint32_t& LastCompartment() {
  static uint32_t id;
  return id;
}

inline void RecordCreated(int result, uint32_t id, uintptr_t value) {
  LastCompartment() = id;
  Reports().push_back({value, result, {}});
}

inline void RecordConfirm(int result, uintptr_t key) { Reports().push_back({key, result, {}}); }

inline std::vector<Reported> TakeReports() {
  std::vector<Reported> taken;
  taken.swap(Reports());
  return taken;
}

// A SigComp message that uploads `bytecode` to 128 (destination 1) and
// carries `payload` as its compressed input.
inline Bytes BytecodeMessage(const Bytes& bytecode, const Bytes& payload = {}) {
  Bytes message = {0xF8, static_cast<uint8_t>(bytecode.size() >> 4),
                   static_cast<uint8_t>((bytecode.size() & 0x0F) << 4 | 0x01)};
  message.insert(message.end(), bytecode.begin(), bytecode.end());
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

// Removes the stream framing from one marked message.
inline Bytes Unmark(const Bytes& marked) {
  Bytes out;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] != 0xFF) {
      out.push_back(marked[i]);
      continue;
    }
    if (++i >= marked.size() || marked[i] == 0xFF) break;
    out.push_back(0xFF);
    for (size_t n = marked[i]; n > 0 && i + 1 < marked.size(); --n) out.push_back(marked[++i]);
  }
  return out;
}

#endif
