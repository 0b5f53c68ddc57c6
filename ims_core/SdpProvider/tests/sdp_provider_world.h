// A provider over a codec set made from a configured list, one context bound
// to loopback, and the SDP text going in and out as std::string.
#ifndef SDP_PROVIDER_WORLD_H
#define SDP_PROVIDER_WORLD_H

#include <sstream>
#include <string>
#include <vector>

#include "core_text.h"
#include "qor_memory.h"
#include "qor_sdp_provider.h"

class SdpWorld {
 public:
  explicit SdpWorld(const char* pCodecs = "AMR;", T_Qor_Bool bAnswerer = 0) {
    Qor_AvmManagerCreateFromText(pCodecs, &hAvm);
    Qor_SdpProvider_Create(hAvm, nullptr, &hProvider);
    Qor_SdpProvider_CreateContext(&hContext, hProvider);
    CoreText loopback("127.0.0.1");
    Qor_SdpProvider_SetLocalAddress(hContext, loopback, 1);
    Qor_SdpProvider_SetAnswerer(hContext, bAnswerer);
    if (bAnswerer == 0) Qor_SdpProvider_InitLocalSession(hContext);
  }
  ~SdpWorld() {
    Qor_SdpProvider_DestroyContext(&hContext);
    Qor_SdpProvider_Destroy(&hProvider);
    Qor_AvmManagerDestroy(&hAvm);
  }
  SdpWorld(const SdpWorld&) = delete;
  SdpWorld& operator=(const SdpWorld&) = delete;

  std::string Local(T_Qor_Bool bPreconditions = 0) const {
    char* pText = nullptr;
    T_Qor_UInt16 length = 0;
    if (Qor_SdpProvider_EncodeLocalSdp(hContext, bPreconditions, &pText, &length) !=
        e_Qor_Status_Success)
      return "<failed>";
    std::string text(pText, length);
    Qor_Free(&pText);
    return text;
  }
  T_Qor_Status Receive(const std::string& body, T_Qor_Bool* pbMismatch = nullptr) {
    T_Qor_Bool mismatch = 0;
    std::vector<char> exact(body.begin(),
                            body.end());  // no terminator: the reader must keep to the length
    return Qor_SdpProvider_SetRemoteSdp(hContext, static_cast<T_Qor_UInt16>(exact.size()),
                                        exact.data(),
                                        pbMismatch != nullptr ? pbMismatch : &mismatch);
  }
  // Takes a body in and negotiates it; the status of the first step that fails.
  T_Qor_Status Negotiate(const std::string& body) {
    const T_Qor_Status status = Receive(body);
    return status != e_Qor_Status_Success ? status : Qor_SdpProvider_Negotiate(hContext);
  }

  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_SdpProvider hProvider = nullptr;
  T_Qor_SdpContext hContext = nullptr;
};

// The lines of a body that start with one of the prefixes, in order, with
// the variable parts (ports, origin) kept: tests pick what they compare.
inline std::vector<std::string> LinesOf(const std::string& body,
                                        const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const std::string& p : prefixes)
      if (line.compare(0, p.size(), p) == 0) {
        out.push_back(line);
        break;
      }
  }
  return out;
}

// The m= line with its port replaced by "P" unless it is 0.
inline std::vector<std::string> MediaLines(const std::string& body) {
  std::vector<std::string> out;
  for (std::string line : LinesOf(body, {"m="})) {
    const size_t space = line.find(' ');
    const size_t next = line.find(' ', space + 1);
    if (line.substr(space + 1, next - space - 1) != "0")
      line.replace(space + 1, next - space - 1, "P");
    out.push_back(line);
  }
  return out;
}

// An offer body with the given media sections after a fixed session part.
inline std::string Offer(const std::string& media, const char* pAddress = "192.0.2.1") {
  return std::string("v=0\r\no=alice 2890844526 2890844526 IN IP4 ") + pAddress +
         "\r\ns=-\r\nc=IN IP4 " + pAddress + "\r\nt=0 0\r\n" + media;
}

#endif
