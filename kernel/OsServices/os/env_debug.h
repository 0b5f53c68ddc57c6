// The debugger output: text lines on stderr.
#ifndef ENV_DEBUG_H
#define ENV_DEBUG_H

#include <cstddef>

void Env_DebugOutput(const char* text, size_t length);  // written as one piece

#endif
