// What the program prints: Qt's messages (the program's, the toolkit's and
// its plug-ins') go to "ostrel.log" in the traces folder at the configured
// level, each line with its time and kind; what libraries print straight on
// the standard error goes there too. The terminal stays quiet unless the
// program was started with --verbose, which copies every message to it.
#ifndef OSTREL_DESKTOPLOG_H
#define OSTREL_DESKTOPLOG_H

#include <string>

class DesktopLog {
 public:
  // Opens the run's log in folder and takes the messages and the standard
  // error; false (with nothing taken) when the log cannot be opened.
  static bool open(const std::string& folder, bool verbose);
  // The level as the configuration's logger level gives it: 0 errors,
  // 1 warnings (the level until this is called), 2 information, 4 and up
  // everything.
  static void setLevel(int loggerLevel);
  // A failure that ends the program, for the person who started it as
  // well as for the log.
  static void tellUser(const std::string& why);
};

#endif
