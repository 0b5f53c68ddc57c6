// RTP and RTCP on the wire: the RTP header read against its length, the
// compound RTCP packet walked by its length fields before anything in it is
// read, the SR, RR, SDES and BYE writers, and the report interval.
#include <cstring>

#include "ifx_rtp_private.h"

namespace {

// Translates between caller-owned byte buffers and host-order structs, keeping no state between
// calls. Incoming RTP goes through IFX_RTP_ReadHeader alone, which checks and parses in one pass.
// Incoming RTCP needs an order: IFX_RTP_RtcpIsValid must accept the whole datagram before
// IFX_RTP_RtcpAt steps through it and IFX_RTP_ReadReport parses a packet, because those two check
// no bounds. The RTCP writers take no buffer size and return the bytes written, so a caller builds
// a compound by adding up the lengths.
constexpr T_Qor_UInt8 kVersion = 2;
constexpr T_Qor_UInt8 kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kApp = 204;
constexpr T_Qor_UInt32 kBlockSize = 24;
// The 4-byte header and SSRC make 8; an SR adds 20 bytes of sender information before its blocks.
constexpr T_Qor_UInt32 kSrHead = 28, kRrHead = 8;

T_Qor_UInt16 Get16(const T_Qor_UInt8* p) { return static_cast<T_Qor_UInt16>(p[0] << 8 | p[1]); }
T_Qor_UInt32 Get32(const T_Qor_UInt8* p) {
  return static_cast<T_Qor_UInt32>(p[0]) << 24 | static_cast<T_Qor_UInt32>(p[1]) << 16 |
         static_cast<T_Qor_UInt32>(p[2]) << 8 | p[3];
}
void Put16(T_Qor_UInt8* p, T_Qor_UInt32 v) {
  p[0] = static_cast<T_Qor_UInt8>(v >> 8);
  p[1] = static_cast<T_Qor_UInt8>(v);
}
void Put32(T_Qor_UInt8* p, T_Qor_UInt32 v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

// The common RTCP header: V=2, no padding, the count, the type and the
// length in 32-bit words minus one.
void PutRtcpHeader(T_Qor_UInt8* p, T_Qor_UInt8 ucCount, T_Qor_UInt8 ucType, T_Qor_UInt32 uiLength) {
  // The mask keeps a count above 31 from spilling into the padding and version bits.
  p[0] = static_cast<T_Qor_UInt8>(kVersion << 6 | (ucCount & 0x1F));
  p[1] = ucType;
  // uiLength must be a non-zero multiple of 4: 52 bytes are written as 12, while 0 would wrap to
  // 0xFFFF.
  Put16(p + 2, uiLength / 4 - 1);
}

// The SDES chunks of a packet body stay inside it: each chunk is an SSRC,
// items of type and length, an end item, and padding to a word.
bool SdesFits(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength, T_Qor_UInt8 ucChunks) {
  T_Qor_UInt32 at = 4;
  for (T_Qor_UInt8 chunk = 0; chunk < ucChunks; ++chunk) {
    at += 4;
    while (at < uiLength && p[at] != 0) {
      // The first test must come first: it proves the length byte at at + 1 is inside before the
      // second test reads it.
      if (at + 2 > uiLength || at + 2 + p[at + 1] > uiLength) return false;
      at += 2 + p[at + 1];
    }
    // Catches a chunk with no end item, and also an SSRC that ran past the end, since the step
    // over it is unchecked.
    if (at >= uiLength) return false;
    at = (at + 4) & ~3u;  // the end item and the padding to the next word
    if (at > uiLength) return false;
  }
  return true;
}

// One packet's own counts fit its length (padding taken off).
bool PacketFits(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength) {
  T_Qor_UInt8 ucCount = p[0] & 0x1F;
  switch (p[1]) {
    case kSr: return kSrHead + kBlockSize * ucCount <= uiLength;
    case kRr: return kRrHead + kBlockSize * ucCount <= uiLength;
    case kSdes: return SdesFits(p, uiLength, ucCount);
    case kBye: return 4 + 4u * ucCount <= uiLength;
    case kApp: return uiLength >= 12;
    // Unknown types pass, so a compound carrying one is still accepted on its length fields.
    default: return true;
  }
}

void ReadBlock(const T_Qor_UInt8* p, x_IFX_RTP_ReportBlock* pBlock) {
  pBlock->uiSsrc = Get32(p);
  pBlock->ucFractionLost = p[4];
  T_Qor_UInt32 uiLost = Get32(p + 4) & 0xFFFFFF;
  // Shifting up and back down copies bit 23 into the top byte: 0xFFFFFF becomes -1.
  pBlock->iCumulativeLost = static_cast<T_Qor_Int32>(uiLost << 8) >> 8;
  pBlock->uiExtendedHighest = Get32(p + 8);
  pBlock->uiJitter = Get32(p + 12);
  pBlock->uiLsr = Get32(p + 16);
  pBlock->uiDlsr = Get32(p + 20);
}

void WriteBlock(const x_IFX_RTP_ReportBlock& xBlock, T_Qor_UInt8* p) {
  Put32(p, xBlock.uiSsrc);
  Put32(p + 4, static_cast<T_Qor_UInt32>(xBlock.iCumulativeLost) & 0xFFFFFF);
  // Must follow the Put32 above, which writes zero into this byte as the top of the 24-bit loss.
  p[4] = xBlock.ucFractionLost;
  Put32(p + 8, xBlock.uiExtendedHighest);
  Put32(p + 12, xBlock.uiJitter);
  Put32(p + 16, xBlock.uiLsr);
  Put32(p + 20, xBlock.uiDlsr);
}

}  // namespace

// ---- RTP ----------------------------------------------------------------------------

bool IFX_RTP_ReadHeader(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength, x_IFX_RTP_Header* pHeader) {
  if (p == nullptr || uiLength < kIfxRtpHeaderSize || p[0] >> 6 != kVersion) return false;
  // Fields are filled in as the checks proceed, so after a false return *pHeader may be partly
  // written.
  x_IFX_RTP_Header& h = *pHeader;
  h.ucPadding = (p[0] >> 5) & 1;
  h.ucExtension = (p[0] >> 4) & 1;
  h.ucCsrcCount = p[0] & 0x0F;
  h.ucMarker = p[1] >> 7;
  h.ucPayloadType = p[1] & 0x7F;
  h.usSequence = Get16(p + 2);
  h.uiTimestamp = Get32(p + 4);
  h.uiSsrc = Get32(p + 8);
  T_Qor_UInt32 at = kIfxRtpHeaderSize + 4u * h.ucCsrcCount;
  if (at > uiLength) return false;
  for (T_Qor_UInt8 i = 0; i < h.ucCsrcCount; ++i)
    h.auiCsrc[i] = Get32(p + kIfxRtpHeaderSize + 4 * i);
  if (h.ucExtension) {
    if (at + 4 > uiLength) return false;
    // The extension's length field leaves out its own 4-byte header: with no CSRCs and a length of
    // 2, at goes from 12 to 24.
    at += 4 + 4u * Get16(p + at + 2);
    if (at > uiLength) return false;
  }
  T_Qor_UInt32 uiPadding = 0;
  if (h.ucPadding) {
    uiPadding = p[uiLength - 1];
    // The padding count includes its own byte, so 0 is invalid. The second test keeps the payload
    // length below from wrapping; an empty payload is allowed.
    if (uiPadding == 0 || at + uiPadding > uiLength) return false;
  }
  h.uiPayloadOffset = at;
  h.uiPayloadLength = uiLength - at - uiPadding;
  return true;
}

void IFX_RTP_WriteHeader(const x_IFX_RTP_Header& h, T_Qor_UInt8* p) {
  // Sets the padding and extension flags only; the bytes they announce are left to the caller.
  p[0] = static_cast<T_Qor_UInt8>(kVersion << 6 | (h.ucPadding & 1) << 5 |
                                  (h.ucExtension & 1) << 4 | (h.ucCsrcCount & 0x0F));
  p[1] = static_cast<T_Qor_UInt8>((h.ucMarker & 1) << 7 | (h.ucPayloadType & 0x7F));
  Put16(p + 2, h.usSequence);
  Put32(p + 4, h.uiTimestamp);
  Put32(p + 8, h.uiSsrc);
  for (T_Qor_UInt8 i = 0; i < (h.ucCsrcCount & 0x0F); ++i)
    Put32(p + kIfxRtpHeaderSize + 4 * i, h.auiCsrc[i]);
}

// ---- RTCP reading ---------------------------------------------------------------------

bool IFX_RTP_RtcpIsValid(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength) {
  if (p == nullptr || uiLength < 4 || (p[1] != kSr && p[1] != kRr)) return false;
  for (T_Qor_UInt32 at = 0; at < uiLength;) {
    // Comparing the remainder avoids the overflow at + 4 could have; at never exceeds uiLength
    // here.
    if (uiLength - at < 4 || p[at] >> 6 != kVersion) return false;
    // At least 4 even for a zero length field, so the walk always advances.
    T_Qor_UInt32 uiPacket = (Get16(p + at + 2) + 1u) * 4;
    if (uiPacket > uiLength - at) return false;
    T_Qor_UInt32 uiBody = uiPacket;
    if ((p[at] >> 5) & 1) {
      T_Qor_UInt8 ucPad = p[at + uiPacket - 1];
      // Only the last packet of a compound may carry padding.
      if (at + uiPacket != uiLength || ucPad == 0 || ucPad > uiPacket - 4) return false;
      uiBody -= ucPad;
    }
    // Checked against the body without padding, so padding bytes can't pass for report blocks or
    // sources.
    if (!PacketFits(p + at, uiBody)) return false;
    at += uiPacket;
  }
  return true;
}

void IFX_RTP_RtcpAt(const T_Qor_UInt8* p, T_Qor_UInt32 uiOffset, T_Qor_UInt8* pucType,
                    T_Qor_UInt32* puiLength) {
  *pucType = p[uiOffset + 1];
  *puiLength = (Get16(p + uiOffset + 2) + 1u) * 4;
}

void IFX_RTP_ReadReport(const T_Qor_UInt8* p, x_IFX_RTP_Report* pReport) {
  x_IFX_RTP_Report& r = *pReport;
  r.ucSenderReport = p[1] == kSr;
  r.uiSsrc = Get32(p + 4);
  r.ucBlocks = p[0] & 0x1F;
  T_Qor_UInt32 at = kRrHead;
  // For an RR the sender fields of *pReport are left untouched.
  if (r.ucSenderReport) {
    r.uiNtpSeconds = Get32(p + 8);
    r.uiNtpFraction = Get32(p + 12);
    r.uiRtpTimestamp = Get32(p + 16);
    r.uiPackets = Get32(p + 20);
    r.uiOctets = Get32(p + 24);
    at = kSrHead;
  }
  // The 5-bit count can't exceed 31, the size of axBlocks.
  for (T_Qor_UInt8 i = 0; i < r.ucBlocks; ++i) ReadBlock(p + at + kBlockSize * i, &r.axBlocks[i]);
}

// ---- RTCP writing ------------------------------------------------------------------------

T_Qor_UInt32 IFX_RTP_WriteReport(const x_IFX_RTP_Report& r, T_Qor_UInt8* p) {
  // 31 is the limit of both the count field and axBlocks; further blocks are dropped.
  T_Qor_UInt8 ucBlocks = r.ucBlocks > 31 ? 31 : r.ucBlocks;
  Put32(p + 4, r.uiSsrc);
  T_Qor_UInt32 at = kRrHead;
  if (r.ucSenderReport) {
    Put32(p + 8, r.uiNtpSeconds);
    Put32(p + 12, r.uiNtpFraction);
    Put32(p + 16, r.uiRtpTimestamp);
    Put32(p + 20, r.uiPackets);
    Put32(p + 24, r.uiOctets);
    at = kSrHead;
  }
  for (T_Qor_UInt8 i = 0; i < ucBlocks; ++i) WriteBlock(r.axBlocks[i], p + at + kBlockSize * i);
  T_Qor_UInt32 uiLength = at + kBlockSize * ucBlocks;
  PutRtcpHeader(p, ucBlocks, r.ucSenderReport ? kSr : kRr, uiLength);
  return uiLength;
}

T_Qor_UInt32 IFX_RTP_WriteSdes(T_Qor_UInt32 uiSsrc, const char* pCname, T_Qor_UInt8* p) {
  size_t cname = std::strlen(pCname);
  // The item's length is a single byte, so a longer name is cut.
  if (cname > 255) cname = 255;
  Put32(p + 4, uiSsrc);
  p[8] = IFX_RTP_SDES_CNAME;
  p[9] = static_cast<T_Qor_UInt8>(cname);
  std::memcpy(p + 10, pCname, cname);
  // The end item and zero padding up to the next word.
  T_Qor_UInt32 uiEnd = 10 + static_cast<T_Qor_UInt32>(cname);
  // Adding 4 before rounding down leaves room for at least one zero, the end item: a 5-byte name
  // ends at 15 and gives 16, a 6-byte name ends at 16 and gives 20.
  T_Qor_UInt32 uiLength = (uiEnd + 4) & ~3u;
  std::memset(p + uiEnd, 0, uiLength - uiEnd);
  PutRtcpHeader(p, 1, kSdes, uiLength);
  return uiLength;
}

T_Qor_UInt32 IFX_RTP_WriteBye(T_Qor_UInt32 uiSsrc, T_Qor_UInt8* p) {
  Put32(p + 4, uiSsrc);
  PutRtcpHeader(p, 1, kBye, 8);
  return 8;
}

double IFX_RTP_RtcpInterval(T_Qor_UInt32 uiMembers, T_Qor_UInt32 uiSenders,
                            double dRtcpBitsPerSecond, bool bWeSent, double dAverageSize,
                            bool bInitial) {
  const double kMinimum = bInitial ? 2.5 : 5.0;
  double dBytesPerSecond = dRtcpBitsPerSecond / 8;
  double dMembers = uiMembers;
  // At exactly a quarter the split changes nothing: with 8 members and 2 senders, 2 / 0.25 and 6 /
  // 0.75 both equal 8. With more senders, everyone shares the whole bandwidth.
  if (uiSenders <= uiMembers / 4.0) {
    // Senders get a quarter of the bandwidth among themselves, receivers the rest.
    if (bWeSent) {
      dBytesPerSecond *= 0.25;
      dMembers = uiSenders;
    } else {
      dBytesPerSecond *= 0.75;
      dMembers -= uiSenders;
    }
  }
  // 100-byte packets, 2 members and 50 bytes per second give 4 s, which stands initially but is
  // raised to 5 s later. Zero bandwidth falls back to the minimum instead of dividing by zero.
  double dInterval = dBytesPerSecond > 0 ? dAverageSize * dMembers / dBytesPerSecond : kMinimum;
  return dInterval < kMinimum ? kMinimum : dInterval;
}
