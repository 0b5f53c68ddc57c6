// The RTP adapter's receive path on arbitrary datagrams: the first byte
// picks RTP (from the negotiated peer, a stranger) or an RTCP packet kind.
// Never out of bounds; an accepted RTP packet's payload lies inside it and
// its parameters are the header's bytes; RTCP records come only from
// packets long enough to hold them.
#include <cstdlib>
#include <cstring>

#include "qor_rtp_adapter_private.h"

namespace {

// One session record is built on first use and kept for the whole process, while each input gets
// its own Owner, reached through m_pUserData. The input runs into the RTP or the RTCP receive call
// with callbacks that mostly do nothing; Received does the checking from inside the RTP call.
// Afterwards the entry point parses the same buffer directly and holds the two outcomes against
// each other.
struct Owner {
  const T_Qor_UInt8* pPacket;
  T_Qor_UInt32 uiLength;
  bool bDelivered;
};

void Received(void* pUser, void* pBuffer, T_Qor_UInt8* pPayload, T_Qor_UInt32 uiLength,
              T_Qor_RtpPacketParams* pParams) {
  auto* o = static_cast<Owner*>(pUser);
  const auto* p = static_cast<const T_Qor_UInt8*>(pBuffer);
  if (pPayload < p + 12 || pPayload + uiLength > p + o->uiLength || uiLength == 0) abort();
  // The sequence number is high byte first, so 0x12 0x34 must give 0x1234. Each CSRC takes four
  // bytes after the fixed 12, so with a count of 2 the payload may not start before byte 20.
  if (pParams->usSequence != (p[2] << 8 | p[3]) || pParams->ucPayloadType != (p[1] & 0x7F) ||
      pParams->ucCsrcCount != (p[0] & 0x0F) || pPayload < p + 12 + 4 * pParams->ucCsrcCount)
    abort();
  o->bDelivered = true;
  // The parameters are released by this callback, and only after the checks above have read them.
  Qor_RtpPacketParamsDestroy(&pParams);
}

void* NoBuffer(void*, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32*) { return nullptr; }
void Report(void*, T_Qor_UInt32, const T_Qor_RtcpReportBlock*) {}
void App(void*, const T_Qor_RtcpApp*) {}
void Sender(void*, const T_Qor_RtcpSenderInfo*) {}

// The lambda runs once, so session state that the entry point does not reset carries over from one
// input to the next.
T_Qor_RtpSession Session() {
  static T_Qor_RtpSession h = [] {
    auto* s = new T_Qor_RtpSessionRecord();
    if (Qor_MutexCreate(&s->m_hMutex) != 10u || Qor_EventContainerCreate(&s->m_hListeners) != 10u)
      abort();
    std::strcpy(s->m_Remote.acAddress, "192.0.2.1");
    s->m_Remote.usPort = 4000;
    s->m_ucRemoteFlags = 1;
    s->m_ucRtpFlags = s->m_ucRtcpFlags = 7;
    Qor_RtpRegistryAdd(0, s);
    return s;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte is needed for the selector, and the upper bound keeps the remaining 3999 bytes within
  // the buffer.
  if (size < 1 || size > 4000) return 0;
  static T_Qor_UInt8 buffer[4000];
  const T_Qor_UInt32 length = static_cast<T_Qor_UInt32>(size - 1);
  std::memcpy(buffer, data + 1, length);
  T_Qor_RtpSession h = Session();
  Owner owner{buffer, length, false};
  h->m_Callbacks = {NoBuffer, Received, Sender, Report, App, Sender, Report, nullptr};
  h->m_pUserData = &owner;
  const T_Qor_UInt8 pick = data[0];
  if (pick < 0x80) {
    T_Qor_RtpEnd source{};
    std::strcpy(source.acAddress, pick & 1 ? "192.0.2.1" : "198.51.100.7");
    source.usPort = 4000;
    // Cleared for each RTP input because the session outlives it; otherwise a source from an
    // earlier input could affect this one.
    h->m_Latched = {};
    h->m_pRxBuffer = buffer;
    Qor_RtpOnPacketFrom(h, buffer, static_cast<T_Qor_Int16>(length), source);
    T_Qor_RtpPacketParams params;
    T_Qor_UInt32 offset = 0, payload = 0;
    const bool valid = Qor_RtpParsePacket(buffer, length, &params, &offset, &payload);
    if (valid && (offset + payload > length || payload == 0)) abort();
    // This holds one way only: a delivered packet must parse, but a packet that parses need not
    // have been delivered.
    if (owner.bDelivered && !valid) abort();
  } else {
    // For example, pick 0x81 is 129, and 129 % 3 is 0, which gives kind 200.
    static const T_Qor_UInt8 kinds[] = {200, 201, 204};
    Qor_RtpOnRtcpReceived(h, kinds[pick % 3], buffer, static_cast<T_Qor_UInt16>(length));
    T_Qor_RtcpApp app;
    if (Qor_RtcpParseApp(buffer, length, &app) && app.pData + app.uiLength > buffer + length)
      abort();
    T_Qor_RtcpReportBlock block;
    // A sender report needs 8 header bytes, 20 of sender info and 24 for a block, 52 in all;
    // without the sender info it is 32.
    if (Qor_RtcpParseReportBlock(buffer, length, &block) && (buffer[1] == 200 ? 52u : 32u) > length)
      abort();
  }
  return 0;
}
