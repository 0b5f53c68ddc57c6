// Decoding of DNS answer messages: every read is checked against the
// message's length, compression pointers are followed a bounded number of
// times, and every text is refused rather than cut when it does not fit.
// Also how long a message may be kept.
#include <cstdio>
#include <cstring>

#include "qor_dns_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Dns;
constexpr T_Qor_UInt32 kHeaderSize = 12;
constexpr T_Qor_UInt16 kSoaType = 6;
constexpr T_Qor_UInt32 kSoaMinimumFromEnd = 4;  // MINIMUM is the last field of its data
constexpr int kMaxJumps = 64;  // more pointers than labels can exist in a valid name
constexpr T_Qor_UInt32 kMaxNameOctets = 255;

// A read cursor over the message.
class Reader {
 public:
  Reader(const T_Qor_UInt8* pMessage, T_Qor_UInt32 length)
      : m_pMessage(pMessage), m_uiLength(length) {}

  bool U16(T_Qor_UInt32& at, T_Qor_UInt16& value) const {
    if (at + 2 > m_uiLength) return false;
    value = static_cast<T_Qor_UInt16>(m_pMessage[at] << 8 | m_pMessage[at + 1]);
    at += 2;
    return true;
  }
  bool U32(T_Qor_UInt32& at, T_Qor_UInt32& value) const {
    T_Qor_UInt16 high = 0, low = 0;
    if (!U16(at, high) || !U16(at, low)) return false;
    value = static_cast<T_Qor_UInt32>(high) << 16 | low;
    return true;
  }
  bool Bytes(T_Qor_UInt32& at, void* pOut, T_Qor_UInt32 count) const {
    if (at > m_uiLength || count > m_uiLength - at) return false;
    std::memcpy(pOut, m_pMessage + at, count);
    at += count;
    return true;
  }
  // A character-string: a length byte and that many bytes, as a C text.
  bool Text(T_Qor_UInt32& at, char (&out)[kQorDnsNameSize]) const {
    if (at >= m_uiLength) return false;
    T_Qor_UInt32 count = m_pMessage[at++];
    if (!Bytes(at, out, count)) return false;
    out[count] = '\0';
    return true;
  }
  // A domain name in dotted form (the root as "."); at moves past its
  // uncompressed part. Dots and backslashes inside labels and bytes
  // outside printable ASCII are written as "\DDD".
  bool Name(T_Qor_UInt32& at, char (&out)[kQorDnsNameSize]) const;

 private:
  bool AppendLabel(T_Qor_UInt32 from, T_Qor_UInt32 count, char (&out)[kQorDnsNameSize],
                   T_Qor_UInt32& used) const;
  const T_Qor_UInt8* m_pMessage;
  T_Qor_UInt32 m_uiLength;
};

bool Reader::AppendLabel(T_Qor_UInt32 from, T_Qor_UInt32 count, char (&out)[kQorDnsNameSize],
                         T_Qor_UInt32& used) const {
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_UInt8 c = m_pMessage[from + i];
    char piece[5] = {static_cast<char>(c), '\0'};
    if (c <= ' ' || c >= 0x7F || c == '.' || c == '\\')
      std::snprintf(piece, sizeof(piece), "\\%03u", c);
    T_Qor_UInt32 pieceLength = static_cast<T_Qor_UInt32>(std::strlen(piece));
    if (used + pieceLength + 1 > kQorDnsNameSize) return false;
    std::memcpy(out + used, piece, pieceLength);
    used += pieceLength;
  }
  return true;
}

bool Reader::Name(T_Qor_UInt32& at, char (&out)[kQorDnsNameSize]) const {
  T_Qor_UInt32 cursor = at, used = 0, octets = 0;
  bool jumped = false;
  for (int jumps = 0;;) {
    if (cursor >= m_uiLength) return false;
    T_Qor_UInt8 length = m_pMessage[cursor];
    if ((length & 0xC0) == 0xC0) {
      if (cursor + 2 > m_uiLength || ++jumps > kMaxJumps) return false;
      if (!jumped) at = cursor + 2;
      jumped = true;
      cursor = (static_cast<T_Qor_UInt32>(length & 0x3F) << 8) | m_pMessage[cursor + 1];
      continue;
    }
    if ((length & 0xC0) != 0) return false;  // reserved label kinds
    if (length == 0) break;
    octets += length + 1u;
    if (octets > kMaxNameOctets || cursor + 1 + length > m_uiLength) return false;
    if (used > 0) out[used++] = '.';
    if (!AppendLabel(cursor + 1, length, out, used)) return false;
    cursor += 1u + length;
  }
  if (!jumped) at = cursor + 1;
  if (used == 0) out[used++] = '.';
  out[used] = '\0';
  return true;
}

// The record data of the types the client hands on; false when it does not
// fill its declared length exactly.
bool DecodeData(const Reader& reader, T_Qor_UInt32 at, T_Qor_UInt32 end, T_Qor_DnsRecord& record) {
  switch (record.m_uiType) {
    case e_Qor_DnsType_A: return end - at == 4 && reader.Bytes(at, record.m_address, 4);
    case e_Qor_DnsType_Aaaa: return end - at == 16 && reader.Bytes(at, record.m_address, 16);
    case e_Qor_DnsType_Cname: return reader.Name(at, record.m_target) && at == end;
    case e_Qor_DnsType_Srv:
      return reader.U16(at, record.m_uiPriority) && reader.U16(at, record.m_uiWeight) &&
             reader.U16(at, record.m_uiPort) && at <= end && reader.Name(at, record.m_target) &&
             at == end;
    case e_Qor_DnsType_Naptr:
      return reader.U16(at, record.m_uiOrder) && reader.U16(at, record.m_uiPreference) &&
             reader.Text(at, record.m_flags) && reader.Text(at, record.m_service) &&
             reader.Text(at, record.m_regexp) && at <= end && reader.Name(at, record.m_target) &&
             at == end;
    default: return false;
  }
}

bool IsHandedOn(T_Qor_UInt16 type) {
  return type == e_Qor_DnsType_A || type == e_Qor_DnsType_Aaaa || type == e_Qor_DnsType_Cname ||
         type == e_Qor_DnsType_Srv || type == e_Qor_DnsType_Naptr;
}

}  // namespace

T_Qor_Status Qor_DnsDecodeAnswer(const T_Qor_UInt8* pMessage, T_Qor_UInt32 length,
                                 T_Qor_DnsRecord* pRecords, T_Qor_UInt32 capacity,
                                 T_Qor_UInt32* puiCount) {
  if (pMessage == nullptr || puiCount == nullptr || (pRecords == nullptr && capacity > 0)) {
    return QOR_CATCH(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_NullPointer);
  }
  *puiCount = 0;
  Reader reader(pMessage, length);
  T_Qor_UInt32 at = 4;
  T_Qor_UInt16 questions = 0, answers = 0;
  if (length < kHeaderSize || !reader.U16(at, questions) || !reader.U16(at, answers)) {
    return QOR_FAIL(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_InvalidParameter);
  }
  at = kHeaderSize;
  T_Qor_DnsRecord scratch;
  for (T_Qor_UInt16 i = 0; i < questions; ++i) {
    T_Qor_UInt32 typeAndClass = 0;
    if (!reader.Name(at, scratch.m_name) || !reader.U32(at, typeAndClass)) {
      return QOR_FAIL(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_InvalidParameter);
    }
  }
  T_Qor_UInt32 count = 0;
  for (T_Qor_UInt16 i = 0; i < answers; ++i) {
    std::memset(&scratch, 0, sizeof(scratch));
    T_Qor_UInt16 dataLength = 0;
    if (!reader.Name(at, scratch.m_name) || !reader.U16(at, scratch.m_uiType) ||
        !reader.U16(at, scratch.m_uiClass) || !reader.U32(at, scratch.m_uiTtl) ||
        !reader.U16(at, dataLength) || dataLength > length - at) {
      return QOR_FAIL(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_InvalidParameter);
    }
    T_Qor_UInt32 end = at + dataLength;
    if (IsHandedOn(scratch.m_uiType)) {
      if (!DecodeData(reader, at, end, scratch)) {
        return QOR_FAIL(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_InvalidParameter);
      }
      if (count == capacity)
        return QOR_FAIL(kModule, e_Qor_DnsFn_Decode, e_Qor_Status_InsufficientBuffer);
      pRecords[count++] = scratch;
    }
    at = end;
  }
  *puiCount = count;
  return e_Qor_Status_Success;
}

namespace {

// A TTL with its top bit set counts as 0 (RFC 2181 section 8).
T_Qor_UInt32 Lesser(T_Qor_UInt32 ttl, T_Qor_UInt32 other) {
  if ((other & 0x80000000u) != 0) other = 0;
  return other < ttl ? other : ttl;
}

}  // namespace

T_Qor_UInt32 Qor_DnsAnswerTtl(const T_Qor_UInt8* pMessage, T_Qor_UInt32 length) {
  Reader reader(pMessage, length);
  T_Qor_UInt32 at = 4;
  T_Qor_UInt16 questions = 0, answers = 0, authorities = 0;
  char name[kQorDnsNameSize];
  if (pMessage == nullptr || length < kHeaderSize || !reader.U16(at, questions) ||
      !reader.U16(at, answers) || !reader.U16(at, authorities))
    return 0;
  at = kHeaderSize;
  for (T_Qor_UInt16 i = 0; i < questions; ++i) {
    T_Qor_UInt32 typeAndClass = 0;
    if (!reader.Name(at, name) || !reader.U32(at, typeAndClass)) return 0;
  }
  // The answer records, then (for a negative answer) the authority ones.
  const T_Qor_UInt32 records = answers > 0 ? answers : answers + authorities;
  T_Qor_UInt32 ttl = 0xFFFFFFFFu;
  bool found = false;
  for (T_Qor_UInt32 i = 0; i < records; ++i) {
    T_Qor_UInt16 type = 0, dnsClass = 0, dataLength = 0;
    T_Qor_UInt32 recordTtl = 0;
    if (!reader.Name(at, name) || !reader.U16(at, type) || !reader.U16(at, dnsClass) ||
        !reader.U32(at, recordTtl) || !reader.U16(at, dataLength) || dataLength > length - at)
      return 0;
    const T_Qor_UInt32 end = at + dataLength;
    if (answers > 0) {
      ttl = Lesser(ttl, recordTtl);
      found = true;
    } else if (type == kSoaType && dataLength >= kSoaMinimumFromEnd) {
      // A negative answer lives as long as the SOA that vouches for it (RFC 2308 section 5).
      T_Qor_UInt32 minimumAt = end - kSoaMinimumFromEnd, minimum = 0;
      reader.U32(minimumAt, minimum);
      ttl = Lesser(Lesser(ttl, recordTtl), minimum);
      found = true;
    }
    at = end;
  }
  return found ? ttl : 0;
}
