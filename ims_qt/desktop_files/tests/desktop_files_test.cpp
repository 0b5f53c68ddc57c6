// The program's folders, its single-instance lock and its private files,
// against real folders and a second process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_folders.h"
#include "display_check.h"
#include "private_file.h"
#include "run_log.h"
#include "single_instance.h"
#include "temp_dir.h"

namespace {

// When stat fails the result is 01000, which lies outside the 0777 mask, so a missing file can
// never pass for one with the expected mode.
unsigned Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
}

// A file that cannot be opened also reads as empty text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets the environment for one test and puts it back.
class Environment {
 public:
  // A null value unsets the variable. The old value is copied before the change, since setenv may
  // invalidate what getenv returned.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    m_saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Environment() {
    // Undone backwards, so that a variable set twice ends with the value it had before the first
    // Set.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->had) setenv(it->name, it->value.c_str(), 1);
      else unsetenv(it->name);
    }
  }

 private:
  struct Saved {
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name;
    // Tells a variable that was unset from one that was set but empty.
    bool had;
    std::string value;
  };
  std::vector<Saved> m_saved;
};

// The first four members are the XDG values to set, null meaning unset; the rest are the folders
// expected from them.
struct FolderCase {
  const char* config;
  const char* data;
  const char* state;
  const char* runtime;
  std::string expectConfig, expectData, expectTraces, expectRuntime;
};

// The runtime folder is used as it is, without "/ostrel" added; when its variable is missing or
// relative, the configuration folder takes its place.
TEST(DesktopFolders, XdgVariablesOrTheirFallbacksBelowHomeNameTheFolders) {
  const FolderCase cases[] = {
      {"/x/c", "/x/d", "/x/s", "/run/u", "/x/c/ostrel", "/x/d/ostrel", "/x/s/ostrel", "/run/u"},
      {nullptr, nullptr, nullptr, nullptr, "/h/.config/ostrel", "/h/.local/share/ostrel",
       "/h/.local/state/ostrel", "/h/.config/ostrel"},
      // Relative values would put files in the working directory: ignored.
      {"rel", "", "./s", "run", "/h/.config/ostrel", "/h/.local/share/ostrel",
       "/h/.local/state/ostrel", "/h/.config/ostrel"},
  };
  for (const FolderCase& c : cases) {
    // Made anew for each row, so that its destructor restores the environment before the next row
    // starts.
    Environment env;
    env.Set("HOME", "/h");
    env.Set("XDG_CONFIG_HOME", c.config);
    env.Set("XDG_DATA_HOME", c.data);
    env.Set("XDG_STATE_HOME", c.state);
    env.Set("XDG_RUNTIME_DIR", c.runtime);
    DesktopFolders folders;
    ASSERT_TRUE(DesktopFoldersFromEnvironment(&folders));
    EXPECT_EQ(folders.config, c.expectConfig);
    EXPECT_EQ(folders.data, c.expectData);
    EXPECT_EQ(folders.traces, c.expectTraces);
    EXPECT_EQ(folders.runtime, c.expectRuntime);
  }
  Environment env;
  env.Set("HOME", nullptr);
  // With HOME gone too, this one missing base is enough for a refusal, whatever the other XDG
  // variables hold where the test runs.
  env.Set("XDG_CONFIG_HOME", nullptr);
  DesktopFolders folders;
  EXPECT_FALSE(DesktopFoldersFromEnvironment(&folders));
}

TEST(DesktopFolders, CreatedPrivateAndLoosenedOnesAreTightened) {
  TempDir home;
  const DesktopFolders folders{home.File("c/ostrel"), home.File("d/deep/ostrel"),
                               home.File("s/ostrel"), home.Path()};
  // A parent that already exists is accepted and keeps its mode; only the last folder of each path
  // is set to 0700.
  ASSERT_EQ(mkdir(home.File("c").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folders.config.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod is needed to get a folder that is really open
  // to everyone.
  chmod(folders.config.c_str(), 0777);
  std::string error;
  ASSERT_TRUE(DesktopFoldersCreate(folders, &error)) << error;
  for (const std::string& folder : {folders.config, folders.data, folders.traces}) {
    EXPECT_EQ(Mode(folder), 0700u) << folder;
  }
  // A plain file where a parent folder is needed: mkdir reports EEXIST, but the S_ISDIR check
  // fails. The error names the whole folder wanted, not the parent that blocked it.
  std::ofstream(home.File("file")) << "x";
  const DesktopFolders blocked{home.File("file/ostrel"), folders.data, folders.traces, ""};
  EXPECT_FALSE(DesktopFoldersCreate(blocked, &error));
  EXPECT_NE(error.find("file/ostrel"), std::string::npos) << error;
}

// A child that tries the lock: exit 0 when it got it.
int LockInChild(const std::string& folder, int waitMs) {
  // The child inherits the parent's descriptors, but Acquire opens the file anew, and flock counts
  // that as another holder. So it is refused while the parent has the lock.
  const pid_t pid = fork();
  if (pid == 0) {
    SingleInstance lock;
    // _exit skips the destructors and exit handlers copied from the parent; the kernel closes the
    // descriptor and so drops the lock.
    _exit(lock.Acquire(folder, waitMs) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches neither expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEndsHoweverItEnds) {
  TempDir runtime;
  {
    SingleInstance first;
    ASSERT_TRUE(first.Acquire(runtime.Path(), 0));
    EXPECT_EQ(LockInChild(runtime.Path(), 0), 1);
    EXPECT_EQ(LockInChild(runtime.Path(), 200), 1);
    EXPECT_EQ(Mode(runtime.File("ostrel.lock")), 0600u);
  }
  // The first holder has left its scope and closed its descriptor. The lock file itself is still
  // there, which does not matter.
  EXPECT_EQ(LockInChild(runtime.Path(), 0), 0);

  // A holder killed with SIGKILL leaves its file behind; the lock is free.
  int ready[2];
  // The holder reports through this pipe after its try, so that the parent does not test the lock
  // too early.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    SingleInstance lock;
    const char ok = lock.Acquire(runtime.Path(), 0) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Keeps the process, and with it the lock, alive until the kill below.
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');
  EXPECT_EQ(LockInChild(runtime.Path(), 0), 1);
  kill(holder, SIGKILL);
  // Once the holder is reaped its descriptors are closed, so the next try cannot meet a lock still
  // being dropped.
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(LockInChild(runtime.Path(), 0), 0);
  close(ready[0]);
  close(ready[1]);
}

// A lock file that cannot be made is no running program: the refusal
// names the file and why, where a held lock names nothing.
TEST(SingleInstance, ALockFileThatCannotBeMadeIsNamedWithItsReason) {
  TempDir runtime;
  std::string error;
  SingleInstance nowhere;
  // O_CREAT makes the file but not its folder, so the open fails with ENOENT.
  EXPECT_FALSE(nowhere.Acquire(runtime.File("missing"), 0, &error));
  EXPECT_EQ(error, runtime.File("missing") + "/ostrel.lock: No such file or directory");

  // Two objects in one process are enough, since flock belongs to each separate open of the file.
  SingleInstance first, second;
  ASSERT_TRUE(first.Acquire(runtime.Path(), 0));
  // Cleared because a refusal by a held lock does not touch the string, and the text from above
  // would remain.
  error.clear();
  EXPECT_FALSE(second.Acquire(runtime.Path(), 0, &error));
  EXPECT_EQ(error, "");
}

TEST(SingleInstance, RestartedProgramWaitsForTheOldOneToLetGo) {
  TempDir runtime;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t old = fork();
  if (old == 0) {
    SingleInstance lock;
    const char ok = lock.Acquire(runtime.Path(), 0) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Long enough for the restarted program to be refused a few times at its 50 ms polls before
    // the lock comes free.
    usleep(300 * 1000);
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');
  SingleInstance restarted;
  // The 8000 ms are only a ceiling: Acquire returns at the first poll after the old process ends.
  EXPECT_TRUE(restarted.Acquire(runtime.Path(), 8000));
  waitpid(old, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(PrivateFile, WrittenOnce0600AndAnExistingFileIsKept) {
  TempDir dir;
  const std::string path = dir.File("secrets.txt");
  ASSERT_TRUE(PrivateFileWriteOnce(path, "first\n"));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Slurp(path), "first\n");
  ASSERT_TRUE(PrivateFileWriteOnce(path, "second\n"));
  EXPECT_EQ(Slurp(path), "first\n");
  // The temporary file belongs in the same folder as the target, so a missing folder already fails
  // there.
  EXPECT_FALSE(PrivateFileWriteOnce(dir.File("missing/x"), "x"));
  // A symbolic link in its place is not followed.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  // lstat looks at the link itself, which is no regular file, so the call is refused before
  // anything is written.
  EXPECT_FALSE(PrivateFileWriteOnce(dir.File("link"), "x"));
  EXPECT_FALSE(std::ifstream(dir.File("target")).good());
}

// An empty DISPLAY counts as unset. ":x" is refused for not being a number, before any socket is
// tried, while ":31999" is tried and finds no server.
TEST(DisplayCheck, AMissingOrSilentDisplayIsNamedInOneLine) {
  const struct {
    const char* display;
    const char* platform;
    bool available;
    const char* why;
  } cases[] = {
      {nullptr, nullptr, false, "no display: DISPLAY is not set"},
      {"", nullptr, false, "no display: DISPLAY is not set"},
      {":31999", nullptr, false, "no display: the X server :31999 does not answer"},
      {":x", nullptr, false, "no display: the X server :x does not answer"},
      {nullptr, "offscreen", true, ""},
      {"remote.example:0", nullptr, true, ""},  // only the toolkit can try a network display
  };
  for (const auto& c : cases) {
    Environment env;
    env.Set("DISPLAY", c.display);
    env.Set("QT_QPA_PLATFORM", c.platform);
    // Unset in each row, since a test run inside a Wayland session would otherwise find a display
    // every time.
    env.Set("WAYLAND_DISPLAY", nullptr);
    std::string why;
    EXPECT_EQ(DisplayAvailable(&why), c.available) << (c.display ? c.display : "unset");
    EXPECT_EQ(why, c.why);
  }
}

// Each start keeps the run before it and begins a new private file.
TEST(RunLog, EachRunKeepsTheOneBeforeAndStartsAPrivateFile) {
  TempDir dir;
  const std::string path = dir.File("ostrel.log");
  // Three runs, to show that the third start replaces the older ".1": "first" is gone and "second"
  // is kept.
  for (const char* run : {"first\n", "second\n", "third\n"}) {
    const int fd = RunLogOpen(path);
    ASSERT_GE(fd, 0) << run;
    EXPECT_TRUE(RunLogWrite(fd, run));
    close(fd);
  }
  EXPECT_EQ(Slurp(path), "third\n");
  EXPECT_EQ(Slurp(path + ".1"), "second\n");
  EXPECT_EQ(Mode(path), 0600u);
  // The rename fails with ENOENT, which is let through as nothing to keep; it is the open that
  // then fails.
  EXPECT_EQ(RunLogOpen(dir.File("missing/ostrel.log")), -1);
  // A symbolic link planted in its place is not followed.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("planted.log").c_str()), 0);
  // rename works on the links themselves: planted.log replaces this one as planted.log.1, and the
  // open then finds its name free and makes a new file.
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("planted.log.1").c_str()), 0);
  const int fd = RunLogOpen(dir.File("planted.log"));
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_FALSE(std::ifstream(dir.File("target")).good());
}

// Lines written by several threads at once come out whole.
TEST(RunLog, LinesOfSeveralThreadsStayWhole) {
  TempDir dir;
  const int fd = RunLogOpen(dir.File("ostrel.log"));
  ASSERT_GE(fd, 0);
  const std::string line = std::string(3000, 'x') + "\n";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop changes it while the threads are already running.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) RunLogWrite(fd, std::to_string(t) + line);
    });
  }
  for (std::thread& writer : writers) writer.join();
  close(fd);
  std::istringstream lines(Slurp(dir.File("ostrel.log")));
  int count = 0;
  for (std::string got; std::getline(lines, got); ++count) {
    // Each line written is one digit, 3000 letters and a newline, 3002 bytes. getline drops the
    // newline and leaves 3001, the size of line with its newline but without the digit.
    ASSERT_EQ(got.size(), line.size()) << count;
    EXPECT_EQ(got.substr(1), line.substr(0, line.size() - 1)) << count;
  }
  // 4 threads with 50 lines each; a lost line would show here.
  EXPECT_EQ(count, 200);
}

// What a library prints on the standard error lands in the log; the
// standard error as it was still reaches the person who started it.
TEST(RunLog, TheStandardErrorLeadsIntoTheLogAndTheOldOneIsKept) {
  TempDir dir;
  const std::string log = dir.File("ostrel.log");  // made before the fork: the child only writes
  int terminal[2];
  ASSERT_EQ(pipe(terminal), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The pipe plays the terminal: it is the standard error that the log then takes over.
    dup2(terminal[1], STDERR_FILENO);
    const int fd = RunLogOpen(log);
    const int before = RunLogTakeStandardError(fd);
    // The standard error is unbuffered, so this reaches the log although _exit flushes nothing.
    fprintf(stderr, "from a library\n");
    RunLogWrite(before, "to the person\n");
    _exit(before >= 0 ? 0 : 1);
  }
  // With the parent's write end closed, the read below meets the end of the file instead of
  // blocking if the child wrote nothing.
  close(terminal[1]);
  int status = 0;
  // Waiting before reading cannot block the child, since its short message fits into the pipe's
  // buffer.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char buffer[64] = {};
  const ssize_t n = read(terminal[0], buffer, sizeof buffer - 1);
  close(terminal[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "to the person\n");
  EXPECT_EQ(Slurp(log), "from a library\n");
}

}  // namespace
