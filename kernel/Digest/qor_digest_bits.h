// Word operations shared by the two digests (private to this component).
#ifndef QOR_DIGEST_BITS_H
#define QOR_DIGEST_BITS_H

#include "qor_types.h"

// n in 1..31.
inline T_Qor_UInt32 Qor_DigestRotateLeft(T_Qor_UInt32 x, unsigned n) {
  return (x << n) | (x >> (32 - n));
}

#endif
