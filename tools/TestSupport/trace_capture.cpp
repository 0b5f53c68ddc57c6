/*
 * Log records reach a CaptureSink through static callbacks that get the object back from their
 * context pointer, and are copied into its vector for the queries to filter or search.
 * TraceCapture claims the slot, creates and resets the log, then attaches its sink.
 */
#include "trace_capture.h"

namespace {
constexpr T_Qor_UInt8 kVersionRecord = 32;
}  // namespace

T_Qor_Status CaptureSink::Write(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  auto* self = static_cast<CaptureSink*>(context);
  // Checked before the append, so a refused record never shows up in records.
  if (self->fail) return e_Qor_Status_DiskSpace;
  self->records.emplace_back(record, record + length);
  return e_Qor_Status_Success;
}

T_Qor_Status CaptureSink::Flush(void* context) {
  static_cast<CaptureSink*>(context)->flushes++;
  return e_Qor_Status_Success;
}

void CaptureSink::Release(void* context) { static_cast<CaptureSink*>(context)->released = true; }

T_Qor_LogSink CaptureSink::Make() {
  T_Qor_LogSink hSink = nullptr;
  // The callbacks cast this address back, so the object must stay in place while the log can call
  // them.
  Qor_LogCreateSink(Write, Flush, this, Release, &hSink);
  return hSink;
}

std::vector<Record> CaptureSink::Traces() const {
  std::vector<Record> out;
  for (const Record& r : records) {
    // Goes by the first byte, not the position, so version records from later attachments are
    // dropped too.
    if (r[0] != kVersionRecord) out.push_back(r);
  }
  return out;
}

TraceCapture::TraceCapture() {
  Qor_LogClaimGlobalSlot(&m_phSlot);
  if (m_phSlot == nullptr || Qor_LogCreate(m_phSlot) != e_Qor_Status_Success) return;
  m_open = Qor_LogReset(*m_phSlot) == e_Qor_Status_Success &&  // level 6: everything is written
           Qor_LogAddSink(*m_phSlot, m_sink.Make()) == e_Qor_Status_Success;
}

TraceCapture::~TraceCapture() {
  // Members are destroyed after this body, so m_sink still exists during the call.
  if (m_phSlot != nullptr) Qor_LogDestroy(m_phSlot);
}

std::string TraceCapture::Bytes() const {
  std::string bytes;
  for (const Record& r : m_sink.records) bytes.append(r.begin(), r.end());
  return bytes;
}

bool TraceCapture::Contains(const std::string& text) const {
  const std::string bytes = Bytes();
  std::string wide;
  // "ab" becomes the bytes 61 00 62 00.
  for (char c : text) wide += std::string{c, '\0'};
  return bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos;
}
