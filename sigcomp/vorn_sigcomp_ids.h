// Compartment ids (private): a small pseudo-random source and the
// allocator that hands out ids 1..10000 and takes them back.
#ifndef VORN_SIGCOMP_IDS_H
#define VORN_SIGCOMP_IDS_H

#include <cstdint>
#include <map>

namespace vorn {

// Two-word lagged generator; deterministic from its fixed seed.
class Random {
 public:
  uint32_t next(uint32_t n);  // 0 when n is 0, else a value below n

 private:
  uint32_t older_ = 11, newer_ = 7;
};

// Keeps maximal runs of used ids; a new id extends a run picked at random,
// so the first ids come out as 1, 2, 3 ...
class IdAllocator {
 public:
  static constexpr uint32_t kMinimum = 1, kMaximum = 10000;
  explicit IdAllocator(Random& random);
  uint32_t allocate();  // 0 when every id is in use
  void release(uint32_t id);

 private:
  uint32_t extend(std::map<uint32_t, uint32_t>::iterator run);
  Random& random_;
  std::map<uint32_t, uint32_t> runs_;  // first id -> last id
};

}  // namespace vorn

#endif
