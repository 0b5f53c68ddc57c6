// The padding and length rule of SHA-1 over the block step of the digest
// component, and the state identifier built on it.
#include "vorn_sha1.h"

#include <cstring>

namespace vorn {

namespace {

constexpr uint32_t kInitialChaining[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                          0xC3D2E1F0};
constexpr size_t kLengthOffset = 56;  // the bit count takes the last 8 bytes of a block

}  // namespace

Sha1Stream::Sha1Stream() { memcpy(chaining_, kInitialChaining, sizeof chaining_); }

// A full block is hashed at once, so filled_ stays below 64 between calls and finish() has room
// for its marker byte.
void Sha1Stream::add(uint8_t byte) {
  block_[filled_++] = byte;
  ++length_;
  if (filled_ == QOR_DIGEST_BLOCK_SIZE) {
    Qor_Sha1Block(chaining_, block_);
    filled_ = 0;
  }
}

void Sha1Stream::add(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) add(bytes[i]);
}

Bytes Sha1Stream::finish() {
  // Taken from length_, which the padding below does not advance, so only message bytes count.
  const uint64_t bits = length_ * 8;
  block_[filled_++] = 0x80;
  // With 55 message bytes the marker makes filled_ 56 and the count still fits; with 56 it makes
  // 57, so this block is zero-filled and hashed and the count goes into another.
  if (filled_ > kLengthOffset) {
    memset(block_ + filled_, 0, QOR_DIGEST_BLOCK_SIZE - filled_);
    Qor_Sha1Block(chaining_, block_);
    filled_ = 0;
  }
  memset(block_ + filled_, 0, kLengthOffset - filled_);
  for (int i = 0; i < 8; ++i)
    block_[kLengthOffset + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Qor_Sha1Block(chaining_, block_);
  // Each chaining word goes out high byte first: digest[5] is chaining_[1] >> 16.
  Bytes digest(20);
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<uint8_t>(chaining_[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

Bytes vorn_sha1_digest(const uint8_t* bytes, size_t count) {
  Sha1Stream stream;
  stream.add(bytes, count);
  return stream.finish();
}

Bytes vorn_state_identifier(uint16_t address, uint16_t instruction, uint16_t minimum_access_length,
                            const Bytes& value) {
  const uint16_t length = static_cast<uint16_t>(value.size());
  // The order is part of the identifier: these eight bytes precede the value, address 64 going in
  // as 00 40.
  const uint16_t fields[4] = {length, address, instruction, minimum_access_length};
  Sha1Stream stream;
  for (uint16_t field : fields) {
    stream.add(static_cast<uint8_t>(field >> 8));
    stream.add(static_cast<uint8_t>(field));
  }
  stream.add(value.data(), value.size());
  return stream.finish();
}

}  // namespace vorn
