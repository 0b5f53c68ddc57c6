// Captures every record the core traces, at the most detailed level, for the
// lifetime of one object. Tests use it to show what reaches the trace log
// and that secrets never do.
#ifndef TRACE_CAPTURE_H
#define TRACE_CAPTURE_H

#include <string>
#include <vector>

#include "qor_log.h"
#include "test_bytes.h"

// A log sink that keeps the records and can be told to fail its writes.
struct CaptureSink {
  std::vector<Record> records;
  int flushes = 0;
  bool fail = false;
  bool released = false;

  // The sink's functions, for sinks built on this one.
  static T_Qor_Status Write(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record);
  static T_Qor_Status Flush(void* context);
  static void Release(void* context);

  T_Qor_LogSink Make();  // null when refused
  // The records after the version record that every attachment writes first.
  std::vector<Record> Traces() const;
};

class TraceCapture {
 public:
  TraceCapture();   // opens the process log at level 6 with a capturing sink
  ~TraceCapture();  // closes the log
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool IsOpen() const { return m_open; }
  T_Qor_Log Log() const { return *m_phSlot; }
  CaptureSink& Sink() { return m_sink; }
  std::vector<Record> Traces() const { return m_sink.Traces(); }
  // Every record's bytes, back to back.
  std::string Bytes() const;
  // The text anywhere in the log, as 8-bit or as 16-bit little-endian units.
  bool Contains(const std::string& text) const;

 private:
  CaptureSink m_sink;
  T_Qor_Log* m_phSlot = nullptr;
  bool m_open = false;
};

#endif
