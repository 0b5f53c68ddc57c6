// Cost of one trace report: refused by the level test, and written whole
// into a trace file (buffered, and with the flush of a level-0 record).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "qor_log.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

// The process log at the given level with one file sink in /tmp.
class BenchLog {
 public:
  explicit BenchLog(T_Qor_Int8 level) {
    Qor_LogClaimGlobalSlot(&m_phSlot);
    Qor_LogCreate(m_phSlot);
    Qor_LogReset(*m_phSlot);
    Qor_LogSetLevel(*m_phSlot, level);
    m_path = "/tmp/trace_record_bench." + std::to_string(getpid()) + ".ilg";
    T_Qor_HString hPath = nullptr;
    Qor_StringCreateFromUtf8(m_path.c_str(), &hPath);
    T_Qor_LogSink hSink = nullptr;
    Qor_LogCreateFileSink(hPath, &hSink);
    Qor_StringDestroy(&hPath);
    Qor_LogAddSink(*m_phSlot, hSink);
  }
  ~BenchLog() {
    Qor_LogDestroy(m_phSlot);
    unlink(m_path.c_str());
  }

 private:
  T_Qor_Log* m_phSlot = nullptr;
  std::string m_path;
};

void BM_TraceBelowTheLogLevel(benchmark::State& state) {
  BenchLog log(1);
  for (auto _ : state) benchmark::DoNotOptimize(Qor_TraceMessage2Values(6, 146, 1, 1, 1, 2, 3));
}
BENCHMARK(BM_TraceBelowTheLogLevel);

void BM_TraceMessageWritten(benchmark::State& state) {
  BenchLog log(6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Qor_TraceMessageValueAscii(4, 146, 1, 1, 1, 2, "INVITE sip:bob@example.com"));
  }
}
BENCHMARK(BM_TraceMessageWritten);

void BM_ErrorRecordFlushed(benchmark::State& state) {
  BenchLog log(6);
  for (auto _ : state) benchmark::DoNotOptimize(Qor_ErrorReport(146, 1, 1, e_Qor_Status_Timeout));
}
BENCHMARK(BM_ErrorRecordFlushed);

}  // namespace

BENCHMARK_MAIN();
