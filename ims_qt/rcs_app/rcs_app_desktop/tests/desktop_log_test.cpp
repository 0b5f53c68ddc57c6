// The program's log writer in a process of its own (it takes the
// standard error): messages at the configured level, each on one line with
// its time and kind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <fstream>
#include <sstream>

#include "desktoplog.h"
#include "temp_dir.h"

namespace {

std::string LogText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a child writes through the log at each level, then ends.
std::string LoggedBy(const std::function<void()>& messages) {
  TempDir dir;
  const pid_t child = fork();
  if (child == 0) {
    if (!DesktopLog::open(dir.Path(), false)) _exit(1);
    messages();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return LogText(dir.File("ostrel.log"));
}

TEST(DesktopLog, WritesTheMessagesAtOrBelowTheConfiguredLevel) {
  const struct {
    int level;
    const char* kinds;  // the kinds written, in order
  } cases[] = {{-1, "E"}, {0, "E"}, {1, "WE"}, {2, "WIE"}, {4, "DWIE"}, {10, "DWIE"}};
  for (const auto& c : cases) {
    const std::string logged = LoggedBy([&] {
      if (c.level != 1) DesktopLog::setLevel(c.level);
      qDebug("a debug line");
      qWarning("a warning");
      qInfo("some information");
      qCritical("an error");
    });
    std::string kinds;
    std::istringstream lines(logged);
    for (std::string line; std::getline(lines, line);) {
      // "yyyy-MM-dd hh:mm:ss.zzz K text"
      ASSERT_GT(line.size(), 25u) << line;
      kinds += line[24];
    }
    EXPECT_EQ(kinds, c.kinds) << c.level << "\n" << logged;
  }
}

TEST(DesktopLog, LibrariesPrintsAndAnEndingFailureLandInTheLog) {
  const std::string logged = LoggedBy([] {
    fprintf(stderr, "a library's own line\n");
    fflush(stderr);
    DesktopLog::tellUser("cannot go on");
  });
  EXPECT_EQ(logged, "a library's own line\nostrel: cannot go on\n");
}

}  // namespace
