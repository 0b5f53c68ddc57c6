// Child processes: a program run from an argument vector (no shell ever
// parses it) with a bounded wait for its end.
#ifndef ENV_PROCESS_H
#define ENV_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// Runs program with args (standard streams on /dev/null, an environment of
// LC_ALL=C only) and waits at most timeoutMs for its end; a child still
// running then is killed. 0 with the exit status (-1 after a signal) or an errno.
int Env_ProcessRun(const char* program, const std::vector<std::string>& args,
                   uint32_t timeoutMs, int* pExitStatus);

#endif
