// What arrives on the RTP thread: receive buffers lent by the owner, RTP
// packets parsed and filtered by source, and RTCP reports turned into
// records delivered later on the timer worker.
#include <cstring>

#include "qor_deferred.h"
#include "qor_memory.h"
#include "qor_rtp_adapter_private.h"
#include "qor_trace.h"

namespace {

// Fixed part of an RTP packet, ahead of the CSRC list; a datagram shorter than this is refused
// before its fields are read.
constexpr T_Qor_UInt32 kRtpHeader = 12;
constexpr T_Qor_UInt32 kSenderInfoEnd = 28;  // SR: header and sender info
constexpr T_Qor_UInt32 kReportBlock = 24;
constexpr T_Qor_UInt32 kAppHeader = 12;

// Reads four bytes in network order; the caller has already checked that they lie in the packet.
// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would run into
// the sign bit at 24. Bytes 00 00 01 02 give 258.
T_Qor_UInt32 Be32(const T_Qor_UInt8* p) {
  return static_cast<T_Qor_UInt32>(p[0]) << 24 | static_cast<T_Qor_UInt32>(p[1]) << 16 |
         static_cast<T_Qor_UInt32>(p[2]) << 8 | p[3];
}

// The spare buffer of every session: the socket is drained into it when
// the owner has no buffer to lend, and what lands there is dropped.
bool IsSpare(const void* p) { return p == IFX_RTP_SpareBuffer(); }

// Copies the whole set under the mutex, so the caller can test and call a pointer without holding
// the lock while a close clears m_Callbacks.
T_Qor_RtpSessionCallbacks CallbacksOf(T_Qor_RtpSession h) {
  Qor_MutexGuard guard(h->m_hMutex);
  return h->m_Callbacks;
}

// Only the negotiated peer or the source latched from the first valid
// packet (a peer behind a NAT sends from another address) is heard, so a
// stranger cannot inject audio or reset the stream with a new SSRC. The
// negotiated peer, once it sends, takes the latch.
bool Heard(T_Qor_RtpSession h, const T_Qor_RtpEnd& source) {
  Qor_MutexGuard guard(h->m_hMutex);
  // An empty latched address means that no source has been accepted yet. If a stray end A is
  // latched first and the negotiated peer R then sends, the latch moves to R and later packets
  // from A fail the comparison below.
  if (((h->m_ucRemoteFlags & 1) && source.Same(h->m_Remote)) || h->m_Latched.acAddress[0] == '\0')
    h->m_Latched = source;
  return source.Same(h->m_Latched);
}

// One RTCP record on its way to the timer worker.
enum e_Delivery : T_Qor_UInt8 { kSrReceived, kRrReceived, kAppReceived, kSrSent, kRrSent };
// aucData has to stay the last member: Post sends the bytes up to its offset plus the data length,
// so a field placed after it would be cut off.
struct Delivery {
  e_Delivery eKind;
  T_Qor_RtcpSenderInfo info;
  T_Qor_RtcpReportBlock block;
  T_Qor_RtcpApp app;
  T_Qor_UInt8 aucData[kQorRtcpBufferSize];  // the APP data; only what is used is copied
};

// Runs for the listener added by the open: pRecord is that listener's set of callbacks and pUser
// its user data. Each pointer is tested here again, as this set is separate from the m_Callbacks
// checked before the post.
void Dispatch(void* pArgument, void* pRecord, T_Qor_UserData pUser) {
  auto* d = static_cast<Delivery*>(pArgument);
  const auto* cb = static_cast<const T_Qor_RtpSessionCallbacks*>(pRecord);
  switch (d->eKind) {
    case kSrReceived:
      if (cb->fnSrReceived) cb->fnSrReceived(pUser, &d->info);
      break;
    case kSrSent:
      if (cb->fnSrSent) cb->fnSrSent(pUser, &d->info);
      break;
    case kRrReceived:
      if (cb->fnRrReceived) cb->fnRrReceived(pUser, d->block.uiSenderSsrc, &d->block);
      break;
    case kRrSent:
      if (cb->fnRrSent) cb->fnRrSent(pUser, d->block.uiSenderSsrc, &d->block);
      break;
    case kAppReceived:
      // At the post pData still pointed into the received packet, whose buffer may hold another
      // packet by now. It is aimed at the data carried in the record, or at null when the APP
      // packet had none.
      d->app.pData = d->app.uiLength != 0 ? d->aucData : nullptr;
      if (cb->fnAppReceived) cb->fnAppReceived(pUser, &d->app);
      break;
  }
}

// Turns the post into the kit's 0 or -1. Reports pass a data length of 0 and send only the fixed
// fields; an APP packet with 8 data bytes sends those fields and 8 bytes more.
int Post(T_Qor_RtpSession h, const Delivery& d, T_Qor_UInt32 uiDataLength) {
  const T_Qor_Status status =
      Qor_DeferredCallPost(h->m_hListeners, Dispatch, &d,
                           static_cast<T_Qor_UInt32>(offsetof(Delivery, aucData)) + uiDataLength);
  return status == e_Qor_Status_Success ? 0 : -1;
}

// An SR or RR of either direction: the sender info (SR only), then the
// first report block, each only when its callback is set.
int OnReport(T_Qor_RtpSession h, bool bSent, const T_Qor_UInt8* p, T_Qor_UInt32 uiLength) {
  const T_Qor_RtpSessionCallbacks cb = CallbacksOf(h);
  // The packet's own type byte tells an SR (200) from an RR, so one function serves both kinds in
  // both directions.
  const bool sr = uiLength >= 2 && p[1] == 200;
  Delivery d{};
  if (sr && (bSent ? cb.fnSrSent : cb.fnSrReceived) == nullptr) return 0;
  if (sr) {
    if (!Qor_RtcpParseSenderInfo(p, uiLength, &d.info)) return -1;
    d.eKind = bSent ? kSrSent : kSrReceived;
    if (Post(h, d, 0) != 0) return -1;
  }
  if ((bSent ? cb.fnRrSent : cb.fnRrReceived) == nullptr) return 0;
  if (!Qor_RtcpParseReportBlock(p, uiLength, &d.block)) return -1;
  // The record is used a second time with another kind. The sender info may still be filled in,
  // but Dispatch reads only the block for this kind.
  d.eKind = bSent ? kRrSent : kRrReceived;
  return Post(h, d, 0);
}

// The kit can still call back while a session is being destroyed. Destroy takes the session out of
// the live ones first, and from then on the callbacks that ask here get null and answer -1.
T_Qor_RtpSession SessionOf(void* pUser) {
  auto h = static_cast<T_Qor_RtpSession>(pUser);
  return h != nullptr && Qor_RtpRegistryIsLive(h) ? h : nullptr;
}

// Lends the kit the one RTCP buffer that the open allocated for a receiving side. The session
// keeps ownership, and the same buffer can be lent for each packet because reports and APP data
// are copied out before the receive callback returns.
int OnRtcpBuffer(IFX_RTP_Session, void* pUser, T_Qor_UInt8** ppBuffer) {
  if (ppBuffer == nullptr) return -1;
  *ppBuffer = nullptr;
  T_Qor_RtpSession h = SessionOf(pUser);
  if (h == nullptr || !(h->m_ucRtcpFlags & e_Qor_RtpSide_Receive)) return -1;
  Qor_MutexGuard guard(h->m_hMutex);
  *ppBuffer = h->m_pRtcpBuffer;
  return *ppBuffer != nullptr ? 0 : -1;
}

// Gives the kit the RTP time for an SR. It fails until a first packet has been sent, since there
// is no send clock to read before that.
int OnSrTimestamp(IFX_RTP_Session, void* pUser, T_Qor_UInt32* puiTimestamp) {
  T_Qor_RtpSession h = SessionOf(pUser);
  return h != nullptr && Qor_RtpSessionTimestampNow(h, puiTimestamp) ? 0 : -1;
}

// The receive callback has no argument for the packet type, so the type is fixed at compile time
// and the table holds one instance for each of 200, 201 and 204.
template <T_Qor_UInt8 Kind>
int OnRtcpIn(IFX_RTP_Session, void* pUser, T_Qor_UInt8* pPacket, T_Qor_UInt16 usLength) {
  T_Qor_RtpSession h = SessionOf(pUser);
  return h != nullptr ? Qor_RtpOnRtcpReceived(h, Kind, pPacket, usLength) : -1;
}

// Fills two slots of the table, because OnReport tells SR from RR by itself. The packet is only
// read, and its length is left as it was.
int OnRtcpBuilt(IFX_RTP_Session, void* pUser, T_Qor_UInt8* pPacket, T_Qor_UInt16* pusLength) {
  T_Qor_RtpSession h = SessionOf(pUser);
  if (h == nullptr || pPacket == nullptr || pusLength == nullptr) return -1;
  return OnReport(h, true, pPacket, *pusLength);
}

}  // namespace

// Compares the address as text, so two spellings of one address count as different ends.
bool T_Qor_RtpEnd::Same(const T_Qor_RtpEnd& other) const {
  return usPort == other.usPort && std::strcmp(acAddress, other.acAddress) == 0;
}

// Checks everything before it writes, so the three outputs are untouched when it returns false. A
// plain packet of 172 bytes gives payload offset 12 and length 160.
bool Qor_RtpParsePacket(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength, T_Qor_RtpPacketParams* pParams,
                        T_Qor_UInt32* puiPayloadOffset, T_Qor_UInt32* puiPayloadLength) {
  if (uiLength < kRtpHeader || (p[0] >> 6) != 2) return false;
  const T_Qor_UInt32 cc = p[0] & 0x0F;
  // With two CSRCs the header is 12 + 8 = 20 bytes; an extension of one word then adds 4 + 4 and
  // makes it 28. The length is compared again after each growth, before the next bytes are read.
  T_Qor_UInt32 header = kRtpHeader + 4 * cc;
  if (header > uiLength) return false;
  if (p[0] & 0x10) {  // the extension: 4 bytes, then its length in words
    if (header + 4 > uiLength) return false;
    header += 4 + 4 * (static_cast<T_Qor_UInt32>(p[header + 2]) << 8 | p[header + 3]);
    if (header > uiLength) return false;
  }
  T_Qor_UInt32 end = uiLength;
  if (p[0] & 0x20) {  // the last byte counts the padding, itself included
    const T_Qor_UInt32 padding = p[uiLength - 1];
    // The subtraction cannot wrap, as header is known to be at most uiLength. A count of zero is
    // malformed, because the counting byte is itself part of the padding.
    if (padding == 0 || padding > uiLength - header) return false;
    end -= padding;
  }
  // A packet without payload, or one whose padding fills all the room after the header, is refused
  // too, and the receiving side counts it as malformed.
  if (end <= header) return false;
  *pParams = {};
  // cc comes from four bits, so at most 15 entries are written.
  for (T_Qor_UInt32 i = 0; i < cc; ++i) pParams->auiCsrc[i] = Be32(p + kRtpHeader + 4 * i);
  pParams->uiSsrc = Be32(p + 8);
  pParams->uiArrivalMs = 0;  // the receiving side knows when it came
  pParams->uiTimestamp = Be32(p + 4);
  pParams->usSequence = static_cast<T_Qor_UInt16>(p[2] << 8 | p[3]);
  pParams->ucPayloadType = p[1] & 0x7F;
  pParams->ucCsrcCount = static_cast<T_Qor_UInt8>(cc);
  pParams->ucMarker = p[1] >> 7;
  pParams->ucExtension = (p[0] >> 4) & 1;
  pParams->ucPadding = (p[0] >> 5) & 1;
  *puiPayloadOffset = header;
  *puiPayloadLength = end - header;
  return true;
}

bool Qor_RtcpParseSenderInfo(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength,
                             T_Qor_RtcpSenderInfo* pInfo) {
  if (uiLength < kSenderInfoEnd || p[1] != 200) return false;
  *pInfo = {};
  pInfo->uiSsrc = Be32(p + 4);
  // The high word holds the NTP seconds, the low word the fraction.
  pInfo->ullNtp = static_cast<T_Qor_UInt64>(Be32(p + 8)) << 32 | Be32(p + 12);
  pInfo->uiRtpTimestamp = Be32(p + 16);
  pInfo->uiPacketCount = Be32(p + 20);
  pInfo->uiOctetCount = Be32(p + 24);
  return true;
}

bool Qor_RtcpParseReportBlock(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength,
                              T_Qor_RtcpReportBlock* pBlock) {
  // The low five bits count the report blocks. Only the first block is read, however many there
  // are.
  if (uiLength < 8 || (p[0] & 0x1F) == 0 || (p[1] != 200 && p[1] != 201)) return false;
  const T_Qor_UInt32 at = p[1] == 200 ? kSenderInfoEnd : 8;
  // An SR needs 28 + 24 = 52 bytes here, an RR 8 + 24 = 32.
  if (at + kReportBlock > uiLength) return false;  // the whole block lies in the packet
  const T_Qor_UInt8* b = p + at;
  *pBlock = {};
  pBlock->uiSsrc = Be32(b);
  pBlock->uiFractionLost = b[4];
  const T_Qor_UInt32 lost = static_cast<T_Qor_UInt32>(b[5]) << 16 | b[6] << 8 | b[7];
  // The loss is a signed 24-bit number, since duplicates can make it negative. Shifting up and
  // back down copies its sign bit: 0xFFFFFF becomes 0xFFFFFF00 and then -1, while 5 stays 5.
  pBlock->iCumulativeLost = static_cast<T_Qor_Int32>(lost << 8) >> 8;
  pBlock->uiExtendedHighest = Be32(b + 8);
  pBlock->uiJitter = Be32(b + 12);
  pBlock->uiLsr = Be32(b + 16);
  pBlock->uiDlsr = Be32(b + 20);
  // This is the end that sent the report, taken from the packet header; uiSsrc above is the stream
  // the block reports on.
  pBlock->uiSenderSsrc = Be32(p + 4);
  return true;
}

bool Qor_RtcpParseApp(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength, T_Qor_RtcpApp* pApp) {
  if (uiLength < kAppHeader || p[1] != 204) return false;
  // The field holds the length in 32-bit words less one: 2 means 12 bytes and no data, 5 means 24
  // bytes and 12 of data. Bytes beyond this length are ignored.
  const T_Qor_UInt32 length = (static_cast<T_Qor_UInt32>(p[2] << 8 | p[3]) + 1) * 4;
  if (length < kAppHeader || length > uiLength) return false;
  *pApp = {};
  // Points into the caller's packet, so it is valid only as long as that buffer is.
  pApp->pData = p + kAppHeader;
  pApp->uiLength = length - kAppHeader;
  pApp->uiSsrc = Be32(p + 4);
  std::memcpy(pApp->acName, p + 8, 4);
  pApp->ucSubtype = p[0] & 0x1F;
  return true;
}

int Qor_RtpOnRtcpReceived(T_Qor_RtpSession h, T_Qor_UInt8 ucKind, T_Qor_UInt8* pPacket,
                          T_Qor_UInt16 usLength) {
  if (pPacket == nullptr || usLength == 0) return -1;
  if (ucKind != 204) return OnReport(h, false, pPacket, usLength);
  // Without a listener the packet is accepted unparsed, so a malformed one also gives 0.
  if (CallbacksOf(h).fnAppReceived == nullptr) return 0;
  Delivery d{};
  if (!Qor_RtcpParseApp(pPacket, usLength, &d.app)) return -1;
  d.eKind = kAppReceived;
  // The data has to travel with the record, since the packet buffer goes back to the kit before
  // the timer worker runs.
  std::memcpy(d.aucData, d.app.pData, d.app.uiLength);
  return Post(h, d, d.app.uiLength);
}

int Qor_RtpOnGetBuffer(IFX_RTP_Session, void* pUser, T_Qor_UInt8** ppBuffer) {
  if (ppBuffer == nullptr) return -1;
  *ppBuffer = nullptr;
  auto h = static_cast<T_Qor_RtpSession>(pUser);
  if (h == nullptr || !(h->m_ucRtpFlags & e_Qor_RtpSide_Receive)) return -1;
  const T_Qor_RtpSessionCallbacks cb = CallbacksOf(h);
  if (cb.fnGetBuffer == nullptr) return -1;
  T_Qor_UInt32 size = kIfxRtpSpareSize;
  // A buffer lent earlier and not yet delivered is used again, so a malformed or foreign packet
  // costs the owner no new one.
  if (h->m_pRxBuffer == nullptr || IsSpare(h->m_pRxBuffer)) {
    // Ask again while on the spare, so delivery resumes once buffers return.
    void* pLent = cb.fnGetBuffer(h->m_pUserData, 0, 0, &size);
    // The owner may have changed size before it answered with null, so the spare's own size is put
    // back.
    if (pLent == nullptr) size = kIfxRtpSpareSize;
    h->m_pRxBuffer = pLent != nullptr ? pLent : IFX_RTP_SpareBuffer();
    h->m_uiRxSize = size;
  }
  // The call names no session, so the size is set before each receive, also when the buffer is one
  // already held.
  IFX_RTP_SetReceiveSize(h->m_uiRxSize);
  *ppBuffer = static_cast<T_Qor_UInt8*>(h->m_pRxBuffer);
  return 0;
}

int Qor_RtpOnPacketFrom(T_Qor_RtpSession h, T_Qor_UInt8* pPacket, T_Qor_Int16 iLength,
                        const T_Qor_RtpEnd& source, T_Qor_UInt64 ullArrivalMs) {
  // Only the buffer handed out by Qor_RtpOnGetBuffer is accepted, as the pointer is later given to
  // the owner as its own.
  if (iLength <= 0 || pPacket == nullptr || pPacket != h->m_pRxBuffer) return -1;
  const T_Qor_RtpSessionCallbacks cb = CallbacksOf(h);
  if (cb.fnPacketReceived == nullptr) return 0;
  T_Qor_RtpPacketParams params;
  T_Qor_UInt32 offset = 0, length = 0;
  if (!Qor_RtpParsePacket(pPacket, static_cast<T_Qor_UInt32>(iLength), &params, &offset, &length)) {
    ++h->m_uiMalformed;  // the buffer stays lent for the next packet
    return -1;
  }
  // Only the low 32 bits are kept, so the value wraps after about 49.7 days; differences taken in
  // unsigned arithmetic still hold.
  params.uiArrivalMs = static_cast<T_Qor_UInt32>(ullArrivalMs);
  // Comes after the parse, so that a malformed datagram cannot take the latch.
  if (!Heard(h, source)) {
    ++h->m_uiForeign;
    return -1;
  }
  // Tested after the source, so the latch also works while the owner is out of buffers, and
  // m_uiNoBuffer counts only packets that would have been delivered.
  if (IsSpare(pPacket)) {
    ++h->m_uiNoBuffer;
    return 0;
  }
  T_Qor_RtpPacketParams* pParams = nullptr;
  // The parameters are allocated before the buffer is given up; if that fails, the buffer stays
  // lent and serves the next packet.
  if (Qor_RtpPacketParamsCreate(&pParams) != e_Qor_Status_Success) return -1;
  *pParams = params;
  // Ownership passes to the owner with the call below. Clearing the pointer first makes the next
  // Qor_RtpOnGetBuffer ask for a new buffer and keeps FreeSession from returning this one a second
  // time.
  h->m_pRxBuffer = nullptr;
  ++h->m_uiDelivered;
  cb.fnPacketReceived(h->m_pUserData, pPacket, pPacket + offset, length, pParams);
  return 0;
}

// Fetches the source and arrival time from the kit and leaves the rest to Qor_RtpOnPacketFrom. A
// packet whose source cannot be told is refused, since the filter would have nothing to compare.
int Qor_RtpOnPacket(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8* pPacket, T_Qor_Int16 iLength) {
  auto h = static_cast<T_Qor_RtpSession>(pUser);
  T_Qor_RtpEnd source{};
  if (h == nullptr || IFX_RTP_SessGetRtpSource(hSess, source.acAddress, sizeof source.acAddress,
                                               &source.usPort) != 0)
    return -1;
  return Qor_RtpOnPacketFrom(h, pPacket, iLength, source, IFX_RTP_SessGetRtpArrivalMs(hSess));
}

const x_IFX_RTP_Callbacks* Qor_RtpStackCallbacks() {
  // The entries are positional and must follow the member order of x_IFX_RTP_Callbacks. The table
  // is static, so the pointer handed to the kit stays valid for every session.
  static const x_IFX_RTP_Callbacks table = {Qor_RtpOnGetBuffer,
                                            OnRtcpBuffer,
                                            Qor_RtpOnPacket,
                                            OnSrTimestamp,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            OnRtcpIn<204>,
                                            OnRtcpBuilt,
                                            OnRtcpBuilt,
                                            nullptr,
                                            OnRtcpIn<201>,
                                            OnRtcpIn<200>,
                                            nullptr};
  return &table;
}

// The record belongs to the caller and is released with Qor_RtpPacketParamsDestroy; one that goes
// out with a delivered packet is not freed on the receive path.
T_Qor_Status Qor_RtpPacketParamsCreate(T_Qor_RtpPacketParams** pp) {
  if (pp == nullptr) return e_Qor_Status_NullPointer;
  return Qor_AllocT(sizeof(T_Qor_RtpPacketParams), pp);
}

T_Qor_Status Qor_RtpPacketParamsDestroy(T_Qor_RtpPacketParams** pp) {
  if (pp == nullptr) return e_Qor_Status_NullPointer;
  Qor_Free(pp);
  return e_Qor_Status_Success;
}
