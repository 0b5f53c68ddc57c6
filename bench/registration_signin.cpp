// Sign-in time of line 0 against baresip's, both signing in to one
// kamailio on loopback in a network namespace of the run's own. The time of
// a sign-in runs from its first REGISTER (answered 401) to the 200 of the
// authorised one, read from a tshark capture, so both clients are timed on
// the wire alike. The rounds alternate: line 0 signs in and out, then a
// baresip started for the round signs in and is stopped. Prints each
// side's median with its spread, and the ratio of the medians.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "registration_peer_world.h"

namespace {

using namespace registration_peers;

constexpr int kRounds = 9;
constexpr const char* kBaresipPath = "/usr/bin/baresip";

std::string BaresipFolder(const std::string& dir, uint16_t usProxyPort) {
  const std::string folder = dir + "/baresip";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/config") << "module_path /usr/lib/baresip/modules\n"
                                    << "sip_listen 127.0.0.1:" << FreeLoopbackPort() << "\n"
                                    << "module_app account.so\n";
  std::ofstream(folder + "/accounts")
      << "<sip:bob@ostrel.test>;auth_pass=pw;outbound=\"sip:127.0.0.1:" << usProxyPort
      << "\";regint=600\n";
  return folder;
}

// Sign-in times per user (ms): from a REGISTER that opens an exchange to the
// next 200; a REGISTER with expiry 0 opens a deregistration, not counted.
std::map<std::string, std::vector<double>> SignIns(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> open;
  std::map<std::string, bool> ending;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string time, user, code, expires, contactParams;
    std::getline(fields, time, '\t');
    std::getline(fields, user, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, expires, '\t');
    std::getline(fields, contactParams, '\t');
    const double ms = std::stod(time) * 1000.0;
    if (code.empty()) {  // a request
      const bool deregister =
          expires == "0" || contactParams.find("expires=0") != std::string::npos;
      if (open.count(user) == 0 && ending.count(user) == 0) {
        if (deregister)
          ending[user] = true;
        else
          open[user] = ms;
      }
    } else if (code == "200") {
      if (open.count(user) != 0) times[user].push_back(ms - open[user]);
      open.erase(user);
      ending.erase(user);
    }
  }
  return times;
}

struct Spread {
  double dLow = 0, dMedian = 0, dHigh = 0;
};
Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main() {
  if (access(kKamailioPath, X_OK) != 0 || access(kBaresipPath, X_OK) != 0 ||
      access(kTsharkPath, X_OK) != 0) {
    std::printf("skipped: kamailio, baresip or tshark is not installed\n");
    return 0;
  }
  PeerWorld peers;
  const std::string why = peers.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string dir = std::filesystem::current_path().string();
  LoopbackCapture capture(dir, peers.proxyPort);
  KamailioPeer kamailio(dir, peers.proxyPort, RegistrarConfig());
  if (!capture.Capturing() || !kamailio.Listening()) {
    std::printf("failed: no capture or no kamailio\n");
    return 1;
  }
  CoreText alice(kAlice);
  Heard heard;
  const std::string folder = BaresipFolder(dir, peers.proxyPort);
  for (int round = 0; round < kRounds; ++round) {
    const size_t before = heard.Count();
    Qor_RegProviderRegisterPUID(peers.provider, alice, nullptr, Heard::OnRegistered, &heard);
    WaitUntil([&] { return heard.Count() == before + 1; });
    Qor_RegProviderDeregisterPUID(peers.provider, alice, Heard::OnDeregistered, &heard, 1);
    WaitUntil([&] { return heard.Count() == before + 2; });
    const std::string log = dir + "/baresip-" + std::to_string(round) + ".log";
    PeerProcess baresip({kBaresipPath, "-f", folder}, log);
    WaitUntil([&] {
      std::ifstream in(log);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())
                 .find("200 OK") != std::string::npos;
    });
  }
  const auto times = SignIns(capture.Fields(
      "sip.CSeq.method == \"REGISTER\"", {"frame.time_relative", "sip.from.user", "sip.Status-Code",
                                          "sip.Expires", "sip.contact.param"}));
  const auto ours = times.find("alice");
  const auto theirs = times.find("bob");
  if (ours == times.end() || theirs == times.end()) {
    std::printf("failed: a sign-in is missing from the capture (alice %s, bob %s)\n",
                ours == times.end() ? "none" : "seen", theirs == times.end() ? "none" : "seen");
    return 1;
  }
  const Spread our = SpreadOf(ours->second), their = SpreadOf(theirs->second);
  std::printf("RegProvider sign-in: median %.2f ms of %zu (%.2f-%.2f)\n", our.dMedian,
              ours->second.size(), our.dLow, our.dHigh);
  std::printf("baresip sign-in:     median %.2f ms of %zu (%.2f-%.2f)\n", their.dMedian,
              theirs->second.size(), their.dLow, their.dHigh);
  std::printf("ratio of the medians: %.2f\n",
              their.dMedian > 0 ? our.dMedian / their.dMedian : 0.0);
  return 0;
}
