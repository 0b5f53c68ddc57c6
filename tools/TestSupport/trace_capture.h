// Captures every record the core traces, at the most detailed level, for the
// lifetime of one object. Tests use it to show what reaches the trace log
// and that secrets never do.
#ifndef TRACE_CAPTURE_H
#define TRACE_CAPTURE_H

#include <string>

class TraceCapture {
 public:
  TraceCapture();   // opens the process log at level 6 with an in-memory sink
  ~TraceCapture();  // closes the log
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool IsOpen() const { return m_open; }
  // Every record's bytes, back to back.
  const std::string& Bytes() const { return m_bytes; }
  // The text anywhere in the log, as 8-bit or as 16-bit little-endian units.
  bool Contains(const std::string& text) const;

 private:
  bool m_open = false;
  std::string m_bytes;
};

#endif
