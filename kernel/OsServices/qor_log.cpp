// The process-wide log object: level test, one lock that serialises the
// writers, and up to three sinks that receive every record unchanged.
#include "qor_log.h"

#include <atomic>

#include "env_sync.h"
#include "qor_datetime.h"
#include "qor_file.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_string.h"

// Passes finished trace records to the attached sinks and keeps the one log the process reports
// to. Qor_LogOpen fills the global slot, empties the log, sets its level and attaches a file sink;
// Qor_LogClose takes it all down again. Reports reach the log through Qor_LogUse, which answers
// whether a level is wanted, and Qor_LogWrite then offers the bytes to the sinks. Two locks and
// g_state guard this path: the slot lock comes before the log's own lock, and the state drops
// records that a sink causes while it is being written to.
struct T_Qor_LogRecord {
  T_Qor_Int8 level;
  T_Qor_LogSink sinks[e_Qor_LogMaxSinks];
  T_Qor_UInt32 sinkCount;
  T_Qor_PlainMutex lock;
  T_Qor_Datetime datetime;
};

// Flush and release may be null, but without a write function Qor_LogSinkWrite fails. The
// callbacks share the context, which goes to release when the sink is destroyed.
struct T_Qor_LogSinkRecord {
  T_Qor_LogSinkWriteFn write;
  T_Qor_LogSinkFlushFn flush;
  void* context;
  T_Qor_LogSinkReleaseFn release;
};

namespace {

constexpr T_Qor_UInt16 kLogModule = e_Qor_Module_Log;
constexpr T_Qor_UInt16 kSinkModule = e_Qor_Module_LogSink;
enum : T_Qor_UInt16 {
  fnCreate = 0,
  fnReset = 2,
  fnAddSink = 4,
  fnSetLevel = 6,
  fnWrite = 7,
  fnRemoveSink = 8,
  fnCreateSink = 30,
  fnSinkWrite = 32,
  fnCreateFileSink = 35,
  fnFileSinkRelease = 36,
  fnFileSinkWrite = 37,
  fnFileSinkFlush = 38,
};

// Levels run from 0 to 6, and a higher setting lets more through: at the open level of 4,
// Qor_LogUse::Wants accepts 0 to 4 and turns down 5 and 6.
constexpr T_Qor_Int8 kHighestLevel = 6;
constexpr T_Qor_Int8 kOpenLevel = 4;
constexpr T_Qor_UInt8 kVersionKind = 32;
constexpr char kVersionText[] = "IMS_WIN32.0.6.3.9";
constexpr char kTraceFileName[] = "imslogs.ilg";

// Ready and Writing alternate around each record. Closing covers the teardown and None follows it.
// Failed is set when the log's lock cannot be taken or released; creating a log replaces it with
// Ready.
enum class LogState { None, Closing, Ready, Writing, Failed };

// Atomic because Qor_LogWrite tests for Closing before it holds a lock.
std::atomic<LogState> g_state{LogState::None};
T_Qor_Log g_slot = nullptr;

// The slot lock lives for the whole process: a lock discarded with the log
// could be freed under a thread that is just about to take it.
Env_StaticMutex g_slotLock;

T_Qor_PlainMutex SlotLock() { return g_slotLock.Get(); }

// Remembers whether the lock was obtained, so the destructor releases only what was taken. A
// failure shows only in Status.
class PlainLock {
 public:
  explicit PlainLock(T_Qor_PlainMutex lock) : m_lock(lock), m_status(Qor_PlainMutexLock(lock)) {}
  ~PlainLock() {
    if (Qor_IsSuccess(m_status)) Qor_PlainMutexUnlock(m_lock);
  }
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_PlainMutex m_lock;
  T_Qor_Status m_status;
};

// The log's lock, always taken inside the slot lock: reports hold the slot
// lock while they write, and a failure reported under the log's lock takes
// the slot lock again, so one order everywhere keeps them from deadlocking.
class LogLock {
 public:
  explicit LogLock(T_Qor_Log hLog) : m_slot(SlotLock()), m_log(hLog->lock) {}
  T_Qor_Status Status() const {
    return Qor_IsFailure(m_slot.Status()) ? m_slot.Status() : m_log.Status();
  }

 private:
  // The order of these two members is the lock order: they are built top down and destroyed in
  // reverse, so the slot lock is taken first and released last.
  PlainLock m_slot;
  PlainLock m_log;
};

// Byte 1 is the level except in a version record, where it is the length of the text; the test of
// byte 0 keeps the two apart. The length test comes first so that a shorter record is not read
// past its end.
bool IsLevelZeroRecord(T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  return length >= 2 && record[0] != kVersionKind && record[1] == 0;
}

// The caller holds the log's lock and passes an index below sinkCount. Removing index 0 of A, B, C
// destroys A, moves B to 0 and C to 1, and clears slot 2 so that no sink is listed twice.
void RemoveSinkAt(T_Qor_Log hLog, T_Qor_UInt32 index) {
  Qor_LogDestroySink(&hLog->sinks[index]);
  for (T_Qor_UInt32 i = index + 1; i < hLog->sinkCount; ++i) hLog->sinks[i - 1] = hLog->sinks[i];
  hLog->sinkCount--;
  hLog->sinks[hLog->sinkCount] = nullptr;
}

void DestroyAllSinks(T_Qor_Log hLog) {
  while (hLog->sinkCount > 0) RemoveSinkAt(hLog, hLog->sinkCount - 1);
}

// Hands the record to each sink, last attached first; a sink that fails is
// dropped so that it never stops the others. A level-0 record is flushed at
// once: it is what one needs to read after a crash.
void WriteToSinks(T_Qor_Log hLog, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  // Counting down keeps the loop right when a sink is removed. With A, B, C and a failing B, C is
  // written first, B is dropped and C moves to index 1, then A follows at index 0; none is skipped
  // or written twice.
  for (T_Qor_UInt32 i = hLog->sinkCount; i-- > 0;) {
    if (Qor_StatusCode(Qor_LogSinkWrite(hLog->sinks[i], length, record)) != e_Qor_Status_Success) {
      RemoveSinkAt(hLog, i);
    }
  }
  if (!IsLevelZeroRecord(length, record)) return;
  for (T_Qor_UInt32 i = 0; i < hLog->sinkCount; ++i) Qor_LogSinkFlush(hLog->sinks[i]);
}

T_Qor_Status WriteVersionRecord(T_Qor_Log hLog) {
  // The text has 17 characters without its terminator, so the record is 19 bytes: 32, 17, then the
  // text.
  T_Qor_UInt8 record[2 + sizeof kVersionText - 1] = {kVersionKind, sizeof kVersionText - 1};
  Qor_MemCopyRaw(record + 2, kVersionText, sizeof kVersionText - 1);
  return Qor_LogWrite(hLog, sizeof record, record);
}

// A log whose lock fails writes nothing more; the report of it finds no
// usable log either, so it reaches only a log that a later open creates.
T_Qor_Status LockFailed(T_Qor_Status status) {
  g_state = LogState::Failed;
  return QOR_FAIL(kLogModule, fnWrite, status);
}

// Also takes a half-built log: Qor_LogCreate zeroes the record first, so members not made yet are
// null and skipped.
void FreeLog(T_Qor_Log* phLog) {
  if ((*phLog)->datetime != nullptr) Qor_DatetimeDestroy(&(*phLog)->datetime);
  if ((*phLog)->lock != nullptr) Qor_PlainMutexClose((*phLog)->lock);
  Qor_Free(phLog);
}

}  // namespace

// Gives out the address of the slot rather than the log, so Qor_LogCreate can fill it in place.
// The caller's pointer must be null on entry; another claim with a fresh pointer gets the same
// slot.
T_Qor_Status Qor_LogClaimGlobalSlot(T_Qor_Log** pppSlot) {
  if (pppSlot == nullptr || *pppSlot != nullptr) return e_Qor_Status_UnknownFailure;
  *pppSlot = &g_slot;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogCreate(T_Qor_Log* phLog) {
  if (phLog == nullptr) return QOR_FAIL(kLogModule, fnCreate, e_Qor_Status_NullPointer);
  *phLog = nullptr;
  T_Qor_Log hLog = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_LogRecord), &hLog);
  if (Qor_IsFailure(status)) return QOR_FAIL(kLogModule, fnCreate, status);
  *hLog = T_Qor_LogRecord{};
  status = Qor_PlainMutexCreate(&hLog->lock);
  if (Qor_IsFailure(status) || SlotLock() == nullptr) {
    FreeLog(&hLog);
    return QOR_FAIL(kLogModule, fnCreate, e_Qor_Status_UnknownFailure);
  }
  PlainLock slot(SlotLock());  // the handle may be the slot that reports read
  *phLog = hLog;
  g_state = LogState::Ready;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogGetInstance(T_Qor_Log* phLog) {
  if (phLog == nullptr) return e_Qor_Status_Success;
  PlainLock slot(SlotLock());
  LogState state = g_state;
  bool usable = Qor_IsSuccess(slot.Status()) &&
                (state == LogState::Ready || state == LogState::Writing) && g_slot != nullptr;
  *phLog = usable ? g_slot : nullptr;
  return usable ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

T_Qor_Status Qor_LogAddSink(T_Qor_Log hLog, T_Qor_LogSink hSink) {
  if (hLog == nullptr || hSink == nullptr) {
    return QOR_CATCH(kLogModule, fnAddSink, e_Qor_Status_InvalidHandle);
  }
  {
    LogLock lock(hLog);
    if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kLogModule, fnAddSink, lock.Status());
    if (hLog->sinkCount == e_Qor_LogMaxSinks) {
      return QOR_FAIL(kLogModule, fnAddSink, e_Qor_Status_OutOfBounds);
    }
    hLog->sinks[hLog->sinkCount++] = hSink;
  }
  // Written after the block above has released the locks, since Qor_LogWrite takes them itself.
  // The record goes to all attached sinks, so one that was there before receives it again.
  return WriteVersionRecord(hLog);
}

T_Qor_Status Qor_LogRemoveSink(T_Qor_Log hLog, T_Qor_UInt32 index) {
  if (hLog == nullptr) return QOR_CATCH(kLogModule, fnRemoveSink, e_Qor_Status_InvalidHandle);
  LogLock lock(hLog);
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kLogModule, fnRemoveSink, lock.Status());
  if (index >= hLog->sinkCount) return QOR_FAIL(kLogModule, fnRemoveSink, e_Qor_Status_OutOfBounds);
  RemoveSinkAt(hLog, index);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogSetLevel(T_Qor_Log hLog, T_Qor_Int8 level) {
  if (hLog == nullptr) return QOR_CATCH(kLogModule, fnSetLevel, e_Qor_Status_InvalidHandle);
  // Wants relies on this range when it casts the level to unsigned: a negative level would turn
  // into a large one and let nearly everything through.
  if (level < 0 || level > kHighestLevel) {
    return QOR_FAIL(kLogModule, fnSetLevel, e_Qor_Status_IllegalArgument);
  }
  PlainLock slot(SlotLock());  // reports read the level under the slot lock
  hLog->level = level;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogGetLevel(T_Qor_Log hLog, T_Qor_Int8* piLevel) {
  if (hLog == nullptr || piLevel == nullptr) return e_Qor_Status_InvalidHandle;
  *piLevel = hLog->level;
  return e_Qor_Status_Success;
}

// Does not test the level; that is the job of Qor_LogUse::Wants before the call.
T_Qor_Status Qor_LogWrite(T_Qor_Log hLog, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  // Ends a write made during Qor_LogDestroy as a success, before the log or its lock is touched.
  if (g_state == LogState::Closing) return e_Qor_Status_Success;
  if (hLog == nullptr) return QOR_CATCH(kLogModule, fnWrite, e_Qor_Status_InvalidHandle);
  PlainLock slot(SlotLock());  // see LogLock
  // Locked by hand instead of through LogLock, because a failure to lock or unlock must put the
  // log into the Failed state.
  T_Qor_Status status = Qor_PlainMutexLock(hLog->lock);
  if (Qor_IsFailure(status)) return LockFailed(status);
  // Writing: this thread came back from inside a sink (a sink reporting its
  // own failure); its record is dropped instead of recursing. Other threads
  // wait on the lock and never see this state.
  if (g_state == LogState::Ready) {
    g_state = LogState::Writing;
    WriteToSinks(hLog, length, record);
    g_state = LogState::Ready;
  }
  status = Qor_PlainMutexUnlock(hLog->lock);
  if (Qor_IsFailure(status)) return LockFailed(status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogReset(T_Qor_Log hLog) {
  if (hLog == nullptr) return QOR_CATCH(kLogModule, fnReset, e_Qor_Status_InvalidHandle);
  LogLock lock(hLog);
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kLogModule, fnReset, lock.Status());
  // On a repeated Qor_LogOpen this closes the earlier trace file before it is opened anew.
  DestroyAllSinks(hLog);
  hLog->level = kHighestLevel;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogDestroy(T_Qor_Log* phLog) {
  if (phLog == nullptr || *phLog == nullptr) return e_Qor_Status_Success;
  // LogLock below takes this lock again on the same thread, so it has to be recursive. Holding it
  // to the end keeps Qor_LogUse on other threads out until the slot is empty and the log is freed.
  PlainLock slot(SlotLock());
  g_state = LogState::Closing;
  {
    // Needs its own block: FreeLog closes the log's lock, so LogLock must have released it by
    // then.
    LogLock lock(*phLog);
    DestroyAllSinks(*phLog);
  }
  // A local copy, because phLog can point at the slot itself, as it does from Qor_LogClose, and is
  // null by the time FreeLog runs.
  T_Qor_Log hLog = *phLog;
  if (g_slot == hLog) g_slot = nullptr;
  *phLog = nullptr;
  FreeLog(&hLog);
  g_state = LogState::None;
  return e_Qor_Status_Success;
}

// ---- Report access --------------------------------------------------------

Qor_LogUse::Qor_LogUse() : m_hLog(nullptr) {
  // The lock outlives the constructor only when a log was found. A set m_hLog is the record of
  // that, and the destructor unlocks on the same condition, so the log cannot be destroyed by
  // another thread while this object lives.
  if (Qor_IsFailure(Qor_PlainMutexLock(SlotLock()))) return;
  LogState state = g_state;
  // Writing is accepted too: with the slot lock held it means that this thread is already inside
  // the log. Such a report goes on to Qor_LogWrite and is dropped there.
  if (state == LogState::Ready || state == LogState::Writing) m_hLog = g_slot;
  if (m_hLog == nullptr) Qor_PlainMutexUnlock(SlotLock());
}

Qor_LogUse::~Qor_LogUse() {
  if (m_hLog != nullptr) Qor_PlainMutexUnlock(SlotLock());
}

bool Qor_LogUse::Wants(T_Qor_UInt8 level) const {
  return m_hLog != nullptr && level <= static_cast<T_Qor_UInt8>(m_hLog->level);
}

void Qor_LogStartClock(T_Qor_Log hLog) {
  // Reads the lock from hLog at once, so the handle must not be null.
  LogLock lock(hLog);
  // A log that already has its date-time record is left alone, so repeated calls do not replace
  // it.
  if (Qor_IsFailure(lock.Status()) || hLog->datetime != nullptr) return;
  if (g_state != LogState::Ready) return;
  // The date-time record traces its own creation; in the Writing state that
  // record is dropped instead of coming back here.
  g_state = LogState::Writing;
  Qor_DatetimeCreate(&hLog->datetime);
  g_state = LogState::Ready;
}

// ---- Sinks ----------------------------------------------------------------

T_Qor_Status Qor_LogCreateSink(T_Qor_LogSinkWriteFn write, T_Qor_LogSinkFlushFn flush,
                               void* context, T_Qor_LogSinkReleaseFn release,
                               T_Qor_LogSink* phSink) {
  if (phSink == nullptr) return QOR_FAIL(kSinkModule, fnCreateSink, e_Qor_Status_NullPointer);
  *phSink = nullptr;
  T_Qor_LogSink hSink = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_LogSinkRecord), &hSink);
  if (Qor_IsFailure(status)) return QOR_FAIL(kSinkModule, fnCreateSink, status);
  *hSink = T_Qor_LogSinkRecord{write, flush, context, release};
  *phSink = hSink;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogDestroySink(T_Qor_LogSink* phSink) {
  if (phSink == nullptr || *phSink == nullptr) return e_Qor_Status_Success;
  if ((*phSink)->release != nullptr && (*phSink)->context != nullptr) {
    (*phSink)->release((*phSink)->context);
  }
  Qor_Free(phSink);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LogSinkWrite(T_Qor_LogSink hSink, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  if (hSink == nullptr || hSink->write == nullptr) {
    return QOR_CATCH(kSinkModule, fnSinkWrite, e_Qor_Status_InvalidHandle);
  }
  T_Qor_Status status = hSink->write(hSink->context, length, record);
  if (Qor_IsFailure(status)) return QOR_FAIL(kSinkModule, fnSinkWrite, status);
  return status;
}

T_Qor_Status Qor_LogSinkFlush(T_Qor_LogSink hSink) {
  // A sink without a flush function counts as flushed, while a missing write function is an error
  // in Qor_LogSinkWrite.
  if (hSink == nullptr || hSink->flush == nullptr) return e_Qor_Status_Success;
  return hSink->flush(hSink->context);
}

// ---- The file sink --------------------------------------------------------

namespace {

T_Qor_Status FileSinkWrite(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  T_Qor_Status status = Qor_FileWrite(static_cast<T_Qor_File>(context), length, record);
  // During a log write this report is raised in the Writing state, so its record is dropped. The
  // status still travels back to WriteToSinks, which removes the sink.
  if (Qor_IsFailure(status)) return QOR_FAIL(kSinkModule, fnFileSinkWrite, status);
  return status;
}

T_Qor_Status FileSinkFlush(void* context) {
  T_Qor_Status status = Qor_FileFlush(static_cast<T_Qor_File>(context));
  if (Qor_IsFailure(status)) return QOR_FAIL(kSinkModule, fnFileSinkFlush, status);
  return status;
}

// Called through Qor_LogDestroySink, so the file ends together with its sink.
void FileSinkRelease(void* context) {
  T_Qor_File hFile = static_cast<T_Qor_File>(context);
  Qor_FileClose(hFile);
  Qor_FileDestroy(&hFile);
}

}  // namespace

T_Qor_Status Qor_LogCreateFileSink(T_Qor_HString fileName, T_Qor_LogSink* phSink) {
  if (phSink == nullptr)
    return QOR_CATCH(kSinkModule, fnCreateFileSink, e_Qor_Status_InvalidHandle);
  *phSink = nullptr;
  T_Qor_File hFile = nullptr;
  T_Qor_Status status = Qor_FileCreate(&hFile);
  if (Qor_IsSuccess(status)) {
    // Write with Truncate selects the "wb" row, so the trace file starts empty each time.
    status = Qor_FileOpen(hFile, fileName,
                          e_Qor_FileOpen_Create | e_Qor_FileOpen_Write | e_Qor_FileOpen_Truncate);
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_LogCreateSink(FileSinkWrite, FileSinkFlush, hFile, FileSinkRelease, phSink);
  }
  if (Qor_IsFailure(status)) {
    // The sink takes over the file only when Qor_LogCreateSink succeeds; until then it has to be
    // destroyed here. A null handle from a failed Qor_FileCreate is accepted.
    Qor_FileDestroy(&hFile);
    return QOR_FAIL(kSinkModule, fnCreateFileSink, status);
  }
  return e_Qor_Status_Success;
}

// ---- The system's log -----------------------------------------------------

T_Qor_Status Qor_LogOpen() {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  T_Qor_Status status = e_Qor_Status_Success;
  // A log already in the slot is kept and only reset, so handles to it stay valid across a second
  // open.
  if (*phSlot == nullptr) status = Qor_LogCreate(phSlot);
  if (Qor_IsSuccess(status)) status = Qor_LogReset(*phSlot);
  if (Qor_IsSuccess(status)) status = Qor_LogSetLevel(*phSlot, kOpenLevel);
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString hPath = nullptr;
  status = Qor_FileGetTraceDirectory(&hPath);
  // A set folder comes back with a closing "/", so the name can be appended directly: "/var/log"
  // gives "/var/log/imslogs.ilg".
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hPath, kTraceFileName);
  T_Qor_LogSink hSink = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_LogCreateFileSink(hPath, &hSink);
  Qor_StringDestroy(&hPath);
  // Without a trace file the log still runs: records go nowhere.
  T_Qor_Status added = Qor_LogAddSink(*phSlot, hSink);
  // The earlier failure wins. Without a sink, Qor_LogAddSink refuses the null handle, but the
  // caller gets the status of the step that failed first.
  return Qor_IsFailure(status) ? status : added;
}

T_Qor_Status Qor_LogClose() {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  // With an empty slot this is a success, so closing twice is allowed.
  return Qor_LogDestroy(phSlot);
}
