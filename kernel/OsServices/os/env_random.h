// The kernel's random source, for identifiers a third party must not guess.
#ifndef ENV_RANDOM_H
#define ENV_RANDOM_H

#include <cstddef>

bool Env_RandomFill(void* pBuffer, size_t length);  // false when the source fails

#endif
