// The pieces the writer's units share: the text under construction with its
// scratch string for numbers, and the small appenders every line uses.
#ifndef QOR_SDP_WRITER_INTERNAL_H
#define QOR_SDP_WRITER_INTERNAL_H

#include "qor_sdp_internal.h"

struct T_Qor_SdpWriter {
  T_Qor_HString hText;
  T_Qor_HString hScratch;
};

T_Qor_Status Qor_SdpPut(T_Qor_SdpWriter& w, const char* pText);  // constant text
T_Qor_Status Qor_SdpPutText(T_Qor_SdpWriter& w,
                            T_Qor_HString hText);  // a field; null or empty adds nothing
T_Qor_Status Qor_SdpEndLine(T_Qor_SdpWriter& w);   // CR LF
template <typename T>
T_Qor_Status Qor_SdpPutNumber(T_Qor_SdpWriter& w, const char* pFormat, T value) {
  SDP_PASS(Qor_StringFormat(w.hScratch, pFormat, value));
  return Qor_StringAppendString(w.hText, w.hScratch);
}
// "<prefix><net> <addrtype> <address>", then CR LF when bEndLine.
T_Qor_Status Qor_SdpPutConnection(T_Qor_SdpWriter& w, const char* pPrefix,
                                  const T_Qor_SdpConnection& connection, bool bEndLine);
// One "a=" line each, but for the names whose lines the structured fields give.
T_Qor_Status Qor_SdpPutAttributes(T_Qor_SdpWriter& w, T_Qor_Vector hAttributes,
                                  const char* const* ppStructured, size_t uiStructured);

T_Qor_Status Qor_SdpEncodeMedia(T_Qor_SdpWriter& w, const T_Qor_SdpMedia* pMedia,
                                T_Qor_UInt8 bWritePreconditions);

#endif
