/*
 * Keeps one process-wide set of folders: setFolders replaces all three at once, and the getters
 * build their paths from it on each call.
 */
#include "desktoppaths.h"

namespace {

struct Folders {
  QString config, data, traces;
};

Folders& Current() {
  // Made at the first call; until setFolders runs the folders are empty, so settingsFile gives
  // "/settings.ini".
  static Folders folders;
  return folders;
}

}  // namespace

void DesktopPaths::setFolders(const QString& config, const QString& data, const QString& traces) {
  Current() = {config, data, traces};
}

QString DesktopPaths::configFolder() { return Current().config; }

QString DesktopPaths::tracesFolder() { return Current().traces; }

QString DesktopPaths::settingsFile() { return Current().config + "/settings.ini"; }

QString DesktopPaths::databaseFile() { return Current().data + "/data.db"; }
