// The folders the program keeps its files in, named once by main (or a
// test) and read by the store, the theme manager and the windows.
#ifndef OSTREL_DESKTOPPATHS_H
#define OSTREL_DESKTOPPATHS_H

#include <QString>

class DesktopPaths {
 public:
  static void setFolders(const QString& config, const QString& data, const QString& traces);
  static QString configFolder();
  static QString tracesFolder();
  static QString settingsFile();  // "settings.ini" in the configuration folder
  static QString databaseFile();  // "data.db" in the data folder
};

#endif
