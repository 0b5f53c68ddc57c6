// Where the desktop program keeps its files: configuration and
// "settings.ini" under $XDG_CONFIG_HOME/ostrel, "data.db" under
// $XDG_DATA_HOME/ostrel, traces under $XDG_STATE_HOME/ostrel and the
// instance lock under $XDG_RUNTIME_DIR (each with the XDG fallback below
// $HOME), never the working directory.
#ifndef OSTREL_DESKTOP_FOLDERS_H
#define OSTREL_DESKTOP_FOLDERS_H

#include <string>

struct DesktopFolders {
  std::string config;
  std::string data;
  std::string traces;
  std::string runtime;
};

// The folders named by the environment (getenv), not yet created. False
// when neither the XDG variable nor HOME names an absolute folder.
bool DesktopFoldersFromEnvironment(DesktopFolders* pFolders);
// Creates each folder with its parents; the program's own folders are
// left (or set) 0700. On failure names the folder in *pError.
bool DesktopFoldersCreate(const DesktopFolders& folders, std::string* pError);

#endif
