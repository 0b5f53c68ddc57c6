// SIP messages parsed, and parsed and written, per second: the kit's
// message layer against raw osip_message_parse / osip_message_to_str on the
// same real messages (requests, responses, challenges, a multipart NOTIFY).
#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ifx_sip_message.h"

namespace {

const std::vector<std::string>& Messages() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(SIP_BENCH_CORPUS)) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      all.push_back(text.str());
    }
    return all;
  }();
  return messages;
}

void KitRound(benchmark::State& state, bool bWrite) {
  std::vector<char> out(IFX_SIP_MAX_MESSAGE + 1);
  for (auto _ : state) {
    for (const std::string& wire : Messages()) {
      x_IFX_SIP_Message* pMsg = nullptr;
      IFX_SIP_MsgAlloc(&pMsg);
      int result = IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size()));
      uint32_t len = 0;
      if (bWrite && result == 0) IFX_SIP_MsgEncode(pMsg, out.data(), static_cast<uint32_t>(out.size()), &len);
      benchmark::DoNotOptimize(len);
      IFX_SIP_MsgRelease(&pMsg);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Messages().size()));
}

void OsipRound(benchmark::State& state, bool bWrite) {
  parser_init();
  for (auto _ : state) {
    for (const std::string& wire : Messages()) {
      osip_message_t* pMsg = nullptr;
      osip_message_init(&pMsg);
      int result = osip_message_parse(pMsg, wire.data(), wire.size());
      char* pcText = nullptr;
      size_t len = 0;
      if (bWrite && result == 0 && osip_message_to_str(pMsg, &pcText, &len) == 0) osip_free(pcText);
      benchmark::DoNotOptimize(len);
      osip_message_free(pMsg);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Messages().size()));
}

void BM_KitParse(benchmark::State& state) { KitRound(state, false); }
void BM_KitParseWrite(benchmark::State& state) { KitRound(state, true); }
void BM_OsipParse(benchmark::State& state) { OsipRound(state, false); }
void BM_OsipParseWrite(benchmark::State& state) { OsipRound(state, true); }

BENCHMARK(BM_KitParse);
BENCHMARK(BM_KitParseWrite);
BENCHMARK(BM_OsipParse);
BENCHMARK(BM_OsipParseWrite);

}  // namespace

BENCHMARK_MAIN();
