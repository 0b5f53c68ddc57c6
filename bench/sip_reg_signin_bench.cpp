// Sign-ins (REGISTER, 401, REGISTER with credentials, 200) per second
// against one kamailio registrar on loopback: many REGISTER clients of the
// running SIP adapter started at a fixed rate, then sipp's [authentication]
// REGISTER scenario at the same rate and count in the same run; and the
// time one sign-in takes, ours against baresip registering to the same
// kamailio. Prints the figures and the ratios.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_own_network.h"
#include "core_text.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "qor_sip_reg_client_private.h"
#include "sipp_run.h"

namespace {

using Clock = std::chrono::steady_clock;
// With 400 clients at 200 a second the last one starts 1.995 s after the first, so neither side's
// figure can rise much above kRate. A ratio near 1 therefore says both kept up with the offered
// rate, not that both are equally fast at their limit.
constexpr int kClients = 400;
constexpr int kRate = 200;  // sign-ins started per second, ours and sipp's

// A REGISTER without valid credentials gets the challenge and ends there; only an authenticated
// one reaches save(), which stores the binding and sends the 200 itself. The password "pw" has to
// match SipUserPassword in main and auth_pass in baresip's account.
std::string RegistrarConfig() {
  return "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
         "loadmodule \"auth.so\"\n"
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "request_route {\n"
         "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
         "  if (!pv_www_authenticate(\"$td\", \"pw\", \"0\")) { www_challenge(\"$td\", \"1\"); "
         "exit; }\n"
         "  save(\"location\");\n"
         "}\n";
}

// Both vectors are indexed by client number and written under the lock. The counters are atomic
// because OurRate polls them without taking it.
struct Signins {
  std::mutex lock;
  std::atomic<int> ok{0}, failed{0};
  std::vector<Clock::time_point> started;
  std::vector<double> seconds;
};
Signins g_signins;

// The user value is the client's index cast to a pointer, never an address to follow. The counter
// is raised last, so once the polling loop sees all clients counted, their times are already
// stored.
void OnDone(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16, T_Qor_HString*, T_Qor_UInt32) {
  const auto index = reinterpret_cast<uintptr_t>(user);
  std::lock_guard<std::mutex> guard(g_signins.lock);
  g_signins.seconds[index] =
      std::chrono::duration<double>(Clock::now() - g_signins.started[index]).count();
  (status == e_Qor_Status_Success ? g_signins.ok : g_signins.failed)++;
}

// Reports the link as not down whenever asked; main installs it through the client environment.
T_Qor_Status LinkUp(T_Qor_HSipAdapter, T_Qor_Bool* pbDown) {
  *pbDown = 0;
  return e_Qor_Status_Success;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Our clients, one identity each, started kRate a second; sign-ins per second.
double OurRate(T_Qor_HSipAdapter hSipAdapter, double* pdMeanSeconds) {
  // Sized once and never grown, because each client's creation is handed the address of its
  // element.
  std::vector<T_Qor_HSipRegClient> clients(kClients, nullptr);
  g_signins.started.assign(kClients, Clock::time_point{});
  g_signins.seconds.assign(kClients, 0);
  Text registrar("ostrel.test");
  const auto begin = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    // Each start is a deadline counted from begin, so a slow step delays one client without
    // shifting those after it: client 1 is due at 5000 us, client 200 at 1 s. The LL keeps the
    // product in 64 bits if kClients is raised into the thousands.
    std::this_thread::sleep_until(begin + std::chrono::microseconds(1000000LL * i / kRate));
    Text identity(("sip:user" + std::to_string(i) + "@ostrel.test").c_str());
    Qor_SipRegClientCreate(&clients[i], hSipAdapter);
    Qor_SipRegClientSetLineId(clients[i], 0);
    Qor_SipRegClientPrepare(clients[i], identity.h, identity.h, registrar.h);
    Qor_SipRegClientSetExpires(clients[i], 3600);
    {
      // The start time must be stored before the request goes out, since OnDone subtracts it. The
      // guard ends before the send because the mutex is not recursive: a callback made from within
      // the send would otherwise block on it.
      std::lock_guard<std::mutex> guard(g_signins.lock);
      g_signins.started[i] = Clock::now();
    }
    Qor_SipRegClientSendRegister(
        clients[i], OnDone, reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(i)), nullptr);
  }
  // Ends when every client has succeeded or failed, or 60 s after the first start. The 5 ms poll
  // adds little to a run that takes about 2 s.
  while (g_signins.ok + g_signins.failed < kClients &&
         Clock::now() - begin < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Taken before the clients are destroyed, so that tearing them down doesn't count against our
  // rate.
  const double dElapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  *pdMeanSeconds = Mean(g_signins.seconds);
  for (T_Qor_HSipRegClient& hClient : clients) Qor_SipRegClientDestroy(&hClient);
  return g_signins.ok / dElapsed;
}

// sipp's [authentication] REGISTER scenario, the same count at the same rate.
double SippRate(uint16_t usRegistrar) {
  const std::vector<std::string> args = {"127.0.0.1:" + std::to_string(usRegistrar),
                                         "-sf",
                                         std::string(SIGNIN_SIPP_SCENARIO),
                                         "-m",
                                         std::to_string(kClients),
                                         "-r",
                                         std::to_string(kRate),
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(FreeLoopbackPort()),
                                         "-timeout",
                                         "60s",
                                         "-nostdin"};
  // The time covers sipp's whole run, its process start and exit included.
  const auto begin = Clock::now();
  const int iExit = RunSipp(args);
  const double dElapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  if (iExit != 0) std::printf("sipp: exit %d (some sign-ins failed)\n", iExit);
  return kClients / dElapsed;
}

// baresip from its start until its account is registered (its log says "200 OK").
double BaresipSeconds(uint16_t usRegistrar, const std::string& dir) {
  // 0 stands for no measurement, here and after the 20 s wait below; main then prints a message
  // instead of a ratio.
  if (access("/usr/bin/baresip", X_OK) != 0) return 0;
  const std::string home = dir + "/baresip";
  std::filesystem::create_directories(home);
  // Both files are written through temporaries, which close at the end of their statement, so they
  // are complete on disk before baresip starts.
  std::ofstream(home + "/config") << "module_path /usr/lib/baresip/modules\nsip_listen 127.0.0.1:"
                                  << FreeLoopbackPort() << "\nmodule_app account.so\n";
  std::ofstream(home + "/accounts")
      << "<sip:bob@ostrel.test>;auth_pass=pw;outbound=\"sip:127.0.0.1:" << usRegistrar
      << "\";regint=3600\n";
  const auto begin = Clock::now();
  PeerProcess baresip({"/usr/bin/baresip", "-f", home}, home + "/log");
  while (Clock::now() - begin < std::chrono::seconds(20)) {
    // The log is opened and read afresh on each pass to pick up what baresip has written since;
    // the 2 ms pause bounds the resolution of the figure.
    std::ifstream log(home + "/log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("200 OK") != std::string::npos)
      return std::chrono::duration<double>(Clock::now() - begin).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

}  // namespace

int main() {
  // A missing tool ends the program with 0, as nothing to measure, while a registrar that fails to
  // start returns 1.
  if (access(kKamailioPath, X_OK) != 0 || access(kSippPath, X_OK) != 0) {
    std::printf("kamailio or sipp is not installed\n");
    return 0;
  }
  // Chosen before the World is built, because the same port goes into its OutboundProxyPort and
  // into kamailio's own setup.
  const uint16_t usRegistrar = FreeLoopbackPort();
  controller_test::World world(
      controller_test::Entry("PrivateId", "user@ostrel.test") +
      controller_test::Entry("SipUserPassword", "pw") +
      controller_test::Entry("SipPort", std::to_string(FreeLoopbackPort())) +
      controller_test::Entry("RegEventEnabled", "NO") +
      controller_test::Entry("AuthenticationType", "DIGEST") +
      controller_test::Entry("ServerRel5Compliant", "YES") +
      controller_test::Entry("OutboundProxyPort", std::to_string(usRegistrar)));
  const std::string dir = std::filesystem::current_path().string();
  KamailioPeer kamailio(dir, usRegistrar, RegistrarConfig());
  if (!kamailio.Listening()) {
    std::ifstream log(dir + "/kamailio.log");
    std::printf("kamailio did not start:\n%s\n",
                std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>())
                    .c_str());
    return 1;
  }
  const T_Qor_SipRegClientEnv env{LinkUp, Qor_TimerStart, Qor_TimerStop};
  // Installed before the line and its clients exist, and taken out again at the end, after the
  // line has stopped and while env is still in scope.
  Qor_SipRegClientUseEnv(&env);
  LineAdapter line(world.manager);
  T_Qor_HSipAdapter hSipAdapter = line.Get();
  if (hSipAdapter == nullptr) return 1;

  double dOurMean = 0;
  // The two loads run one after the other, so they don't compete for the registrar or the
  // processor.
  const double dOurs = OurRate(hSipAdapter, &dOurMean);
  const double dSipp = SippRate(usRegistrar);
  std::printf("sign-ins of %d identities started %d/s against one kamailio:\n", kClients, kRate);
  std::printf("  ours  %8.1f sign-ins/s (%d ok, %d failed), mean sign-in %.2f ms\n", dOurs,
              g_signins.ok.load(), g_signins.failed.load(), dOurMean * 1000);
  std::printf("  sipp  %8.1f sign-ins/s\n", dSipp);
  std::printf("  ratio ours/sipp %.2f\n", dSipp > 0 ? dOurs / dSipp : 0.0);
  const double dBaresip = BaresipSeconds(usRegistrar, dir);
  // Below 1 means our sign-in took less time: 5 ms against 50 ms prints 0.10. Baresip's time
  // includes its process start, ours begins just before the send.
  if (dBaresip > 0)
    std::printf(
        "one sign-in: ours %.2f ms (mean above), baresip %.2f ms from its start; ratio %.2f\n",
        dOurMean * 1000, dBaresip * 1000, dOurMean / dBaresip);
  else
    std::printf("baresip: not installed or not registered\n");

  line.Stop();
  Qor_SipRegClientUseEnv(nullptr);
  return 0;
}
