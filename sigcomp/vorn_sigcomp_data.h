// Constant data taken from the standards as they stand (private): the SIP/SDP
// static dictionary, the FCS-16 lookup table, the NACK reason names and the
// compressors' bytecodes.
// Generated at build time from the files in data/.
#ifndef VORN_SIGCOMP_DATA_H
#define VORN_SIGCOMP_DATA_H

#include <cstddef>
#include <cstdint>

extern const uint8_t vorn_sigcomp_dictionary[];
extern const size_t vorn_sigcomp_dictionary_size;
extern const uint16_t vorn_fcs16_table[256];          // reflected polynomial 0x8408
extern const char* const vorn_nack_reason_names[26];  // index = reason code; [0] is ""

// The bytecodes that the compressors upload for the peer to decode with.
enum vorn_bytecode_kind {
  kLzssStateless,
  kLzssStateful,
  kColdStartLzss,
  kDeflateStateless,
  kDeflateStateful,
  kLzwStateless,
  kLzwStateful,
};
struct vorn_bytecode {
  const uint8_t* bytes;
  size_t size;
};
extern const vorn_bytecode vorn_bytecodes[7];

#endif
