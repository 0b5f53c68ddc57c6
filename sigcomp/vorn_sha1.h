// SHA-1 as signalling compression uses it (private): digests of whole byte
// vectors, an incremental form that the virtual machine feeds byte by byte,
// and the identifier by which a state is named.
#ifndef VORN_SHA1_H
#define VORN_SHA1_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qor_digest.h"

namespace vorn {

using Bytes = std::vector<uint8_t>;

// Collects bytes into 64-byte blocks and drives the block step per block;
// the caller never sees a partial block.
class Sha1Stream {
 public:
  Sha1Stream();
  void add(uint8_t byte);
  void add(const uint8_t* bytes, size_t count);
  Bytes finish();  // pads, answers the 20-byte digest; the stream is spent

 private:
  uint32_t chaining_[5];
  uint8_t block_[QOR_DIGEST_BLOCK_SIZE];
  size_t filled_ = 0;
  uint64_t length_ = 0;  // bytes hashed so far
};

Bytes vorn_sha1_digest(const uint8_t* bytes, size_t count);
inline Bytes vorn_sha1_digest(const Bytes& bytes) {
  return vorn_sha1_digest(bytes.data(), bytes.size());
}

// The identifier of a state: the digest over its length, address,
// instruction and minimum access length (two bytes each, high first) and
// its value.
Bytes vorn_state_identifier(uint16_t address, uint16_t instruction, uint16_t minimum_access_length,
                            const Bytes& value);

}  // namespace vorn

#endif
