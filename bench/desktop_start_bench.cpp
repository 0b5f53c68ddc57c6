// Cold start of `ostrel` to its main window mapped, median of five, with an
// empty and a 100,000-row "data.db", beside the floor: a minimal QtWebKit
// window opening the same database, started alike, in turn, on the same
// Xvfb. The figures are the medians and their ratio (goal: under 1 s).
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "window_start.h"

namespace {

constexpr int kRounds = 5;

}  // namespace

int main() {
  DesktopSession session;
  if (!session.Ready()) {
    fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  for (int rows : {0, 100000}) {
    std::vector<double> ours, floor;
    for (int round = 0; round < kRounds; ++round) {
      const std::string home = FreshHome(session.Home(), DATA_DB_SCHEMA, rows);
      setenv("HOME", home.c_str(), 1);
      ours.push_back(TimeToWindow(session, {OSTREL_PROGRAM}, "Ostrel"));
      floor.push_back(TimeToWindow(
          session, {FLOOR_PROGRAM, home + "/.local/share/ostrel/data.db"}, "Floor"));
    }
    const double o = Median(ours), f = Median(floor);
    printf("data.db with %6d rows: ostrel %7.1f ms, floor %7.1f ms, ratio %.2f\n", rows, o, f,
           f > 0 ? o / f : 0.0);
  }
  return 0;
}
