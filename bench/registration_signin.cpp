// Sign-in time of line 0 against baresip's and sipp's, all signing in to one
// kamailio on loopback in a network namespace of the run's own. The time of
// a sign-in runs from its first REGISTER (answered 401) to the 200 of the
// authorised one, read from a tshark capture, so every client is timed on
// the wire alike. The rounds alternate: line 0 signs in and out, then a
// baresip started for the round signs in and is stopped, then sipp runs its
// [authentication] REGISTER scenario once. Prints each side's median with
// its spread, and the ratios of the medians; the same for each client's own
// turn, from the 401 to its authorised REGISTER.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "registration_peer_world.h"
#include "sipp_run.h"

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

// One side's line: the whole exchange and the client's turn, each as a
// median with its spread; answers the two medians.
std::pair<double, double> PrintSide(const char* pName, const std::vector<SignIn>& signIns) {
  const Spread whole = SpreadOf(signIns, &SignIn::dTotal);
  const Spread turn = SpreadOf(signIns, &SignIn::dClientTurn);
  std::printf("%-20s median %.2f ms of %zu (%.2f-%.2f), 401 to REGISTER %.2f ms (%.2f-%.2f)\n",
              pName, whole.dMedian, signIns.size(), whole.dLow, whole.dHigh, turn.dMedian,
              turn.dLow, turn.dHigh);
  return {whole.dMedian, turn.dMedian};
}

double Ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; }

}  // namespace

int main() {
  if (access(kKamailioPath, X_OK) != 0 || access(kBaresipPath, X_OK) != 0 ||
      access(kTsharkPath, X_OK) != 0 || access(kSippPath, X_OK) != 0) {
    std::printf("skipped: kamailio, baresip, sipp or tshark is not installed\n");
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
    // sipp signs in as "sipp1" every round (its first call's number).
    RunSipp({"127.0.0.1:" + std::to_string(peers.proxyPort), "-sf", SIGNIN_SIPP_SCENARIO, "-m", "1",
             "-l", "1", "-i", "127.0.0.1", "-p", std::to_string(FreeLoopbackPort()), "-timeout",
             "10s", "-nostdin"});
  }
  const auto times = SignIns(capture.Fields(
      "sip.CSeq.method == \"REGISTER\"", {"frame.time_relative", "sip.from.user", "sip.Status-Code",
                                          "sip.Expires", "sip.contact.parameter"}));
  const auto ours = times.find("alice");
  const auto baresips = times.find("bob");
  const auto sipps = times.find("sipp1");
  if (ours == times.end() || baresips == times.end() || sipps == times.end()) {
    std::printf("failed: a sign-in is missing from the capture (alice %s, bob %s, sipp %s)\n",
                ours == times.end() ? "none" : "seen", baresips == times.end() ? "none" : "seen",
                sipps == times.end() ? "none" : "seen");
    return 1;
  }
  // One sign-in a round on each side: more would be an exchange taken for
  // one that is not (a de-registration's 401 and 200 look alike).
  if (ours->second.size() != kRounds || baresips->second.size() != kRounds ||
      sipps->second.size() != kRounds) {
    std::printf("failed: %zu, %zu and %zu sign-ins in %d rounds\n", ours->second.size(),
                baresips->second.size(), sipps->second.size(), kRounds);
    return 1;
  }
  const auto our = PrintSide("RegProvider sign-in:", ours->second);
  const auto baresip = PrintSide("baresip sign-in:", baresips->second);
  const auto sipp = PrintSide("sipp sign-in:", sipps->second);
  std::printf("ratios of the medians: to baresip %.2f (401 to REGISTER %.2f), to sipp %.2f "
              "(401 to REGISTER %.2f)\n",
              Ratio(our.first, baresip.first), Ratio(our.second, baresip.second),
              Ratio(our.first, sipp.first), Ratio(our.second, sipp.second));
  return 0;
}
