// Unguessable bytes from the operating system's random source, for the
// identifiers a third party must not predict (tags, branches, Call-IDs,
// nonces). Qor_GenerateRandomNumber is not for these: it is seeded from the clock.
#ifndef QOR_RANDOM_H
#define QOR_RANDOM_H

#include "qor_types.h"

T_Qor_Status Qor_RandomFill(void* pBuffer, T_Qor_UInt32 length);  // 11 when the source fails

#endif
