// What both SigComp fuzz targets collect: every result the system hands
// back, in order, and a check that stops the run where meaning is lost.
#ifndef FUZZ_SIGCOMP_FUZZ_RESULTS_H
#define FUZZ_SIGCOMP_FUZZ_RESULTS_H

#include <cstdint>
#include <vector>

namespace sigcomp_fuzz {

using Bytes = std::vector<uint8_t>;

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Result {
  int status;
  Bytes data;
};

inline std::vector<Result> g_results;

inline void Record(uintptr_t, int status, uint8_t* data, uint32_t length) {
  g_results.push_back({status, data ? Bytes(data, data + length) : Bytes()});
}

}  // namespace sigcomp_fuzz

#endif
