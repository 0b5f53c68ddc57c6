// The sqlite3 shell on a database file: what the store wrote, as the
// reference tool prints it. The command must not hold a single quote. It
// waits up to 5 s for a writer's lock (the program may be storing a line
// just then) rather than answering "database is locked".
#ifndef OSTREL_SQLITE_SHELL_H
#define OSTREL_SQLITE_SHELL_H

#include <cstdio>
#include <string>

inline std::string Shell(const std::string& database, const std::string& command) {
  std::string out;
  const std::string line = "sqlite3 -cmd \".timeout 5000\" '" + database + "' '" + command + "' 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) pclose(pipe);
  return out;
}

#endif
