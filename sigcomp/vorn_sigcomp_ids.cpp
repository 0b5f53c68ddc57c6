// The walk over the runs always ends: a run that cannot grow upwards hands
// out the free id just below the lowest run instead.
#include "vorn_sigcomp_ids.h"

#include <iterator>

namespace vorn {

uint32_t Random::next(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t value = 37u * older_ + 29u * newer_;
  older_ = newer_;
  newer_ = value;
  return value % n;
}

IdAllocator::IdAllocator(Random& random) : random_(random) { runs_[kMinimum] = kMinimum - 1; }

// Grows the run by the id after it, merging with the next run when they meet.
uint32_t IdAllocator::extend(std::map<uint32_t, uint32_t>::iterator run) {
  const uint32_t id = ++run->second;
  auto next = std::next(run);
  if (next != runs_.end() && next->first == id + 1) {
    run->second = next->second;
    runs_.erase(next);
  }
  return id;
}

uint32_t IdAllocator::allocate() {
  const uint32_t count = static_cast<uint32_t>(runs_.size());
  auto run = runs_.begin();
  for (uint32_t steps = 0, r = random_.next(count); steps < r && std::next(run) != runs_.end();
       r = random_.next(count)) {
    ++run;
    ++steps;
  }
  if (std::next(run) != runs_.end() || run->second < kMaximum) return extend(run);
  auto lowest = runs_.begin();
  if (lowest->first > kMinimum) {
    // Ids below the lowest run are free: take the one just below it.
    const uint32_t id = lowest->first - 1;
    const uint32_t last = lowest->second;
    runs_.erase(lowest);
    runs_[id] = last;
    return id;
  }
  if (std::next(lowest) == runs_.end()) return 0;  // one run from minimum to maximum
  return extend(lowest);
}

void IdAllocator::release(uint32_t id) {
  if (id < kMinimum || id > kMaximum) return;
  auto run = runs_.upper_bound(id);
  if (run == runs_.begin()) return;
  --run;
  if (id > run->second) return;  // not in use
  if (id == run->second) {
    if (run->first == id) {
      runs_.erase(run);
      if (runs_.empty()) runs_[kMinimum] = kMinimum - 1;
    } else {
      --run->second;
    }
    return;
  }
  runs_[id + 1] = run->second;
  if (run->first == id) {
    runs_.erase(run);
  } else {
    run->second = id - 1;
  }
}

}  // namespace vorn
