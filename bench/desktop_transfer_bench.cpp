// A file (100 MiB, or the MiB given as the first argument) between two
// real programs, as two people send one: alice picks it in her page's
// chooser, bob presses Accept in his question; timed from the Accept to
// the whole file in bob's download folder (it takes its name once flushed
// to disk), against socat copying the same file over loopback TCP in the
// same run and flushing it, as a ratio of rates. Both
// programs report every pause of their event loops of 20 ms or more; the
// longest of each inside the transfer is printed beside the longest of
// five idle seconds before it (the goal: no pause of 100 ms).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <thread>

#include "private_network.h"
#include "socat_file_copy.h"
#include "two_programs.h"

namespace {

constexpr int kGapsFromMs = 20;

size_t g_mib = 100;

// An event-loop pause a program reported: how long, and when it ended
// (milliseconds since the epoch).
struct Gap {
  long ms = 0;
  long long endMs = 0;
};

// The pauses a program reported that ended between fromMs and toMs.
std::vector<Gap> Gaps(const WidgetReport& report, long long fromMs, long long toMs) {
  std::vector<Gap> gaps;
  for (const ReportLine& line : report.Lines()) {
    const size_t bar = line.text.find('|');
    if (line.what != "gap" || bar == std::string::npos) continue;
    const Gap gap{std::atol(line.text.c_str()), std::atoll(line.text.c_str() + bar + 1)};
    if (gap.endMs >= fromMs && gap.endMs <= toMs) gaps.push_back(gap);
  }
  return gaps;
}

long Longest(const std::vector<Gap>& gaps) {
  long longest = 0;
  for (const Gap& gap : gaps) longest = std::max(longest, gap.ms);
  return longest;
}

long long EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class DesktopTransfer : public TwoPrograms {
 protected:
  void SetUp() override {
    TwoPrograms::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("OSTREL_LOOP_GAPS", std::to_string(kGapsFromMs).c_str(), 1);
    // No warning and no maximum on bob's side: the file is taken as it is.
    StartBoth(FileTakingSettings(),
              Entry("FileTransferWarnSize", "0") + Entry("FileTransferMaxSize", "0"));
  }
};

TEST_F(DesktopTransfer, AliceToBobAgainstSocat) {
  const size_t bytes = g_mib << 20;
  // Both signed in, their start behind them: five seconds of nothing.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long long idleFrom = EpochMs();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long long idleTo = EpochMs();
  const std::string source = m_files.File("film.bin");
  ASSERT_TRUE(WriteSource(source, bytes));
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.Log();
  const std::string question = OfferedToBob(page, source);
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  m_bob->Use();
  ASSERT_EQ(m_bob->report.TabTo(question, "acceptButton").name, "acceptButton");

  const std::string target = m_bob->session.Home("Downloads/Ostrel/film.bin");
  const auto accepted = std::chrono::steady_clock::now();
  const long long acceptedMs = EpochMs();
  m_bob->session.Keys(question, "space");
  std::error_code error;
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(target, error) == bytes; },
                        std::chrono::seconds(600)))
      << m_bob->Log() << m_alice.Log();
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - accepted).count();
  const long long doneMs = EpochMs();
  ASSERT_TRUE(SameFile(source, target)) << "the file differs";

  double socatCpu = 0;
  const double socat = SocatFlushedCopySeconds(source, m_files.File("socat.bin"), &socatCpu);
  ASSERT_GT(socat, 0);
  ASSERT_TRUE(SameFile(source, m_files.File("socat.bin")));

  std::printf("%zu MiB from alice's program to bob's, Accept to the whole file\n", g_mib);
  std::printf("the programs: %8.1f MiB/s (%.2f s)\n", g_mib / ours, ours);
  std::printf("socat over TCP:  %8.1f MiB/s (%.2f s)\n", g_mib / socat, socat);
  std::printf("ratio ours/socat: rate %.2f\n", socat / ours);
  for (Side* side : {&m_alice, m_bob.get()}) {
    const std::vector<Gap> gaps = Gaps(side->report, acceptedMs, doneMs);
    std::printf("%s's longest event-loop pause: %ld ms in the transfer, %ld ms in 5 s idle "
                "(pauses under %d ms not reported); in the transfer:",
                side == &m_alice ? "alice" : "bob", Longest(gaps),
                Longest(Gaps(side->report, idleFrom, idleTo)), kGapsFromMs);
    for (const Gap& gap : gaps) std::printf(" %ld@%lld", gap.ms, gap.endMs - acceptedMs);
    std::printf(" (ms@ms after the Accept)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_mib = std::strtoul(argv[1], nullptr, 10);
  testing::AddGlobalTestEnvironment(new PrivateNetwork);
  return RUN_ALL_TESTS();
}
