// OPTIONS per second: sipp sends a fixed number of OPTIONS at 5000 a second
// (OSTREL_RATE in the environment sets another rate; the interface socket's
// buffer holds the bursts while the SIP thread catches up) and waits for
// every 200, first to the running adapter, then to kamailio answering with
// options_reply(); each benchmark reports answered OPTIONS per second, and
// the last one the adapter's rate over kamailio's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_own_network.h"
#include "peer_process.h"
#include "sip_adapter_bench.h"

namespace {

constexpr int kRequests = 3000;
double g_adapterRate = 0, g_kamailioRate = 0;

// OPTIONS to the server itself (no user part, as options_reply() wants).
const char* const kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options load">
  <send>
    <![CDATA[

      OPTIONS sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// Answered OPTIONS per second of one sipp run against the target port.
double SippRate(uint16_t usTarget, uint16_t usSippPort) {
  std::ofstream("options.xml") << kScenario;
  const auto started = std::chrono::steady_clock::now();
  const char* pRate = std::getenv("OSTREL_RATE");
  const int iExit =
      RunSipp({"127.0.0.1:" + std::to_string(usTarget), "-sf", "options.xml", "-m",
               std::to_string(kRequests), "-r", pRate != nullptr ? pRate : "5000", "-rp", "1000",
               "-l", "200", "-i", "127.0.0.1", "-p", std::to_string(usSippPort), "-timeout", "60s",
               "-timeout_error", "-nostdin"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return iExit == 0 ? kRequests / seconds : 0;
}

void BM_AdapterOptions(benchmark::State& state) {
  const uint16_t usPort = FreeLoopbackPort(), usSipp = FreeLoopbackPort();
  // sipp plays the line's proxy, whose requests the adapter takes.
  bench_adapter::RunningAdapter adapter(usPort, usSipp);
  if (adapter.adapter() == nullptr) state.SkipWithError("the adapter did not start");
  for (auto _ : state) g_adapterRate = SippRate(usPort, usSipp);
  if (g_adapterRate == 0) state.SkipWithError("sipp did not get every 200");
  state.counters["options_per_s"] = g_adapterRate;
}

void BM_KamailioOptionsReply(benchmark::State& state) {
  const uint16_t usPort = FreeLoopbackPort(), usSipp = FreeLoopbackPort();
  KamailioPeer kamailio(
      usPort, KamailioRoute("loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule "
                            "\"siputils.so\"\nloadmodule \"textops.so\"\n",
                            "  if (is_method(\"OPTIONS\")) { options_reply(); exit; }\n"
                            "  sl_send_reply(\"404\", \"Not here\");\n"));
  std::filesystem::current_path(kamailio.Dir());
  for (auto _ : state) g_kamailioRate = kamailio.Listening() ? SippRate(usPort, usSipp) : 0;
  state.counters["options_per_s"] = g_kamailioRate;
}

void BM_AdapterOverKamailio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_adapterRate);
  state.counters["ratio"] = g_kamailioRate > 0 ? g_adapterRate / g_kamailioRate : 0;
}

BENCHMARK(BM_AdapterOptions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KamailioOptionsReply)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdapterOverKamailio)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
