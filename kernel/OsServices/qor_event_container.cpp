/*
 * Keeps a mutex-guarded vector of listener entries and walks it to deliver an event, putting off
 * removal and destruction while something still uses them. Two counters decide this: notifying
 * covers running dispatches, pendingCount deferred notifications. Both must be zero, with
 * destroyPending set, before the registry is freed. Notify and EndDeferred lower their counter and
 * then leave through UnlockOrFree, as Destroy does, so whichever comes last does the freeing.
 * Vector indexes hold during a dispatch because RemoveEntryAt then marks entries instead of taking
 * them out.
 */
#include "qor_event_container.h"

#include "qor_memory.h"
#include "qor_trace.h"
#include "qor_vector.h"

namespace {

// One registered listener. The entry owns record, which FreeEntry releases with it; user is passed
// back to the dispatch as it was given and is never freed here.
struct Entry {
  T_Qor_UInt16 id;
  void* record;  // the registry's copy of the caller's callback record
  T_Qor_UserData user;
  T_Qor_Bool deleted;  // removed while a notification runs; freed when it ends
};

}  // namespace

// Shared between threads: the functions below take mutex before they work on the counters, the
// queue or the entries. Create needs no lock, as nobody else knows the registry yet.
struct T_Qor_EventContainerRecord {
  // Starts at 1 and skips 0 when it wraps, since a 0 passed to AddListener asks for a new id.
  T_Qor_UInt16 nextId;
  // Notifications running now (nested or on several threads). While any
  // runs, removals only mark entries, so a dispatch in progress never sees
  // freed memory; the last one to finish purges the marked entries.
  T_Qor_UInt32 notifying;
  T_Qor_Mutex mutex;
  // Deferred notifications not yet ended, whether queued or running.
  T_Qor_UInt16 pendingCount;
  // Set by Destroy and never cleared; the registry goes once both counters are zero.
  T_Qor_Bool destroyPending;
  T_Qor_Vector entries;
  T_Qor_EventPending* queued;  // deferred notifications not yet begun (or running)
};

namespace {

typedef T_Qor_EventContainerRecord Container;

constexpr T_Qor_UInt16 kModule = e_Qor_Module_String;
// Function ids for failure reports and traces. AddPending and EndDeferred have none of their own
// and report as fnChangePendingCount.
enum : T_Qor_UInt16 {
  fnCreate = 116,
  fnDestroy = 117,
  fnRemoveEntryAt = 118,
  fnAdd = 119,
  fnRemove = 120,
  fnNotify = 121,
  fnGetCount = 122,
  fnGetListenerAt = 123,
  fnIsDestroyPending = 124,
  fnGetMutex = 125,
  fnGetPendingCount = 126,
  fnChangePendingCount = 127,
  fnRemoveAll = 128
};
constexpr T_Qor_UInt16 kLifecycleMessage = 133;
// FindLive's answer for a failed search; 0 cannot serve, being a valid index.
constexpr T_Qor_UInt32 kNotFound = 0xFFFFFFFFu;

// The status is dropped and item starts as null, so a lookup that stores nothing yields null.
// RemoveEntryAt tests for that; the loops rely on their index staying below the vector's size.
Entry* EntryAt(const Container* c, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(c->entries, index, &item);
  return static_cast<Entry*>(item);
}

// Counts marked entries too; GetCount filters them out for callers.
T_Qor_UInt32 EntryCount(const Container* c) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(c->entries, &count);
  return count;
}

// The record goes first because its pointer lives in the entry. The entry must be out of the
// vector already, or the vector about to go as well, as in FreeContainer.
void FreeEntry(Entry* entry) {
  Qor_Free(&entry->record);
  Qor_Free(&entry);
}

// Skips marked entries, so an id removed during a notification is unknown at once to a second
// removal, although its entry is still in the vector.
T_Qor_UInt32 FindLive(const Container* c, T_Qor_UInt16 id) {
  for (T_Qor_UInt32 i = 0, n = EntryCount(c); i < n; ++i) {
    const Entry* e = EntryAt(c, i);
    if (!e->deleted && e->id == id) return i;
  }
  return kNotFound;
}

bool IdTaken(const Container* c, T_Qor_UInt16 id) {
  for (T_Qor_UInt32 i = 0, n = EntryCount(c); i < n; ++i)
    if (EntryAt(c, i)->id == id) return true;
  return false;
}

// The next id that is neither 0 nor held by any entry, marked ones included,
// so that ids stay unique after the 16-bit counter wraps.
T_Qor_Status TakeNewId(Container* c, T_Qor_UInt16* puiId) {
  // 65535 tries visit each nonzero 16-bit id once, so a full circle without a free one means that
  // none is left.
  for (T_Qor_UInt32 tries = 0; tries < 0xFFFFu; ++tries) {
    T_Qor_UInt16 id = c->nextId++;
    // Handing out 65535 wraps the counter to 0, which is moved on to 1.
    if (c->nextId == 0) c->nextId = 1;
    if (!IdTaken(c, id)) {
      *puiId = id;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_SizeLimitation;
}

// Frees the entry at once, or only marks it while a notification runs.
T_Qor_Status RemoveEntryAt(Container* c, T_Qor_UInt32 index) {
  Entry* entry = EntryAt(c, index);
  if (entry == nullptr) return QOR_FAIL(kModule, fnRemoveEntryAt, e_Qor_Status_OutOfBounds);
  // The entry keeps its slot, so the indexes and record pointers of running dispatches stay valid
  // until PurgeMarked frees it.
  if (c->notifying > 0) {
    entry->deleted = 1;
    return e_Qor_Status_Success;
  }
  // Taken out before it is freed, so a failed removal leaves a valid entry in the vector.
  T_Qor_Status status = Qor_VectorRemoveItemAt(c->entries, index);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRemoveEntryAt, status);
  FreeEntry(entry);
  return e_Qor_Status_Success;
}

// Call with notifying at zero: otherwise RemoveEntryAt would merely mark the entry again and the
// loop would never move on. After a removal i stays, as the next entry moves into the slot: with
// A, marked B and C, removing B at 1 brings C to 1, which is tested next.
void PurgeMarked(Container* c) {
  for (T_Qor_UInt32 i = 0; i < EntryCount(c);) {
    if (EntryAt(c, i)->deleted)
      RemoveEntryAt(c, i);
    else
      ++i;
  }
}

// Copies length bytes of the callback record, so the caller's block need not outlive the call.
// *ppEntry is set only on success, and the caller owns the entry until the vector has accepted it.
T_Qor_Status NewEntry(T_Qor_UInt16 id, const void* pRecord, T_Qor_UInt32 length,
                      T_Qor_UserData user, Entry** ppEntry) {
  Entry* entry = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(Entry), &entry);
  if (Qor_IsFailure(status)) return status;
  status = Qor_Alloc(length, &entry->record);
  if (Qor_IsSuccess(status)) status = Qor_MemCopyRaw(entry->record, pRecord, length);
  if (Qor_IsFailure(status)) {
    FreeEntry(entry);
    return status;
  }
  entry->id = id;
  entry->user = user;
  entry->deleted = 0;
  *ppEntry = entry;
  return e_Qor_Status_Success;
}

// Frees everything the registry owns; called with its mutex held once.
void FreeContainer(Container* c) {
  for (T_Qor_UInt32 i = 0, n = EntryCount(c); i < n; ++i) FreeEntry(EntryAt(c, i));
  Qor_VectorDestroy(&c->entries);
  // Released before it is destroyed; c itself goes last because its handles are read up to then.
  Qor_MutexUnlock(c->mutex);
  Qor_MutexDestroy(&c->mutex);
  Qor_Free(&c);
}

// Must be read under the lock, or two threads could both decide to free the registry.
bool Abandoned(const Container* c) {
  return c->destroyPending && c->pendingCount == 0 && c->notifying == 0;
}

// Can meet the same node twice: CancelQueued unlinks one whose run has begun, and EndDeferred
// unlinks it again when that run ends. By then both links are null and queued does not point to
// it, so nothing changes; that is why the head is compared before it is moved.
void UnlinkQueued(Container* c, T_Qor_EventPending* p) {
  if (p->prev != nullptr)
    p->prev->next = p->next;
  else if (c->queued == p)
    c->queued = p->next;
  if (p->next != nullptr) p->next->prev = p->prev;
  p->next = p->prev = nullptr;
}

// A queued notification waits on a timer that may never run (the timer
// service drops its timers when it stops): each one not yet begun is freed
// here, or the registry and it would keep each other forever.
void CancelQueued(Container* c) {
  for (T_Qor_EventPending* p = c->queued; p != nullptr;) {
    // Read before cancel, which may free p; p is unlinked first for the same reason.
    T_Qor_EventPending* next = p->next;
    UnlinkQueued(c, p);
    // True means that this notification will not reach EndDeferred, so its share of the count is
    // given back here. On false its run ends through EndDeferred, and lowering the count here as
    // well would take it off twice.
    if (p->cancel(p)) --c->pendingCount;
    p = next;
  }
}

// Unlocks, or frees the registry when its destroy is due now.
void UnlockOrFree(Container* c) {
  // Callers must not touch c afterwards. They also lock by hand instead of with Qor_MutexGuard,
  // whose release at the end of the scope would use a mutex that may be gone.
  if (Abandoned(c))
    FreeContainer(c);
  else
    Qor_MutexUnlock(c->mutex);
}

// The address is narrowed to 32 bits: a label for matching a create with its destroy, not a usable
// pointer. The traced line is the one in here, so function tells the callers apart.
void TraceLifecycle(T_Qor_UInt16 function, const Container* c) {
  Qor_TraceMessageValue(e_Qor_Level_Object, kModule, static_cast<T_Qor_UInt16>(__LINE__), function,
                        kLifecycleMessage,
                        static_cast<T_Qor_Int32>(reinterpret_cast<uintptr_t>(c)));
}

// One field for deferred notification, read under the lock: the timer
// worker reads while other threads post or destroy.
template <typename Field>
T_Qor_Status ReadField(Container* c, Field* pOut, Field Container::*field, T_Qor_UInt16 function) {
  if (c == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (pOut == nullptr) return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(c->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, function, guard.Status());
  *pOut = c->*field;
  return e_Qor_Status_Success;
}

}  // namespace

// The caller's handle stays null until the registry is complete, so a failure never leaves a
// half-built one behind.
T_Qor_Status Qor_EventContainerCreate(T_Qor_EventContainer* phContainer) {
  if (phContainer == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phContainer = nullptr;
  Container* c = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(Container), &c);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  Qor_MemSet(c, 0, sizeof(Container));
  status = Qor_VectorCreate(&c->entries);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&c->mutex);
  if (Qor_IsFailure(status)) {
    Qor_VectorDestroy(&c->entries);
    Qor_Free(&c);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  c->nextId = 1;
  TraceLifecycle(fnCreate, c);
  *phContainer = c;
  return e_Qor_Status_Success;
}

// Takes the handle away from the caller and frees the registry now or leaves it to the last user.
// A null handle succeeds, so a second call on the same variable does nothing.
T_Qor_Status Qor_EventContainerDestroy(T_Qor_EventContainer* phContainer) {
  if (phContainer == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  Container* c = *phContainer;
  if (c == nullptr) return e_Qor_Status_Success;
  TraceLifecycle(fnDestroy, c);
  T_Qor_Status status = Qor_MutexLock(c->mutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDestroy, status);
  c->destroyPending = 1;
  *phContainer = nullptr;
  // Has to precede the check in UnlockOrFree: with two notifications queued and nothing running,
  // cancelling both takes pendingCount from 2 to 0 and the registry is freed at once.
  CancelQueued(c);
  UnlockOrFree(c);
  return e_Qor_Status_Success;
}

// A replacement keeps its id but is a new entry added to the vector, so it loses the old one's
// place in the calling order. A nonzero id without a live entry is refused.
T_Qor_Status Qor_EventContainerAddListener(T_Qor_EventContainer hContainer, const void* pRecord,
                                           T_Qor_UInt32 recordLength, T_Qor_UserData user,
                                           T_Qor_UInt16* puiId) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnAdd, e_Qor_Status_InvalidHandle);
  if (pRecord == nullptr || puiId == nullptr)
    return QOR_FAIL(kModule, fnAdd, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnAdd, guard.Status());
  T_Qor_Status status;
  if (*puiId == 0) {
    status = TakeNewId(hContainer, puiId);
  } else {
    // During a notification the old entry is only marked, so two entries may hold this id for a
    // while, one of them live.
    T_Qor_UInt32 index = FindLive(hContainer, *puiId);
    status = index == kNotFound ? T_Qor_Status{e_Qor_Status_IllegalArgument}
                                : RemoveEntryAt(hContainer, index);
  }
  Entry* entry = nullptr;
  if (Qor_IsSuccess(status)) status = NewEntry(*puiId, pRecord, recordLength, user, &entry);
  if (Qor_IsSuccess(status)) {
    status = Qor_VectorAddItem(hContainer->entries, entry);
    // The vector did not take the entry, so it is still owned here.
    if (Qor_IsFailure(status)) FreeEntry(entry);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAdd, status);
  return e_Qor_Status_Success;
}

// Does not wait for a callback already under way: one copied out by Notify on another thread can
// still run after this returns, so what user points to may still be needed.
T_Qor_Status Qor_EventContainerRemoveListener(T_Qor_EventContainer hContainer, T_Qor_UInt16 id) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnRemove, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnRemove, guard.Status());
  T_Qor_UInt32 index = FindLive(hContainer, id);
  if (index == kNotFound) return QOR_FAIL(kModule, fnRemove, e_Qor_Status_IllegalArgument);
  T_Qor_Status status = RemoveEntryAt(hContainer, index);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRemove, status);
  return e_Qor_Status_Success;
}

// The dispatch runs on the calling thread and may call Notify again. The counter then goes to 2,
// and marked entries wait for the outer call to end.
T_Qor_Status Qor_EventContainerNotify(T_Qor_EventContainer hContainer, T_Qor_EventDispatch dispatch,
                                      void* pArgument) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnNotify, e_Qor_Status_InvalidHandle);
  if (dispatch == nullptr) return QOR_FAIL(kModule, fnNotify, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_MutexLock(hContainer->mutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnNotify, status);
  // Raised before the lock is first released, so that from here on removals only mark and a
  // destroy leaves the registry alive for this call.
  ++hContainer->notifying;
  // Listeners added from here on are not called by this notification.
  const T_Qor_UInt32 count = EntryCount(hContainer);
  Qor_MutexUnlock(hContainer->mutex);
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(status); ++i) {
    status = Qor_MutexLock(hContainer->mutex);
    if (Qor_IsFailure(status)) break;
    // Index i still names the same listener, because nothing leaves the vector while notifying is
    // above zero. The copied record pointer stays valid for the same reason.
    Entry snapshot = *EntryAt(hContainer, i);
    Qor_MutexUnlock(hContainer->mutex);
    // The lock is not held here: the listener may add or remove listeners.
    if (!snapshot.deleted) dispatch(pArgument, snapshot.record, snapshot.user);
  }
  T_Qor_Status endStatus = Qor_MutexLock(hContainer->mutex);
  if (Qor_IsFailure(endStatus)) return QOR_FAIL(kModule, fnNotify, endStatus);
  // With two notifications under way, the first to finish lowers the count from 2 to 1 and leaves
  // the marks alone.
  if (--hContainer->notifying == 0) PurgeMarked(hContainer);
  UnlockOrFree(hContainer);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnNotify, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventContainerGetCount(T_Qor_EventContainer hContainer, T_Qor_UInt32* puiCount) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnGetCount, e_Qor_Status_InvalidHandle);
  if (puiCount == nullptr) return QOR_FAIL(kModule, fnGetCount, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnGetCount, guard.Status());
  T_Qor_UInt32 live = 0;
  for (T_Qor_UInt32 i = 0, n = EntryCount(hContainer); i < n; ++i)
    live += EntryAt(hContainer, i)->deleted ? 0 : 1;
  *puiCount = live;
  return e_Qor_Status_Success;
}

// *ppRecord points to the registry's own block, not to a copy: the caller must not free it, and it
// goes when the listener is removed or replaced.
T_Qor_Status Qor_EventContainerGetListenerAt(T_Qor_EventContainer hContainer, T_Qor_UInt32 position,
                                             T_Qor_UInt16* puiId, void** ppRecord,
                                             T_Qor_UserData* pUser) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnGetListenerAt, e_Qor_Status_InvalidHandle);
  if (puiId == nullptr || ppRecord == nullptr || pUser == nullptr)
    return QOR_FAIL(kModule, fnGetListenerAt, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnGetListenerAt, guard.Status());
  for (T_Qor_UInt32 i = 0, n = EntryCount(hContainer); i < n; ++i) {
    const Entry* e = EntryAt(hContainer, i);
    if (e->deleted) continue;
    // Counts down over live entries: with A, marked B and C, position 1 drops to 0 at A, B is
    // skipped and C matches.
    if (position-- == 0) {
      *puiId = e->id;
      *ppRecord = e->record;
      *pUser = e->user;
      return e_Qor_Status_Success;
    }
  }
  return QOR_FAIL(kModule, fnGetListenerAt, e_Qor_Status_OutOfBounds);
}

T_Qor_Status Qor_EventContainerRemoveAllListeners(T_Qor_EventContainer hContainer) {
  if (hContainer == nullptr) return QOR_CATCH(kModule, fnRemoveAll, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnRemoveAll, guard.Status());
  // The count is read again on each turn because it shrinks as entries are freed.
  for (T_Qor_UInt32 i = 0; i < EntryCount(hContainer);) {
    bool live = !EntryAt(hContainer, i)->deleted;
    T_Qor_Status status = live ? RemoveEntryAt(hContainer, i) : T_Qor_Status{e_Qor_Status_Success};
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRemoveAll, status);
    // A freed entry's slot is taken by the next one; a marked one stays.
    if (!live || hContainer->notifying > 0) ++i;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventContainerIsDestroyPending(T_Qor_EventContainer hContainer,
                                                T_Qor_Bool* pbPending) {
  return ReadField(hContainer, pbPending, &Container::destroyPending, fnIsDestroyPending);
}

// The mutex still belongs to the registry, and FreeContainer destroys it.
T_Qor_Status Qor_EventContainerGetMutex(T_Qor_EventContainer hContainer, T_Qor_Mutex* phMutex) {
  return ReadField(hContainer, phMutex, &Container::mutex, fnGetMutex);
}

T_Qor_Status Qor_EventContainerGetPendingCount(T_Qor_EventContainer hContainer,
                                               T_Qor_UInt16* puiCount) {
  return ReadField(hContainer, puiCount, &Container::pendingCount, fnGetPendingCount);
}

// Takes the (recursive) lock itself, so that raising on a posting thread and
// lowering on the timer worker never interleave.
T_Qor_Status Qor_EventContainerChangePendingCount(T_Qor_EventContainer hContainer,
                                                  T_Qor_Bool bRaise) {
  if (hContainer == nullptr)
    return QOR_CATCH(kModule, fnChangePendingCount, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hContainer->mutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnChangePendingCount, guard.Status());
  // The 16-bit counter must not wrap: going from 0xFFFF to 0 would let Abandoned free a registry
  // in use, and from 0 to 0xFFFF would keep one that nobody uses.
  if (bRaise ? hContainer->pendingCount == 0xFFFFu : hContainer->pendingCount == 0)
    return QOR_FAIL(kModule, fnChangePendingCount, e_Qor_Status_OutOfBounds);
  if (bRaise)
    ++hContainer->pendingCount;
  else
    --hContainer->pendingCount;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventContainerAddPending(T_Qor_EventContainer hContainer,
                                          T_Qor_EventPending* pPending) {
  if (pPending == nullptr) return QOR_FAIL(kModule, fnChangePendingCount, e_Qor_Status_NullPointer);
  // Comes first because it checks the handle and can refuse at the counter's limit; a refused
  // notification is never linked.
  T_Qor_Status status = Qor_EventContainerChangePendingCount(hContainer, 1);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hContainer->mutex);
  // Inserted at the head, so CancelQueued meets the newest first.
  pPending->prev = nullptr;
  pPending->next = hContainer->queued;
  if (pPending->next != nullptr) pPending->next->prev = pPending;
  hContainer->queued = pPending;
  return e_Qor_Status_Success;
}

// Lowers the count itself so that unlinking, lowering and the decision to free happen under one
// hold of the lock.
T_Qor_Status Qor_EventContainerEndDeferred(T_Qor_EventContainer hContainer,
                                           T_Qor_EventPending* pPending) {
  if (hContainer == nullptr)
    return QOR_CATCH(kModule, fnChangePendingCount, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_MutexLock(hContainer->mutex);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnChangePendingCount, status);
  if (pPending != nullptr) UnlinkQueued(hContainer, pPending);
  if (hContainer->pendingCount > 0) --hContainer->pendingCount;
  UnlockOrFree(hContainer);
  return e_Qor_Status_Success;
}
