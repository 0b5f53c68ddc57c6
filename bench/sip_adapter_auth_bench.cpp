// MESSAGEs that need Digest credentials (qop auth, counted nonces) from
// kamailio, completed per second: first from the running adapter (at most
// kWindow under way), which is challenged once and then answers the known
// nonce with counted credentials before it is asked (a request whose count
// reaches kamailio after a higher one is challenged and goes again); then
// from a sipp UAC with [authentication], which is challenged 407 on every
// MESSAGE. The last benchmark reports the adapter's rate over sipp's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_own_network.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"
#include "peer_process.h"
#include "sip_adapter_bench.h"

namespace {

constexpr int kMessages = 600;
constexpr int kWindow = 50;
// Both stay 0 until a run succeeds, so 0 stands for no valid rate.
double g_adapterRate = 0, g_sippRate = 0;

constexpr const char* kModules =
    "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"auth.so\"\n"
    "modparam(\"auth\", \"nonce_count\", 1)\n";
// The exit after the challenge keeps a request without valid credentials from going on to the 200.
// The password pw stands again in sipp's scenario and the two must agree, or the second MESSAGE
// would get a 407 where the scenario waits for 200.
constexpr const char* kRoute =
    "  if (!pv_proxy_authenticate(\"ostrel.test\", \"pw\", \"0\")) {\n"
    "    proxy_challenge(\"ostrel.test\", \"1\");\n    exit;\n  }\n"
    "  sl_send_reply(\"200\", \"OK\");\n";

// Each call sends twice: the first MESSAGE draws the 407, whose challenge auth="true" keeps for
// the [authentication] line of the second. 600 calls therefore take at least 1200 requests, where
// the adapter needs about one a message once it knows the nonce.
const char* const kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="challenged MESSAGE">
  <send>
    <![CDATA[

      MESSAGE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:alice@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 MESSAGE
      Max-Forwards: 70
      Content-Type: text/plain
      Content-Length: [len]

      hello
    ]]>
  </send>
  <recv response="407" auth="true"/>
  <send>
    <![CDATA[

      MESSAGE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:alice@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 2 MESSAGE
      [authentication username=alice@ims.example.net password=pw]
      Max-Forwards: 70
      Content-Type: text/plain
      Content-Length: [len]

      hello
    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// Outcomes of the adapter's MESSAGEs; the SIP thread reports them.
struct Outcomes {
  std::mutex lock;
  std::condition_variable changed;
  // done counts failures too, so that the window moves on; ok counts just the successes.
  int done = 0, ok = 0;
  static void OnResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_HSipMessage) {
    auto* self = static_cast<Outcomes*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    ++self->done;
    if (status == e_Qor_Status_Success) ++self->ok;
    // Notified with the lock still held: the waiter cannot see the last count, return and end this
    // object's life before notify_all is through.
    self->changed.notify_all();
  }
};

// Sends kMessages with at most kWindow under way (the first alone, which
// learns the nonce the others answer); the rate of those that ended in 200.
double AdapterRate(T_Qor_HSipAdapter hAdapter) {
  Outcomes outcomes;
  std::vector<T_Qor_HSipRequest> requests;
  Text from("sip:alice@127.0.0.1"), to("sip:bob@127.0.0.1");
  const auto started = std::chrono::steady_clock::now();
  for (int sent = 0; sent < kMessages; ++sent) {
    {
      std::unique_lock<std::mutex> guard(outcomes.lock);
      // Testing before the send leaves at most kWindow under way after it: with 51 sent and 1
      // done, 50 is not below 50, so the next one waits. Message 0 passes at once; message 1 needs
      // done to be 1, which is how the first runs alone.
      if (!outcomes.changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return sent - outcomes.done < (sent < 2 ? 1 : kWindow);
          }))
        return 0;
    }
    T_Qor_HSipRequest hRequest = nullptr;
    if (Qor_SipRequestCreate(&hRequest, hAdapter) != e_Qor_Status_Success ||
        Qor_SipRequestSetAddresses(hRequest, from.h, to.h, e_Qor_SipMethod_Message, to.h) !=
            e_Qor_Status_Success ||
        Qor_SipRequestSend(hRequest, Outcomes::OnResult, &outcomes, nullptr, nullptr) !=
            e_Qor_Status_Success)
      return 0;
    requests.push_back(hRequest);
  }
  std::unique_lock<std::mutex> guard(outcomes.lock);
  // A timeout needs no branch of its own: it leaves ok below kMessages, and even 599 of 600 gives
  // a rate of 0.
  outcomes.changed.wait_for(guard, std::chrono::seconds(30),
                            [&] { return outcomes.done == kMessages; });
  // Taken before the requests are destroyed, so that their cleanup is not counted.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int ok = outcomes.ok;
  guard.unlock();
  for (T_Qor_HSipRequest& hRequest : requests) Qor_SipRequestDestroy(&hRequest);
  return ok == kMessages ? kMessages / seconds : 0;
}

void BM_AdapterChallengedMessages(benchmark::State& state) {
  const uint16_t usPort = FreeLoopbackPort(), usProxy = FreeLoopbackPort();
  KamailioPeer kamailio(usProxy, KamailioRoute(kModules, kRoute));
  bench_adapter::RunningAdapter adapter(usPort, usProxy);
  if (!kamailio.Listening() || adapter.adapter() == nullptr) {
    state.SkipWithError("kamailio or the adapter did not start");
    return;
  }
  Qor_SipTimerListUseSources(
      adapter.adapter(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr,
      adapter.adapter()->linkWait.fnClock);
  for (auto _ : state) g_adapterRate = AdapterRate(adapter.adapter());
  if (g_adapterRate == 0) state.SkipWithError("not every MESSAGE ended in 200");
  state.counters["messages_per_s"] = g_adapterRate;
}

void BM_SippChallengedMessages(benchmark::State& state) {
  const uint16_t usProxy = FreeLoopbackPort(), usSipp = FreeLoopbackPort();
  KamailioPeer kamailio(usProxy, KamailioRoute(kModules, kRoute));
  const std::string scenario = kamailio.Dir() + "/message.xml";
  // The temporary stream closes at the end of this statement, so the scenario is fully written
  // before sipp opens it.
  std::ofstream(scenario) << kScenario;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // At 50000 calls per 1000 ms all 600 would start within 12 ms, so the limit of kWindow open
    // calls (-l) sets the pace, not the rate. With -timeout_error a run cut off after 60 s exits
    // with an error, which makes the rate 0.
    const int iExit = RunSipp(
        {"127.0.0.1:" + std::to_string(usProxy), "-sf", scenario, "-m", std::to_string(kMessages),
         "-r", "50000", "-rp", "1000", "-l", std::to_string(kWindow), "-i", "127.0.0.1", "-p",
         std::to_string(usSipp), "-timeout", "60s", "-timeout_error", "-nostdin"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    g_sippRate = iExit == 0 && kamailio.Listening() ? kMessages / seconds : 0;
  }
  if (g_sippRate == 0) state.SkipWithError("sipp did not get every 200");
  state.counters["messages_per_s"] = g_sippRate;
}

// Times nothing of its own; it divides what the two benchmarks before it left behind. Run alone
// through a filter, it finds both rates at 0 and reports 0 instead of dividing.
void BM_AdapterOverSipp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_adapterRate);
  state.counters["ratio"] = g_sippRate > 0 ? g_adapterRate / g_sippRate : 0;
}

// Benchmarks run in the order registered here, which the ratio relies on. One iteration is already
// 600 MESSAGEs; fixing the count keeps the framework from repeating them to fill its minimum time.
BENCHMARK(BM_AdapterChallengedMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SippChallengedMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdapterOverSipp)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
