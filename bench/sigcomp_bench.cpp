// Virtual machine cycles per second on a long COPY loop, and the time one
// received message takes over the torture messages, from decompress to
// confirm. There is no other SigComp implementation in Debian to set
// beside these figures.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorn_sigcomp.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Ignore(uintptr_t, int, uint8_t*, uint32_t) {}

// LOAD 32 := 8; then 8 times COPY 15000 bytes from 0 to 32768, SUBTRACT,
// COMPARE; END-MESSAGE. 120026 cycles.
const Bytes kCopyLoop = {0xF8, 0x01, 0xA1,                                 // 26 bytes at 128
                         0x0E, 0x20, 0x08,                                 // LOAD
                         0x12, 0x00, 0x80, 0x3A, 0x98, 0x8F,               // COPY
                         0x07, 0x10, 0x01,                                 // SUBTRACT
                         0x17, 0x50, 0x00, 0x06, 0x06, 0xF7,               // COMPARE
                         0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // END-MESSAGE

void BM_UdvmCopyLoop(benchmark::State& state) {
  vorn_sigcomp_instance system;
  system.configure(131072, 128, 2, nullptr);
  system.init(0, nullptr);
  uint64_t cycles = 0;
  for (auto _ : state) {
    system.decompress(1, 0, kCopyLoop.data(), static_cast<uint32_t>(kCopyLoop.size()), Ignore);
    system.decompression_confirm(0, 1, nullptr);
    cycles += system.test_last_cycles();
  }
  if (system.test_last_cycles() != 120026) state.SkipWithError("the loop did not run to its end");
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UdvmCopyLoop);

std::vector<std::pair<bool, Bytes>> TortureMessages() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(VORN_SIGCOMP_MESSAGES)) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).find(".bin") != std::string::npos)
        names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<bool, Bytes>> messages;
  for (const std::string& name : names) {
    std::ifstream in(std::string(VORN_SIGCOMP_MESSAGES) + "/" + name, std::ios::binary);
    messages.emplace_back(
        name.find("stream") != std::string::npos,
        Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return messages;
}

void BM_TortureMessage(benchmark::State& state) {
  const auto messages = TortureMessages();
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  system.compartment_create(0, 2048, 0, nullptr);
  uintptr_t key = 0;
  for (auto _ : state) {
    for (const auto& [stream, bytes] : messages) {
      system.decompress(++key, stream, bytes.data(), static_cast<uint32_t>(bytes.size()), Ignore);
      system.decompression_confirm(1, key, nullptr);
      system.decompression_confirm(1, key, nullptr);  // a stream's second message
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
  state.counters["us/message"] = benchmark::Counter(
      static_cast<double>(state.iterations() * messages.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TortureMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
