// OPTIONS per second: sipp sends a fixed number of OPTIONS at 5000 a second
// (OSTREL_RATE in the environment sets another rate; the interface socket's
// buffer holds the bursts while the SIP thread catches up) and waits for
// every 200, first to the running adapter, then to kamailio answering with
// options_reply(); each benchmark reports answered OPTIONS per second, and
// the last one the adapter's rate over kamailio's.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "controller_world.h"
#include "core_text.h"
#include "qor_component_container.h"
#include "qor_line.h"
#include "qor_link_monitor.h"
#include "qor_sip_adapter.h"
#include "qor_socket.h"
#include "sipp_run.h"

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
  const int iExit = RunSipp({"127.0.0.1:" + std::to_string(usTarget), "-sf", "options.xml", "-m",
                             std::to_string(kRequests), "-r", pRate != nullptr ? pRate : "5000",
                             "-rp", "1000", "-l", "200",
                             "-i", "127.0.0.1", "-p", std::to_string(usSippPort), "-timeout", "60s",
                             "-timeout_error", "-nostdin"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return iExit == 0 ? kRequests / seconds : 0;
}

std::atomic<T_Qor_HSipAdapter> g_adapter{nullptr};
void OnStarted(T_Qor_UserData, T_Qor_Status, T_Qor_HSipAdapter hSipAdapter) {
  g_adapter = hSipAdapter;
}
std::atomic<bool> g_done{false};
void OnDone(T_Qor_UserData) { g_done = true; }

void BM_AdapterOptions(benchmark::State& state) {
  const uint16_t usPort = FreeLoopbackPort(), usSipp = FreeLoopbackPort();
  // sipp plays the line's proxy, whose requests the adapter takes.
  controller_test::World world(controller_test::Entry("PrivateId", "alice@ims.example.net") +
                               controller_test::Entry("SipUserPassword", "pw") +
                               controller_test::Entry("SipPort", std::to_string(usPort)) +
                               controller_test::Entry("RegEventEnabled", "NO") +
                               controller_test::Entry("OutboundProxyPort", std::to_string(usSipp)));
  T_Qor_ComponentContainer hContainer = nullptr;
  Qor_ComponentContainerGetInstance(&hContainer);
  Qor_SocketsCreate(&hContainer->m_hSockets);
  Qor_SocketsUseSlot(&hContainer->m_hSockets);
  Qor_LinkMonitorCreate(&hContainer->m_hLinkMonitor);
  Text address("127.0.0.1");
  Qor_ServiceManagerSetLineLocalAddress(world.manager, 0, address.h);
  Qor_ServiceManagerSetLineProxyAddress(world.manager, 0, address.h);
  Qor_SipAdapterStart(OnStarted, nullptr, 0);
  for (int i = 0; i < 500 && g_adapter == nullptr; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (g_adapter == nullptr) state.SkipWithError("the adapter did not start");
  for (auto _ : state) g_adapterRate = SippRate(usPort, usSipp);
  if (g_adapterRate == 0) state.SkipWithError("sipp did not get every 200");
  state.counters["options_per_s"] = g_adapterRate;
  T_Qor_HSipAdapter hSipAdapter = g_adapter.exchange(nullptr);
  Qor_SipAdapterStop(&hSipAdapter, OnDone, nullptr);
  for (int i = 0; i < 500 && !g_done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Qor_LinkMonitorDestroy(&hContainer->m_hLinkMonitor);
  Qor_SocketsDestroy(&hContainer->m_hSockets);
}

void BM_KamailioOptionsReply(benchmark::State& state) {
  const uint16_t usPort = FreeLoopbackPort(), usSipp = FreeLoopbackPort();
  const std::string dir =
      std::filesystem::temp_directory_path() / ("ostrel-kam-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/bench.cfg")
      << "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nlisten=udp:127.0.0.1:" << usPort << "\n"
      << "loadpath \"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
      << "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"siputils.so\"\nloadmodule "
         "\"textops.so\"\n"
      << "request_route {\n  if (is_method(\"OPTIONS\")) { options_reply(); exit; }\n"
      << "  sl_send_reply(\"404\", \"Not here\");\n}\n";
  const std::vector<std::string> args = {"/usr/sbin/kamailio",
                                         "-f",
                                         dir + "/bench.cfg",
                                         "-DD",
                                         "-E",
                                         "-n",
                                         "1",
                                         "-m",
                                         "32",
                                         "-M",
                                         "8",
                                         "-w",
                                         dir,
                                         "-Y",
                                         dir};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                       WaitUntilListening(usPort, false);
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::current_path(dir);
  for (auto _ : state) g_kamailioRate = started ? SippRate(usPort, usSipp) : 0;
  state.counters["options_per_s"] = g_kamailioRate;
  if (pid != 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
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
