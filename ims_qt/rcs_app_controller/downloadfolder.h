// Where received files and images land: "Ostrel" in the user's download
// folder (the home folder when the system names none), made 0700 when
// missing. Nothing received is ever opened by itself.
#ifndef OSTREL_DOWNLOADFOLDER_H
#define OSTREL_DOWNLOADFOLDER_H

#include <QString>

class DownloadFolder {
 public:
  // The folder, made when missing; empty when it cannot be made.
  static QString path();
  // Points the core's file transfer and image share store settings at the
  // folder while they hold their factory default (so a folder the user
  // chose stays). True when both name a folder of the user's afterwards.
  static bool useForReceivedFiles();
};

#endif
