// The process-wide log: level test, serialised writers, and up to three
// sinks that receive every record unchanged. The file sink writes the binary
// trace file "imslogs.ilg". Failures are reported under module 129 (log) and
// 131 (sinks).
#ifndef QOR_LOG_H
#define QOR_LOG_H

#include "qor_trace.h"

typedef struct T_Qor_LogRecord* T_Qor_Log;
typedef struct T_Qor_LogSinkRecord* T_Qor_LogSink;

typedef T_Qor_Status (*T_Qor_LogSinkWriteFn)(void* context, T_Qor_UInt32 length,
                                             const T_Qor_UInt8* record);
typedef T_Qor_Status (*T_Qor_LogSinkFlushFn)(void* context);
typedef void (*T_Qor_LogSinkReleaseFn)(void* context);

enum { e_Qor_LogMaxSinks = 3 };

// Points *pppSlot at the process-wide log slot (10), or answers 11 when it is already set.
T_Qor_Status Qor_LogClaimGlobalSlot(T_Qor_Log** pppSlot);
T_Qor_Status Qor_LogCreate(T_Qor_Log* phLog);       // level 0, no sinks, state Ready
T_Qor_Status Qor_LogGetInstance(T_Qor_Log* phLog);  // 11 and null when no log is usable
T_Qor_Status Qor_LogAddSink(T_Qor_Log hLog,
                            T_Qor_LogSink hSink);  // 20 beyond three; writes the version record
T_Qor_Status Qor_LogRemoveSink(T_Qor_Log hLog, T_Qor_UInt32 index);  // destroys the sink at index
T_Qor_Status Qor_LogSetLevel(T_Qor_Log hLog, T_Qor_Int8 level);      // 22 outside 0..6
T_Qor_Status Qor_LogGetLevel(T_Qor_Log hLog, T_Qor_Int8* piLevel);
// Hands one record to every sink (last attached first); flushes the sinks
// after a level-0 record so that it survives a crash.
T_Qor_Status Qor_LogWrite(T_Qor_Log hLog, T_Qor_UInt32 length, const T_Qor_UInt8* record);
T_Qor_Status Qor_LogReset(T_Qor_Log hLog);      // no sinks, level 6
T_Qor_Status Qor_LogDestroy(T_Qor_Log* phLog);  // closes every sink, clears the slot

T_Qor_Status Qor_LogCreateSink(T_Qor_LogSinkWriteFn write, T_Qor_LogSinkFlushFn flush,
                               void* context, T_Qor_LogSinkReleaseFn release,
                               T_Qor_LogSink* phSink);
T_Qor_Status Qor_LogDestroySink(T_Qor_LogSink* phSink);  // calls release, nulls the handle
T_Qor_Status Qor_LogSinkWrite(T_Qor_LogSink hSink, T_Qor_UInt32 length, const T_Qor_UInt8* record);
T_Qor_Status Qor_LogSinkFlush(T_Qor_LogSink hSink);
// A sink writing into the file, created anew (create, write, truncate).
T_Qor_Status Qor_LogCreateFileSink(T_Qor_HString fileName, T_Qor_LogSink* phSink);

// Holds the current log for one report: while it lives the log cannot be
// destroyed under the reporting thread. Log() is null when no log is usable.
class Qor_LogUse {
 public:
  Qor_LogUse();
  ~Qor_LogUse();
  Qor_LogUse(const Qor_LogUse&) = delete;
  Qor_LogUse& operator=(const Qor_LogUse&) = delete;
  T_Qor_Log Log() const { return m_hLog; }
  bool Wants(T_Qor_UInt8 level) const;  // the record passes the log's level test

 private:
  T_Qor_Log m_hLog;
};
// Starts the millisecond clock with the log's first record (its date-time record).
void Qor_LogStartClock(T_Qor_Log hLog);

// Opens the system's log: the slot's log reset to level 4 with one file sink
// on "imslogs.ilg" in the program's directory. Closing destroys it.
T_Qor_Status Qor_LogOpen();
T_Qor_Status Qor_LogClose();

#endif
