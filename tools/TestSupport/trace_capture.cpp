#include "trace_capture.h"

#include "qor_log.h"

namespace {

T_Qor_Status Append(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(record), length);
  return e_Qor_Status_Success;
}

T_Qor_Status Flush(void*) { return e_Qor_Status_Success; }

T_Qor_Log* GlobalSlot() {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  return phSlot;
}

}  // namespace

TraceCapture::TraceCapture() {
  T_Qor_Log* phSlot = GlobalSlot();
  if (phSlot == nullptr || Qor_LogCreate(phSlot) != e_Qor_Status_Success) return;
  Qor_LogReset(*phSlot);  // level 6: everything is written
  T_Qor_LogSink hSink = nullptr;
  m_open = Qor_LogCreateSink(Append, Flush, &m_bytes, nullptr, &hSink) == e_Qor_Status_Success &&
           Qor_LogAddSink(*phSlot, hSink) == e_Qor_Status_Success;
}

TraceCapture::~TraceCapture() { Qor_LogDestroy(GlobalSlot()); }

bool TraceCapture::Contains(const std::string& text) const {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  return m_bytes.find(text) != std::string::npos || m_bytes.find(wide) != std::string::npos;
}
