// Matches are found through chains of earlier positions that share the
// next three bytes, newest first, so the first longest one met is the
// nearest. Every chain entry is tried: the result is the one an exhaustive
// scan of the window gives.
#include "vorn_sigcomp_lz.h"

#include "vorn_sigcomp_algorithm.h"

namespace vorn {

namespace {
// Bits are packed, repeats are searched and a copy of a circular buffer is kept in step here.
// enter links positions into hash chains, which find walks, so positions must be entered in
// ascending order and searched before they are entered themselves. CircularMirror holds its bytes
// oldest first: restore unrolls an acknowledged image, advance takes in new input and buffer_image
// rolls the bytes up again.
constexpr size_t kMinimumMatch = 3;
}

// put(5, 3) on an empty writer starts one byte, sets it to 0xA0 and leaves used_ at 3.
void BitWriter::put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ == 0) out_.push_back(0);
    if (value >> i & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
}

void BitWriter::put_reversed(uint32_t value, int bits) {
  for (int i = 0; i < bits; ++i) put(value >> i & 1, 1);
}

MatchFinder::MatchFinder(const Bytes& work, size_t window, size_t longest, bool may_overlap)
    : work_(work),
      window_(window),
      longest_(longest),
      may_overlap_(may_overlap),
      head_(kHashSize, -1),
      previous_(work.size(), -1) {}

uint32_t MatchFinder::hash(size_t position) const {
  const uint32_t key = work_[position] << 16 | work_[position + 1] << 8 | work_[position + 2];
  return (key * 2654435761u) >> (32 - 15);
}

void MatchFinder::enter(size_t position) {
  // The last two positions have no three bytes to hash, so they never join a chain.
  if (position + kMinimumMatch > work_.size()) return;
  const uint32_t h = hash(position);
  previous_[position] = head_[h];
  head_[h] = static_cast<int32_t>(position);
}

Match MatchFinder::find(size_t position) const {
  Match best;
  const size_t left = work_.size() - position;
  if (left < kMinimumMatch) return best;
  const size_t allowed = std::min(longest_, left);
  const size_t oldest = position > window_ ? position - window_ : 0;
  for (int32_t c = head_[hash(position)]; c >= 0 && static_cast<size_t>(c) >= oldest;
       c = previous_[c]) {
    const size_t candidate = static_cast<size_t>(c);
    // Without overlap a match must end before position: in aaaaaa at position 1, candidate 0 then
    // gives length 1 instead of up to 5.
    const size_t limit = may_overlap_ ? allowed : std::min(allowed, position - candidate);
    size_t length = 0;
    while (length < limit && work_[candidate + length] == work_[position + length]) ++length;
    if (length > best.length) {
      best = {length, position - candidate};
      if (length == allowed) break;
    }
  }
  // Different triples can share a hash, so a chain may yield just one or two equal bytes.
  if (best.length < kMinimumMatch) best = Match();
  return best;
}

// --- the mirror of the peer's circular buffer ----------------------------

void CircularMirror::restore(const StateRecord* acknowledged, uint16_t byte_copy_left) {
  history.clear();
  write_offset = 0;
  if (acknowledged == nullptr) return;
  auto found = positions.find(acknowledged->id);
  // A byte_copy_left below 64 wraps to a huge skip, which the size test below turns into an empty
  // history.
  const size_t skip = byte_copy_left - 64u;
  if (found == positions.end() || acknowledged->image.size() < skip) return;
  write_offset = found->second.write_offset;
  const Bytes buffer(acknowledged->image.begin() + skip, acknowledged->image.end());
  // The oldest byte sits at write_offset: buffer EFCD with offset 2 becomes history CDEF.
  const size_t split = std::min<size_t>(write_offset, buffer.size());
  history.assign(buffer.begin() + split, buffer.end());
  history.insert(history.end(), buffer.begin(), buffer.begin() + split);
}

void CircularMirror::advance(const Bytes& work, size_t input_length, uint16_t window) {
  const size_t keep = std::min<size_t>(work.size(), window);
  history.assign(work.end() - keep, work.end());
  // The window must not be 0. With window 8, offset 6 and 5 new bytes the offset becomes 3.
  write_offset = static_cast<uint16_t>((write_offset + input_length) % window);
}

Bytes CircularMirror::buffer_image() const {
  if (write_offset == 0 || write_offset > history.size()) return history;
  Bytes image(history.end() - write_offset, history.end());
  image.insert(image.end(), history.begin(), history.end() - write_offset);
  return image;
}

}  // namespace vorn
