// The peers a test program starts never outlive it. ctest kills a test
// program that runs over its time with SIGKILL, which leaves no chance to
// stop its sipp, kamailio or baresip: they would keep running, and keep
// their namespace alive, for the rest of the machine's life. The test main
// therefore forks a sweeper before any thread exists. Every process the
// program starts from then on inherits a mark in its environment; when the
// program ends, however it ends, the sweeper sees its pipe close and kills
// every process that carries the mark, in whichever namespace it runs.
#ifndef OSTREL_TEST_PEER_SWEEPER_H
#define OSTREL_TEST_PEER_SWEEPER_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline constexpr char kPeerMarkName[] = "OSTREL_TEST_RUN";

// True if process `pid` started with `mark` ("NAME=value") in its environment.
inline bool ProcessCarriesMark(long pid, const std::string& mark) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string environment;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) environment.append(chunk, static_cast<size_t>(n));
  close(fd);
  // Entries are NUL-terminated; compare whole entries only.
  const std::string entry = mark + '\0';
  return environment.compare(0, entry.size(), entry) == 0 ||
         environment.find('\0' + entry) != std::string::npos;
}

// Kills every other process carrying `mark`; the number it found.
inline int KillMarkedProcesses(const std::string& mark) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    if (ProcessCarriesMark(pid, mark) && kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++found;
  }
  closedir(proc);
  return found;
}

// Waits for the pipe's write end to close, then sweeps until no marked
// process is left (a peer may fork while it is being swept).
[[noreturn]] inline void RunSweeper(int readEnd, const std::string& mark) {
  setsid();  // a kill of the test's process group must not take the sweeper too
  const int null = open("/dev/null", O_RDWR);
  // ctest reads the test's output until every holder of it is gone.
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  char byte;
  while (read(readEnd, &byte, 1) != 0) {
  }
  // A peer started in the program's last instant shows its environment a
  // little after its start: a few rounds look again even when one found none.
  for (int round = 0; round < 50; ++round) {
    if (KillMarkedProcesses(mark) == 0 && round >= 3) break;
    usleep(20000);
  }
  _exit(0);
}

// Marks the environment and forks the sweeper. Call before any thread or
// peer exists. The mark's value is random, so programs run side by side
// never sweep each other's peers.
inline bool StartPeerSweeper() {
  unsigned long long value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return false;
  const std::string text = std::to_string(value);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    RunSweeper(ends[0], std::string(kPeerMarkName) + "=" + text);
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return false;
  }
  // The write end stays open, unshared with peers (close-on-exec), until the
  // program's end closes it.
  return setenv(kPeerMarkName, text.c_str(), 1) == 0;
}

#endif
