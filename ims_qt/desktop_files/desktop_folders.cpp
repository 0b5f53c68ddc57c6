#include "desktop_folders.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "ostrel";

// An XDG variable counts only with an absolute path; a relative one is to
// be ignored, so that nothing lands in the working directory.
std::string Base(const char* pVariable, const char* pFallbackBelowHome) {
  const char* value = getenv(pVariable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return std::string(home) + "/" + pFallbackBelowHome;
}

bool MakeOne(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  struct stat info {};
  return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeWithParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!MakeOne(path.substr(0, slash), 0700)) return false;
  }
  return MakeOne(path, 0700) && chmod(path.c_str(), 0700) == 0;
}

}  // namespace

bool DesktopFoldersFromEnvironment(DesktopFolders* pFolders) {
  const std::string config = Base("XDG_CONFIG_HOME", ".config");
  const std::string data = Base("XDG_DATA_HOME", ".local/share");
  const std::string state = Base("XDG_STATE_HOME", ".local/state");
  if (config.empty() || data.empty() || state.empty()) return false;
  pFolders->config = config + "/" + kProgram;
  pFolders->data = data + "/" + kProgram;
  pFolders->traces = state + "/" + kProgram;
  // Without a runtime folder the lock lives beside the configuration: one
  // user, one configuration, one running program.
  const std::string runtime = Base("XDG_RUNTIME_DIR", "");
  const char* variable = getenv("XDG_RUNTIME_DIR");
  pFolders->runtime = variable != nullptr && variable[0] == '/' ? runtime : pFolders->config;
  return true;
}

bool DesktopFoldersCreate(const DesktopFolders& folders, std::string* pError) {
  for (const std::string* folder : {&folders.config, &folders.data, &folders.traces}) {
    if (!MakeWithParents(*folder)) {
      *pError = *folder + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}
