/*
 * Starts a child process, drains its standard output through a pipe, and only then collects its
 * exit status; the checksum helper cuts its result out of that output. The hexadecimal helpers are
 * plain conversions that start no process. Failure shows in the result: false, an empty string or
 * an empty vector. A temporary file must outlive the run that reads it, since its destructor
 * removes it.
 */
#include "oracle_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

extern char** environ;

OracleTempFile::OracleTempFile(const std::vector<uint8_t>& bytes) {
  const char* dir = getenv("TMPDIR");
  std::string pattern =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ostrel-oracle-XXXXXX";
  // mkstemp writes the final name over the X's in place, so afterwards pattern holds the real
  // path.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  size_t written = 0;
  // One write may take fewer bytes than asked, so the loop goes on from where the last one
  // stopped.
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  if (written == bytes.size()) {
    m_path = pattern;
  } else {
    // A partly written file is removed here, and m_path stays empty so the destructor has nothing
    // to unlink.
    unlink(pattern.c_str());
  }
}

OracleTempFile::~OracleTempFile() {
  if (!m_path.empty()) unlink(m_path.c_str());
}

namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Oracle_Run(const std::vector<std::string>& args, std::string* pOutput) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before ReadAll, or read would never report end of
  // file. Reading in turn comes before waitpid: a child with more output than the pipe holds would
  // block and never exit.
  close(pipeFds[1]);
  *pOutput = spawned == 0 ? ReadAll(pipeFds[0]) : std::string();
  close(pipeFds[0]);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string Oracle_Sha256File(const std::string& path) {
  std::string out;
  if (!Oracle_Run({"sha256sum", "-b", path}, &out)) return "";
  return out.substr(0, out.find(' '));
}

std::string Oracle_ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::vector<uint8_t> Oracle_FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // An odd length or a foreign character yields an empty vector, the same result as for empty
  // text.
  if (hex.size() % 2 != 0) return bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}
