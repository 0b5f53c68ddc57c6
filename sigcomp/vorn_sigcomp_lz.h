// Pieces the LZ coders share (private): a bit writer that packs most
// significant bit first, and the search for the longest, nearest match.
#ifndef VORN_SIGCOMP_LZ_H
#define VORN_SIGCOMP_LZ_H

#include <vector>

#include "vorn_sigcomp_format.h"

namespace vorn {

class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  // The low `bits` bits of value, most significant first.
  void put(uint32_t value, int bits);
  // The low `bits` bits of value, least significant first.
  void put_reversed(uint32_t value, int bits);
  // Bits used in the last byte (0 when it is full or none was started).
  int bits_in_last_byte() const { return used_; }
  Bytes& out() { return out_; }

 private:
  Bytes& out_;
  int used_ = 0;
};

struct Match {
  size_t length = 0;
  size_t distance = 0;
};

// Finds, for each position of a work string, the longest match that starts
// at most `window` bytes back; among equally long ones the nearest. Every
// position before the searched one must have been passed to `enter`.
class MatchFinder {
 public:
  MatchFinder(const Bytes& work, size_t window, size_t longest, bool may_overlap);
  void enter(size_t position);
  Match find(size_t position) const;

 private:
  static constexpr size_t kHashSize = 1 << 15;
  uint32_t hash(size_t position) const;

  const Bytes& work_;
  const size_t window_, longest_;
  const bool may_overlap_;
  std::vector<int32_t> head_, previous_;
};

}  // namespace vorn

#endif
