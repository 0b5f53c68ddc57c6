// Sign-in time of line 0 against baresip's, both signing in to one
// kamailio on loopback in a network namespace of the run's own. The time of
// a sign-in runs from its first REGISTER (answered 401) to the 200 of the
// authorised one, read from a tshark capture, so both clients are timed on
// the wire alike. The rounds alternate: line 0 signs in and out, then a
// baresip started for the round signs in and is stopped. Prints each
// side's median with its spread, and the ratio of the medians; the same for
// each client's own turn, from the 401 to its authorised REGISTER.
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

// One sign-in on the wire (ms): the whole exchange, and its client's turn,
// from the 401 to the authorised REGISTER (the rest is the registrar's).
struct SignIn {
  double dTotal = 0;
  double dClientTurn = 0;
};

// Sign-ins per user: from a REGISTER that opens an exchange to the next
// 200; a REGISTER with expiry 0 opens a deregistration, not counted.
std::map<std::string, std::vector<SignIn>> SignIns(const std::vector<std::string>& lines) {
  struct Open {
    double dStart = 0;
    double dChallenge = -1;  // when the 401 came; -1 before it
    double dAnswered = -1;   // when the authorised REGISTER left
  };
  std::map<std::string, std::vector<SignIn>> signIns;
  std::map<std::string, Open> open;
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
    const auto it = open.find(user);
    if (code.empty()) {  // a request
      const bool deregister =
          expires == "0" || contactParams.find("expires=0") != std::string::npos;
      if (it == open.end() && ending.count(user) == 0) {
        if (deregister)
          ending[user] = true;
        else
          open[user].dStart = ms;
      } else if (it != open.end() && it->second.dChallenge >= 0 && it->second.dAnswered < 0) {
        it->second.dAnswered = ms;
      }
    } else if (code == "401" && it != open.end() && it->second.dChallenge < 0) {
      it->second.dChallenge = ms;
    } else if (code == "200") {
      if (it != open.end()) {
        const Open& o = it->second;
        signIns[user].push_back(
            {ms - o.dStart, o.dAnswered >= 0 ? o.dAnswered - o.dChallenge : 0});
      }
      open.erase(user);
      ending.erase(user);
    }
  }
  return signIns;
}

struct Spread {
  double dLow = 0, dMedian = 0, dHigh = 0;
};
Spread SpreadOf(const std::vector<SignIn>& signIns, double SignIn::*pField) {
  std::vector<double> values;
  for (const SignIn& signIn : signIns) values.push_back(signIn.*pField);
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
                                          "sip.Expires", "sip.contact.parameter"}));
  const auto ours = times.find("alice");
  const auto theirs = times.find("bob");
  if (ours == times.end() || theirs == times.end()) {
    std::printf("failed: a sign-in is missing from the capture (alice %s, bob %s)\n",
                ours == times.end() ? "none" : "seen", theirs == times.end() ? "none" : "seen");
    return 1;
  }
  // One sign-in a round on each side: more would be an exchange taken for
  // one that is not (a de-registration's 401 and 200 look alike).
  if (ours->second.size() != kRounds || theirs->second.size() != kRounds) {
    std::printf("failed: %zu and %zu sign-ins in %d rounds\n", ours->second.size(),
                theirs->second.size(), kRounds);
    return 1;
  }
  const Spread our = SpreadOf(ours->second, &SignIn::dTotal);
  const Spread their = SpreadOf(theirs->second, &SignIn::dTotal);
  const Spread ourTurn = SpreadOf(ours->second, &SignIn::dClientTurn);
  const Spread theirTurn = SpreadOf(theirs->second, &SignIn::dClientTurn);
  std::printf("RegProvider sign-in: median %.2f ms of %zu (%.2f-%.2f), 401 to REGISTER %.2f ms "
              "(%.2f-%.2f)\n",
              our.dMedian, ours->second.size(), our.dLow, our.dHigh, ourTurn.dMedian, ourTurn.dLow,
              ourTurn.dHigh);
  std::printf("baresip sign-in:     median %.2f ms of %zu (%.2f-%.2f), 401 to REGISTER %.2f ms "
              "(%.2f-%.2f)\n",
              their.dMedian, theirs->second.size(), their.dLow, their.dHigh, theirTurn.dMedian,
              theirTurn.dLow, theirTurn.dHigh);
  std::printf("ratio of the medians: %.2f (401 to REGISTER %.2f)\n",
              their.dMedian > 0 ? our.dMedian / their.dMedian : 0.0,
              theirTurn.dMedian > 0 ? ourTurn.dMedian / theirTurn.dMedian : 0.0);
  return 0;
}
