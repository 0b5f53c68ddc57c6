// `./run.sh` a second time with nothing changed, to the main window mapped,
// beside the program it starts (build/'s `ostrel`) started directly,
// median of five each, in turn, on the bench's Xvfb with a fresh home per
// start. The first `./run.sh` builds whatever is not yet built (minutes on
// a first run) and is not counted. The figures are the medians, the
// difference (what the script costs: the package check, the build that
// finds nothing to do) and their ratio (goal: the window within 3 s of the
// command on a quiet machine).
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "window_start.h"

namespace {

constexpr int kRounds = 5;
// A first run on a fresh clone configures and builds the whole program.
constexpr int kFirstRunMs = 60 * 60 * 1000;

}  // namespace

int main() {
  DesktopSession session;
  if (!session.Ready()) {
    fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  const auto start = [&](const std::vector<std::string>& args, int limitMs = 20000) {
    const std::string home = FreshHome(session.Home(), DATA_DB_SCHEMA, 0);
    setenv("HOME", home.c_str(), 1);
    return TimeToWindow(session, args, "Ostrel", limitMs);
  };
  if (start({RUN_SH}, kFirstRunMs) < 0) {
    fprintf(stderr, "./run.sh never showed the window\n");
    return 1;
  }
  std::vector<double> again, direct;
  for (int round = 0; round < kRounds; ++round) {
    again.push_back(start({RUN_SH}));
    direct.push_back(start({BUILT_PROGRAM}));
  }
  const double a = Median(again), d = Median(direct);
  printf("./run.sh again %7.1f ms, the program directly %7.1f ms, difference %7.1f ms, ratio %.2f\n",
         a, d, a - d, d > 0 ? a / d : 0.0);
  return a > 0 && d > 0 ? 0 : 1;
}
