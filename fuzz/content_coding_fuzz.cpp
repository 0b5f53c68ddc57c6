// Received bodies under a Content-Encoding. Arbitrary bytes, taken as any
// coding's stream, decode or are refused within the cap. The same bytes
// compressed as a peer would (gzip, zlib deflate, bare deflate) and sent in
// a MESSAGE come out of the message's decoding as they went in, its
// Content-Encoding gone; with a cap below their size they are refused as
// too large, never cut.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ifx_sip_message.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Coding {
  const char* name;
  int window;
};

constexpr Coding kCodings[] = {{"gzip", 16 + 15}, {"deflate", 15}, {"deflate", -15}};

std::string Compressed(std::string_view plain, int window) {
  z_stream z{};
  Require(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  Require(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Any bytes under any coding: decoded within the cap, or refused.
void DecodeAnything(std::string_view bytes) {
  for (const char* name : {"gzip", "x-gzip", "deflate", "identity", " Deflate ", "br"}) {
    std::string out;
    const int result = IFX_SIP_ContentDecode(name, bytes, 4096, &out);
    Require(result == IFX_SIP_CODING_OK || result == IFX_SIP_CODING_CORRUPT ||
            result == IFX_SIP_CODING_TOO_LARGE || result == IFX_SIP_CODING_UNKNOWN);
    Require(out.size() <= 4096);
  }
}

// The body as a peer sends it, in a MESSAGE, decoded by the message's reader.
void SentInAMessage(const std::string& plain, const Coding& coding) {
  const std::string body = Compressed(plain, coding.window);
  const std::string wire =
      "MESSAGE sip:alice@example.net SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.2:5060;branch=z9hG4bKfuzz\r\n"
      "From: <sip:bob@example.net>;tag=1\r\nTo: <sip:alice@example.net>\r\n"
      "Call-ID: fuzz@192.0.2.2\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
      "Content-Type: text/plain\r\nContent-Encoding: " +
      std::string(coding.name) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  x_IFX_SIP_Message* pMsg = nullptr;
  Require(IFX_SIP_MsgAlloc(&pMsg) == 0);
  Require(IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size())) == 0);
  Require(IFX_SIP_MsgDecodeContent(pMsg) == IFX_SIP_CODING_OK);
  uint32_t len = 0;
  const char* pBody = IFX_SIP_MsgGetBody(pMsg, &len);
  Require(std::string(pBody != nullptr ? pBody : "", len) == plain);
  x_IFX_SIP_Header header{};
  Require(IFX_SIP_GetHeaderByName(pMsg, "Content-Encoding", 1, &header) != 0);
  IFX_SIP_MsgRelease(&pMsg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  DecodeAnything(bytes);
  const Coding& coding = kCodings[data[0] % 3];
  const std::string plain(bytes);
  const std::string stream = Compressed(plain, coding.window);
  std::string out;
  Require(IFX_SIP_ContentDecode(coding.name, stream, 1 << 20, &out) == IFX_SIP_CODING_OK);
  Require(out == plain);
  if (!plain.empty()) {
    Require(IFX_SIP_ContentDecode(coding.name, stream, static_cast<uint32_t>(plain.size() - 1),
                                  &out) == IFX_SIP_CODING_TOO_LARGE);
  }
  if (!plain.empty()) SentInAMessage(plain, coding);
  return 0;
}
