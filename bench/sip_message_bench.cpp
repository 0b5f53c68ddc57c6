// SIP messages parsed, and parsed and written, per second: the kit's
// message layer against raw osip_message_parse / osip_message_to_str and
// against libre's sip_msg_decode on the same real messages (requests,
// responses, challenges, a multipart NOTIFY), all in one run.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>
#include <re.h>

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
      if (bWrite && result == 0)
        IFX_SIP_MsgEncode(pMsg, out.data(), static_cast<uint32_t>(out.size()), &len);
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

// libre decodes from a buffer it owns; the copy in is part of its work as
// the kit's copy of the body is part of the kit's.
void LibreRound(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& wire : Messages()) {
      struct mbuf* pBuf = mbuf_alloc(wire.size());
      mbuf_write_mem(pBuf, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
      pBuf->pos = 0;
      struct sip_msg* pMsg = nullptr;
      int result = sip_msg_decode(&pMsg, pBuf);
      benchmark::DoNotOptimize(result);
      mem_deref(pMsg);
      mem_deref(pBuf);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Messages().size()));
}

void BM_KitParse(benchmark::State& state) { KitRound(state, false); }
void BM_KitParseWrite(benchmark::State& state) { KitRound(state, true); }
void BM_OsipParse(benchmark::State& state) { OsipRound(state, false); }
void BM_OsipParseWrite(benchmark::State& state) { OsipRound(state, true); }
void BM_LibreParse(benchmark::State& state) { LibreRound(state); }

BENCHMARK(BM_KitParse);
BENCHMARK(BM_KitParseWrite);
BENCHMARK(BM_OsipParse);
BENCHMARK(BM_OsipParseWrite);
BENCHMARK(BM_LibreParse);

}  // namespace

BENCHMARK_MAIN();
