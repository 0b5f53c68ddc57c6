/*
 * Keeps the entries in an array-backed binary heap whose front is the soonest due. Each entry
 * stores its own index, so Remove needs no search: it moves the last entry into the gap and sifts
 * it into place, as Push does with a newly appended one. Nothing here locks or frees, so callers
 * serialise access and keep ownership of the entries.
 */
#include "qor_timer_pending.h"

#include <new>

bool Qor_TimerPending::Before(const Qor_TimerEntry* a, const Qor_TimerEntry* b) const {
  return a->dueNs != b->dueNs ? a->dueNs < b->dueNs : a->sequence < b->sequence;
}

void Qor_TimerPending::Place(Qor_TimerEntry* pEntry, size_t index) {
  m_heap[index] = pEntry;
  pEntry->heapIndex = static_cast<T_Qor_UInt32>(index);
}

void Qor_TimerPending::SiftUp(size_t index) {
  Qor_TimerEntry* e = m_heap[index];
  while (index > 0) {
    size_t parent = (index - 1) / 2;
    if (!Before(e, m_heap[parent])) break;
    Place(m_heap[parent], index);
    index = parent;
  }
  Place(e, index);
}

void Qor_TimerPending::SiftDown(size_t index) {
  Qor_TimerEntry* e = m_heap[index];
  for (;;) {
    size_t child = 2 * index + 1;
    if (child >= m_heap.size()) break;
    if (child + 1 < m_heap.size() && Before(m_heap[child + 1], m_heap[child])) ++child;
    if (!Before(m_heap[child], e)) break;
    Place(m_heap[child], index);
    index = child;
  }
  Place(e, index);
}

bool Qor_TimerPending::Push(Qor_TimerEntry* pEntry) {
  try {
    m_heap.push_back(pEntry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pEntry->sequence = m_nextSequence++;
  SiftUp(m_heap.size() - 1);
  return true;
}

void Qor_TimerPending::Remove(Qor_TimerEntry* pEntry) {
  size_t index = pEntry->heapIndex;
  pEntry->heapIndex = kQorTimerNotPending;
  Qor_TimerEntry* last = m_heap.back();
  m_heap.pop_back();
  if (last == pEntry) return;
  Place(last, index);
  // The moved entry may come from another subtree and be due sooner than the gap's parent, so both
  // directions are tried; SiftDown starts from wherever SiftUp left it.
  SiftUp(index);
  SiftDown(last->heapIndex);
}

Qor_TimerEntry* Qor_TimerPending::Earliest() const {
  return m_heap.empty() ? nullptr : m_heap.front();
}

Qor_TimerEntry* Qor_TimerPending::PopLast() {
  if (m_heap.empty()) return nullptr;
  Qor_TimerEntry* e = m_heap.back();
  m_heap.pop_back();
  e->heapIndex = kQorTimerNotPending;
  return e;
}
