// Times of line 0's life against kamailio: an online request to Online
// (access network, SIP and RTP adapters, REGISTER, 401, REGISTER, 200), an
// offline request to Offline (de-REGISTER, adapters stopped, bearer
// released) and a link that comes back to Online through the automatic
// sign-in. Each is printed beside sipp's REGISTER-401-REGISTER-200 exchange
// with the same kamailio in the same run, and as a ratio to it. Runs in a
// network namespace of its own (needs the privilege).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kamailio_line_world.h"
#include "qor_service_manager_private.h"
#include "sipp_run.h"

using namespace kamailio_line;

namespace {

constexpr int kRounds = 10;
constexpr int kSippCalls = 40;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall time of a sipp run of n sign-ins one after the other.
double SippMs(int calls) {
  const double begin = NowMs();
  const int exit = RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", SIGNIN_SIPP_SCENARIO,
                            "-m", std::to_string(calls), "-l", "1", "-r", "1000", "-i", "10.7.0.1",
                            "-p", "5090", "-timeout", "30s", "-nostdin"});
  if (exit != 0) std::printf("sipp: exit %d\n", exit);
  return NowMs() - begin;
}

// One exchange of sipp's: the difference of two runs cancels its start-up.
double SippExchangeMs() {
  const double one = SippMs(1), many = SippMs(kSippCalls + 1);
  return (many - one) / kSippCalls;
}

bool WaitFor(T_Qor_ServiceManager h, T_Qor_Int32 state) {
  return WaitUntil([&] { return State(h) == state; });
}

}  // namespace

int main() {
  const BenchPeers peers(kSippPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  std::vector<double> online, offline, linkUp;
  {
    World world(LineConfig("ALWAYS", ""), AssembledNeighbours());
    const T_Qor_ServiceManager h = world.manager;
    if (h == nullptr || !WaitFor(h, e_Qor_LineState_Online)) {
      std::printf("failed: the line did not sign in\n%s", peers.registrar->Log().c_str());
      return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
      Request down, up;
      double begin = NowMs();
      Qor_ServiceManagerSwitchToOffline(h, Request::On, &down);
      if (!WaitUntil([&] { return down.calls.load() == 1; })) break;
      offline.push_back(NowMs() - begin);
      begin = NowMs();
      Qor_ServiceManagerSwitchToOnline(h, Request::On, &up);
      if (!WaitFor(h, e_Qor_LineState_Online)) break;
      online.push_back(NowMs() - begin);
    }
    // Signed in by the user last, the line follows its link by itself.
    for (int round = 0; round < kRounds; ++round) {
      Link::Set(false);
      if (!WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; })) break;
      const double begin = NowMs();
      Link::Set(true);
      if (!WaitFor(h, e_Qor_LineState_Online)) break;
      linkUp.push_back(NowMs() - begin);
    }
    world.Destroy();
  }
  const double sipp = SippExchangeMs();
  const auto line = [&](const char* what, const std::vector<double>& times) {
    const double median = Median(times);
    std::printf("%-22s %8.1f ms (median of %zu)  ratio to sipp %.1f\n", what, median, times.size(),
                sipp > 0 ? median / sipp : 0.0);
  };
  std::printf("sipp REGISTER-401-REGISTER-200: %.2f ms (mean of %d)\n", sipp, kSippCalls);
  line("online to Online", online);
  line("offline to Offline", offline);
  line("link up to Online", linkUp);
  return online.size() == kRounds && offline.size() == kRounds && linkUp.size() == kRounds ? 0 : 1;
}
