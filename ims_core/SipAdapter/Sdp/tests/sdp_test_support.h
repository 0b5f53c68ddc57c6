// Helpers of the SDP tests: owned core strings, owned sessions, and text in
// and out of the writer and reader as std::string.
#ifndef SDP_TEST_SUPPORT_H
#define SDP_TEST_SUPPORT_H

#include <algorithm>
#include <memory>
#include <string>

#include "core_text.h"
#include "qor_memory.h"
#include "qor_sdp.h"
#include "qor_string.h"

// A session owned by the test.
class Session {
 public:
  Session() { Qor_SdpCreate(&h_); }
  ~Session() { Qor_SdpDestroy(&h_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  operator T_Qor_HSdp() const { return h_; }
  T_Qor_HSdp* operator&() { return &h_; }

 private:
  T_Qor_HSdp h_ = nullptr;
};

inline std::string Encode(T_Qor_HSdp hSdp, T_Qor_UInt32 bPreconditions = 0) {
  T_Qor_UInt32 length = 0;
  char* pText = nullptr;
  if (Qor_SdpEncode(hSdp, bPreconditions, &length, &pText) != e_Qor_Status_Success)
    return "<failed>";
  std::string out(pText, length);
  Qor_Free(&pText);
  return out;
}

// Reads a body given as exactly its bytes in a block of that size, with no
// terminator after them, so the sanitizer build sees any read past the end.
inline T_Qor_Status Decode(T_Qor_HSdp hSdp, const std::string& body) {
  std::unique_ptr<char[]> bytes(new char[body.size()]);
  std::copy(body.begin(), body.end(), bytes.get());
  return Qor_SdpDecode(hSdp, static_cast<T_Qor_UInt32>(body.size()), bytes.get());
}

inline T_Qor_HSdpMedia MediaAt(T_Qor_HSdp hSdp, T_Qor_UInt32 index) {
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpGetMediaAt(hSdp, index, &hMedia);
  return hMedia;
}

inline T_Qor_HSdpFormat FormatAt(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 index) {
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaGetFormatAt(hMedia, index, &hFormat);
  return hFormat;
}

inline T_Qor_Int32 Param(T_Qor_HSdpFormat hFormat, e_Qor_SdpFormatParam eParam) {
  T_Qor_Int32 value = 12345;
  Qor_SdpFormatGetParam(hFormat, eParam, &value);
  return value;
}

#endif
