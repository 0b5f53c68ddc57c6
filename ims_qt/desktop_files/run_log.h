// The program's log file in its traces folder: each start keeps the run
// before it as "<name>.1" and begins a new file, created 0600 (a line may
// quote what a peer sent), appended to by whole lines so that lines of
// several threads never interleave; and the standard error led into it, so
// that what libraries print lands there too.
#ifndef OSTREL_RUN_LOG_H
#define OSTREL_RUN_LOG_H

#include <string>

// Opens path for a new run: a file already there becomes path + ".1"
// (replacing an older one). The descriptor, or -1 with errno set.
int RunLogOpen(const std::string& path);

// Writes the line with one call; false when the file took less.
bool RunLogWrite(int fd, const std::string& line);

// Leads the standard error into the log. The descriptor of the standard
// error as it was (to tell a person what ends the program), or -1.
int RunLogTakeStandardError(int fd);

#endif
