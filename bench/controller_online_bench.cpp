// Line 0's sign-in against kamailio, as the wire shows it: from the online
// request to the first REGISTER (the bring-up: access network, SIP and RTP
// adapters), the REGISTER-401-REGISTER-200 exchange, and on to Online.
// sipp's own sign-in with the same kamailio runs in turn with ours, round
// by round, and tshark times both exchanges on the wire; the figures are
// medians, our exchange and our whole sign-in given as ratios to sipp's
// exchange. Runs in a network namespace of its own (needs the privilege).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "kamailio_line_world.h"
#include "sipp_run.h"

using namespace kamailio_line;

namespace {

constexpr int kRounds = 15;
constexpr const char* kLinePort = "5070";

double EpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A SIP packet as tshark read it back.
struct Packet {
  double ms = 0;  // epoch
  std::string source, destination, method, status;
};

std::vector<Packet> SipPackets(LoopbackCapture& capture) {
  std::vector<Packet> packets;
  for (const std::string& line :
       capture.Fields("sip", {"frame.time_epoch", "udp.srcport", "udp.dstport", "sip.Method",
                              "sip.Status-Code"})) {
    std::istringstream fields(line);
    Packet p;
    std::string epoch;
    std::getline(fields, epoch, '\t');
    std::getline(fields, p.source, '\t');
    std::getline(fields, p.destination, '\t');
    std::getline(fields, p.method, '\t');
    std::getline(fields, p.status, '\t');
    p.ms = std::stod(epoch) * 1000.0;
    packets.push_back(p);
  }
  return packets;
}

// The first REGISTER an endpoint (by its port) sent after `from`, and the
// 200 that answered it after its 401: both epoch times, or false.
bool Exchange(const std::vector<Packet>& packets, const std::string& port, double from,
              double* pFirst, double* pDone) {
  *pFirst = 0;
  for (const Packet& p : packets) {
    if (p.ms < from) continue;
    if (*pFirst == 0 && p.source == port && p.method == "REGISTER") *pFirst = p.ms;
    if (*pFirst != 0 && p.destination == port && p.status == "200") {
      *pDone = p.ms;
      return true;
    }
  }
  return false;
}

struct Round {
  double request = 0, online = 0;  // ours: the request and its completion
  double sippStart = 0;
  std::string sippPort;
};

struct OnlineHeard {
  std::atomic<double> at{0};
  static void On(T_Qor_UserData user, T_Qor_Status) {
    static_cast<OnlineHeard*>(user)->at = EpochMs();
  }
};

}  // namespace

int main() {
  const BenchPeers peers(kSippPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  if (access(kTsharkPath, X_OK) != 0) {
    std::printf("skipped: tshark is not installed\n");
    return 0;
  }
  TempDir dir;
  LoopbackCapture capture(dir.Path(), "udp port 5060");
  if (!capture.Capturing()) {
    std::printf("failed: tshark did not capture\n");
    return 1;
  }
  std::vector<Round> rounds;
  {
    World world(LineConfig("NEVER", ""), AssembledNeighbours());
    const T_Qor_ServiceManager h = world.manager;
    if (h == nullptr) {
      std::printf("failed: no line\n");
      return 1;
    }
    for (int i = 0; i < kRounds; ++i) {
      Round round;
      OnlineHeard online;
      round.request = EpochMs();
      Qor_ServiceManagerSwitchToOnline(h, OnlineHeard::On, &online);
      if (!WaitUntil([&] { return online.at.load() != 0; })) break;
      round.online = online.at;
      Request offline;
      Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline);
      if (!WaitUntil([&] { return offline.calls.load() == 1; })) break;
      round.sippPort = std::to_string(FreeLoopbackPort());
      round.sippStart = EpochMs();
      const int exit = RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf",
                                SIGNIN_SIPP_SCENARIO, "-m", "1", "-i", "10.7.0.1", "-p",
                                round.sippPort, "-timeout", "30s", "-nostdin"});
      if (exit != 0) std::printf("sipp: exit %d\n", exit);
      rounds.push_back(round);
    }
    world.Destroy();
  }
  const std::vector<Packet> packets = SipPackets(capture);
  std::vector<double> bringUp, exchange, toOnline, afterExchange, whole, sipp;
  for (const Round& r : rounds) {
    double first = 0, done = 0;
    if (Exchange(packets, kLinePort, r.request, &first, &done)) {
      bringUp.push_back(first - r.request);
      exchange.push_back(done - first);
      afterExchange.push_back(r.online - done);
      whole.push_back(r.online - r.request);
    }
    if (Exchange(packets, r.sippPort, r.sippStart, &first, &done)) sipp.push_back(done - first);
  }
  const double yardstick = Median(sipp);
  const auto line = [&](const char* what, const std::vector<double>& times, bool ratio) {
    std::printf("%-38s %8.2f ms (median of %zu)", what, Median(times), times.size());
    if (ratio && yardstick > 0) std::printf("  ratio to sipp %.2f", Median(times) / yardstick);
    std::printf("\n");
  };
  line("sipp REGISTER-401-REGISTER-200", sipp, false);
  line("ours: online request to 1st REGISTER", bringUp, false);
  line("ours: REGISTER-401-REGISTER-200", exchange, true);
  line("ours: 200 to Online", afterExchange, false);
  line("ours: online request to Online", whole, true);
  const size_t wanted = static_cast<size_t>(kRounds);
  return bringUp.size() == wanted && sipp.size() == wanted ? 0 : 1;
}
