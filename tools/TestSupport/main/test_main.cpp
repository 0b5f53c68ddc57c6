// The main of every test program: it enters the program's own network
// namespace and starts the sweeper of its peers before any thread starts,
// and under CI turns a skip that is not a machine limit into a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine_limit.h"
#include "own_network.h"
#include "peer_sweeper.h"

namespace {

// Runs before the result printer's OnTestEnd (end events go to listeners in
// reverse order), so the failure it adds is what the printer and ctest see.
class CiSkipGuard : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped() || !SkipFails(part.message(), UnderCi())) continue;
      // Copies: the failure is appended to the very list `part` lives in.
      const std::string file = part.file_name() != nullptr ? part.file_name() : "";
      const std::string why = part.message();
      ADD_FAILURE_AT(file.c_str(), part.line_number())
          << "skipped under CI, and not for a machine limit (did the install step miss a peer?): "
          << why;
      return;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    EnterOwnNetwork();
    // Without it the tests' peers share the machine's loopback: a developer
    // without the privilege may run so, CI may not.
    if (!OwnNetworkRefusal().empty()) {
      std::fprintf(stderr, "%s\n", OwnNetworkRefusal().c_str());
      if (UnderCi()) return 1;
    }
    if (!StartPeerSweeper()) std::perror("no sweeper for the peers of this program");
  }
  testing::UnitTest::GetInstance()->listeners().Append(new CiSkipGuard);
  return RUN_ALL_TESTS();
}
