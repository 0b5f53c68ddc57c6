// Child processes: a program run from an argument vector (no shell ever
// parses it) with a bounded wait for its end.
#ifndef ENV_PROCESS_H
#define ENV_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// Runs program with args (an environment of LC_ALL=C only; standard input
// the bytes of pInput, or /dev/null without them; the other streams on
// /dev/null) and waits at most timeoutMs for its end; a child still running
// then is killed. 0 with the exit status (-1 after a signal) or an errno.
// Input is how secrets reach a tool: its arguments are readable by every
// local user.
int Env_ProcessRun(const char* program, const std::vector<std::string>& args,
                   const std::string* pInput, uint32_t timeoutMs, int* pExitStatus);

#endif
