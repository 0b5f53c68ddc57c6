// Private to the timer manager: its entry record and the set of entries not
// yet due, a binary heap ordered by due time and then by scheduling order,
// so that a burst of thousands of timers still schedules and cancels in
// logarithmic time.
#ifndef QOR_TIMER_PENDING_H
#define QOR_TIMER_PENDING_H

#include <vector>

#include "qor_timer_manager.h"
#include "qor_types.h"

constexpr T_Qor_UInt32 kQorTimerNotPending = 0xFFFFFFFFu;

struct Qor_TimerEntry {
  Qor_TimerEntry* next;   // in the due queue only
  T_Qor_UInt64 dueNs;     // absolute, on the monotonic clock
  T_Qor_UInt64 sequence;  // scheduling order, for equal due times
  Qor_TimerEntryCallback callback;
  void* user;
  Qor_TimerEntry** slot;   // where the owner keeps this entry, cleared with it
  T_Qor_UInt32 heapIndex;  // position among the pending, or kQorTimerNotPending
  T_Qor_Bool cancelled;
};

class Qor_TimerPending {
 public:
  bool Push(Qor_TimerEntry* pEntry);    // false when memory is short
  void Remove(Qor_TimerEntry* pEntry);  // the entry must be pending
  Qor_TimerEntry* Earliest() const;     // null when none is pending
  Qor_TimerEntry* PopLast();            // any pending entry, for dropping all

 private:
  bool Before(const Qor_TimerEntry* a, const Qor_TimerEntry* b) const;
  void Place(Qor_TimerEntry* pEntry, size_t index);
  void SiftUp(size_t index);
  void SiftDown(size_t index);

  std::vector<Qor_TimerEntry*> m_heap;
  T_Qor_UInt64 m_nextSequence = 0;
};

#endif
