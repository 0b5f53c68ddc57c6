// Arbitrary bytes through the kit's SIP message parser; a message it takes
// in is read through every header accessor and written out. What it writes
// must read back to the same values (start line, every header instance by
// kit id, the body bytes); after one such round (osip tidies loose input,
// for example a stray ">" after an addr-spec) writing is stable as text.
#include <cstdint>
#include <string>
#include <vector>

#include "ifx_sip_message.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Written(x_IFX_SIP_Message* pMsg) {
  std::vector<char> buf(IFX_SIP_MAX_MESSAGE + 1);
  uint32_t len = 0;
  if (IFX_SIP_MsgEncode(pMsg, buf.data(), buf.size(), &len) != 0) return std::string();
  return std::string(buf.data(), len);
}

// The values a reader takes from a message, one line each.
std::string Values(const x_IFX_SIP_Message* pMsg) {
  static char text[IFX_SIP_MAX_MESSAGE + 1];
  std::string out = std::to_string(IFX_SIP_MsgGetKind(pMsg)) + " " +
                    std::to_string(IFX_SIP_MsgGetStatusCode(pMsg));
  const char* pcMethod = IFX_SIP_MsgGetMethod(pMsg);
  out.append(" ").append(pcMethod != nullptr ? pcMethod : "-");
  if (IFX_SIP_MsgGetRequestUri(pMsg, text, sizeof text) == 0) out.append(" ").append(text);
  for (int32_t id = 0; id < IFX_SIP_HDR_COUNT; ++id) {
    if (id == IFX_SIP_HDR_CONTENT_LENGTH) continue;  // written from the body
    uint32_t count = IFX_SIP_HeaderCount(pMsg, id);
    for (uint32_t occurrence = 1; occurrence <= count; ++occurrence) {
      x_IFX_SIP_Header hdr;
      Require(IFX_SIP_GetHeader(pMsg, id, occurrence, &hdr) == 0);
      out.append("\n").append(std::to_string(id)).append(": ");
      if (IFX_SIP_HdrGetValue(&hdr, text, sizeof text) == 0) out.append(text);
    }
  }
  uint32_t len = 0;
  const char* pBody = IFX_SIP_MsgGetBody(pMsg, &len);
  return out.append("\n\n").append(pBody != nullptr ? std::string(pBody, len) : std::string());
}

// Reads the wire again: its values and what it writes.
std::string Reread(const std::string& wire, std::string* psValues = nullptr) {
  x_IFX_SIP_Message* pMsg = nullptr;
  Require(IFX_SIP_MsgAlloc(&pMsg) == 0);
  Require(IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size())) == 0);
  std::string written = Written(pMsg);
  if (psValues != nullptr) *psValues = Values(pMsg);
  IFX_SIP_MsgRelease(&pMsg);
  Require(!written.empty());
  return written;
}

void ReadInstance(x_IFX_SIP_Header* pHdr) {
  static char text[IFX_SIP_MAX_MESSAGE + 1], name[256], value[1024];
  static x_IFX_SIP_Digest digest;
  x_IFX_SIP_Via via;
  IFX_SIP_HdrGetValue(pHdr, text, sizeof text);
  IFX_SIP_HdrGetMain(pHdr, text, sizeof text);
  for (uint32_t i = 1; IFX_SIP_HdrGetParam(pHdr, i, name, sizeof name, value, sizeof value) == 0;
       ++i) {
  }
  IFX_SIP_HdrGetMediaType(pHdr, name, sizeof name, value, sizeof value);
  IFX_SIP_HdrGetVia(pHdr, &via);
  IFX_SIP_HdrGetDigest(pHdr, &digest);
  x_IFX_SIP_Address* pAddr = nullptr;
  if (IFX_SIP_HdrGetAddress(pHdr, &pAddr) == 0) {
    IFX_SIP_AddressText(pAddr, text, sizeof text);
    const char *pcName = nullptr, *pcValue = nullptr;
    for (uint32_t i = 1; IFX_SIP_AddressUriParam(pAddr, i, &pcName, &pcValue) == 0; ++i) {
    }
    IFX_SIP_AddressRelease(&pAddr);
  }
}

void ReadEverything(x_IFX_SIP_Message* pMsg) {
  for (int32_t id = 0; id < IFX_SIP_HDR_COUNT; ++id) {
    uint32_t count = IFX_SIP_HeaderCount(pMsg, id);
    for (uint32_t occurrence = 1; occurrence <= count; ++occurrence) {
      x_IFX_SIP_Header hdr;
      Require(IFX_SIP_GetHeader(pMsg, id, occurrence, &hdr) == 0);
      ReadInstance(&hdr);
    }
  }
  uint32_t a = 0, b = 0;
  uint8_t c = 0;
  IFX_SIP_GetCSeq(pMsg, &a, &c);
  IFX_SIP_GetRSeq(pMsg, &a);
  IFX_SIP_GetRAck(pMsg, &a, &b, &c);
  IFX_SIP_GetSessionExpires(pMsg, &a, &c);
  char uri[1024];
  IFX_SIP_MsgGetRequestUri(pMsg, uri, sizeof uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  x_IFX_SIP_Message* pMsg = nullptr;
  Require(IFX_SIP_MsgAlloc(&pMsg) == 0);
  if (IFX_SIP_MsgDecode(pMsg, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) ==
      0) {
    Require(size <= IFX_SIP_MAX_MESSAGE);
    ReadEverything(pMsg);
    x_IFX_SIP_Message* pCopy = nullptr;
    Require(IFX_SIP_MsgCopy(pMsg, &pCopy) == 0);
    std::string first = Written(pMsg);
    Require(first == Written(pCopy));
    IFX_SIP_MsgRelease(&pCopy);
    if (!first.empty()) {
      std::string values;
      std::string second = Reread(first, &values);
      Require(values == Values(pMsg));
      Require(Reread(second) == second);
    }
  }
  IFX_SIP_MsgRelease(&pMsg);
  return 0;
}
