// STUN message reader and writer. Attributes are not padded in the classic
// form; every read is checked against what is left of the datagram.
#include "qor_stun_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qor_print.h"
#include "qor_random.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt8 kTraceLevel = 3;
// Type and length, two bytes each; the length counts the value only, not this head.
constexpr T_Qor_UInt16 kAttrHead = 4;
// Pad and family of one byte each, a two-byte port and a four-byte address.
constexpr T_Qor_UInt16 kAddressSize = 8;
constexpr T_Qor_UInt16 kChangeRequestSize = 4;
// Two pad bytes, the class and the number, ahead of the reason text.
constexpr T_Qor_UInt16 kErrorHead = 4;
// A reason fills at most the 255 bytes its buffer holds before the terminator.
constexpr T_Qor_UInt16 kErrorMaxSize = kErrorHead + kQorStunStringSize - 1;
// Unknown types from here up are skipped by the reader; unknown types below it fail the message.
constexpr T_Qor_UInt16 kFirstOptional = 0x8000;

// The values are the type numbers on the wire and also the indexes into kAttrNames. ParseAttribute
// takes kReflected as the highest known type, so a new last entry must move that bound too.
enum e_Attr : T_Qor_UInt16 {
  kMapped = 1,
  kResponse = 2,
  kChangeRequest = 3,
  kSource = 4,
  kChanged = 5,
  kUsername = 6,
  kPassword = 7,
  kIntegrity = 8,
  kError = 9,
  kUnknown = 10,
  kReflected = 11,
};

// Indexed by attribute type, so the order must follow e_Attr; the first entry only fills index 0,
// which is no attribute. ParseAttribute checks the range before it looks a name up.
const char* const kAttrNames[] = {
    "",
    "MappedAddress",
    "ResponseAddress",
    "ChangeRequest",
    "SourceAddress",
    "ChangedAddress",
    "Username",
    "Password",
    "MessageIntegrity",
    "ErrorCode",
    "UnknownAttribute",
    "ReflectedFrom",
};

// Network byte order, read bytewise so that p needs no alignment. The caller must have checked
// that the bytes are there.
T_Qor_UInt16 Read16(const T_Qor_UInt8* p) { return static_cast<T_Qor_UInt16>(p[0] << 8 | p[1]); }
// The casts come before the shifts so that a first byte of 0x80 or more does not shift into the
// sign bit of an int.
T_Qor_UInt32 Read32(const T_Qor_UInt8* p) {
  return static_cast<T_Qor_UInt32>(p[0]) << 24 | static_cast<T_Qor_UInt32>(p[1]) << 16 |
         static_cast<T_Qor_UInt32>(p[2]) << 8 | p[3];
}

// ---- Reading ----------------------------------------------------------------

// The address attributes share one form; their record fields by type.
struct AddressSlot {
  e_Attr type;
  // Pointers to members, not to one record's fields, so the one constant table serves every
  // message passed in.
  T_Qor_Bool T_Qor_StunMessage::*has;
  T_Qor_StunAddress T_Qor_StunMessage::*value;
};
// ParseKnown handles these types through the table alone; Qor_StunEncode does not use it and names
// each address field itself.
const AddressSlot kAddressSlots[] = {
    {kMapped, &T_Qor_StunMessage::bHasMappedAddress, &T_Qor_StunMessage::MappedAddress},
    {kResponse, &T_Qor_StunMessage::bHasResponseAddress, &T_Qor_StunMessage::ResponseAddress},
    {kSource, &T_Qor_StunMessage::bHasSourceAddress, &T_Qor_StunMessage::SourceAddress},
    {kChanged, &T_Qor_StunMessage::bHasChangedAddress, &T_Qor_StunMessage::ChangedAddress},
    {kReflected, &T_Qor_StunMessage::bHasReflectedFrom, &T_Qor_StunMessage::ReflectedFrom},
};

// Null means that the type is not an address, and ParseKnown then goes on to its switch.
const AddressSlot* AddressSlotOf(T_Qor_UInt16 type) {
  for (const AddressSlot& slot : kAddressSlots) {
    if (slot.type == type) return &slot;
  }
  return nullptr;
}

bool ParseAddress(const T_Qor_UInt8* p, T_Qor_UInt16 size, T_Qor_StunAddress* pAddress,
                  const char* name, T_Qor_Bool bVerbose) {
  if (size != kAddressSize) {
    Qor_StunTrace(bVerbose, __LINE__, "hdrLen wrong for Address");
    return false;
  }
  // Stored before the family is judged, so a record that failed here still shows the family that
  // was received.
  pAddress->ucPad = p[0];
  pAddress->ucFamily = p[1];
  if (p[1] == 2) {
    Qor_StunTrace(bVerbose, __LINE__, "ipv6 not supported");
    return false;
  }
  if (p[1] != 1) {
    Qor_StunTrace(bVerbose, __LINE__, "bad address family: %d", p[1]);
    return false;
  }
  // The bytes 00 01 0D 96 0A 63 02 01 give family 1, port 3478 and address 0x0A630201, which is
  // 10.99.2.1.
  pAddress->usPort = Read16(p + 2);
  pAddress->uiAddress = Read32(p + 4);
  Qor_StunTrace(bVerbose, __LINE__, "%s = %u.%u.%u.%u:%d", name, p[4], p[5], p[6], p[7],
                pAddress->usPort);
  return true;
}

bool ParseString(const T_Qor_UInt8* p, T_Qor_UInt16 size, T_Qor_StunString* pString,
                 T_Qor_Bool bVerbose) {
  // Leaves room for the terminator. Together with the multiple-of-four rule below, the longest
  // value accepted is 252 bytes; an empty one passes as well.
  if (size >= kQorStunStringSize) {
    Qor_StunTrace(bVerbose, __LINE__, "String is too large");
    return false;
  }
  if (size % 4 != 0) {
    Qor_StunTrace(bVerbose, __LINE__, "Bad length string %d", size);
    return false;
  }
  std::memcpy(pString->acValue, p, size);
  // The terminator makes the value printable, but the received bytes may hold zeros themselves, so
  // usSize is the true length.
  pString->acValue[size] = '\0';
  pString->usSize = size;
  return true;
}

bool ParseErrorCode(const T_Qor_UInt8* p, T_Qor_UInt16 size, T_Qor_StunErrorCode* pError,
                    T_Qor_Bool bVerbose) {
  if (size > kErrorMaxSize) {
    Qor_StunTrace(bVerbose, __LINE__, "head on Error too large");
    return false;
  }
  // Must come before the subtraction below, which would wrap for a size under 4.
  if (size < kErrorHead) {
    Qor_StunTrace(bVerbose, __LINE__, "head on Error too small");
    return false;
  }
  pError->usPad = Read16(p);
  pError->ucClass = p[2];
  pError->ucNumber = p[3];
  // The reason is whatever follows the four head bytes and need not be a multiple of four. The
  // largest size, 259, leaves 255 bytes, and the terminator then takes the last place in the
  // buffer.
  pError->usSizeReason = static_cast<T_Qor_UInt16>(size - kErrorHead);
  std::memcpy(pError->acReason, p + kErrorHead, pError->usSizeReason);
  pError->acReason[pError->usSizeReason] = '\0';
  Qor_StunTrace(bVerbose, __LINE__, "ErrorCode = %d %d %s", pError->ucClass, pError->ucNumber,
                pError->acReason);
  return true;
}

// Expects a type from 1 to 11 and a size already checked against the datagram, as ParseAttribute
// ensures. Each has-flag is set before its value is checked, so after a failure a flag can stand
// over a value that was not filled in. When an attribute comes twice, the later one overwrites the
// earlier.
bool ParseKnown(T_Qor_UInt16 type, const T_Qor_UInt8* p, T_Qor_UInt16 size, T_Qor_StunMessage* pMsg,
                T_Qor_Bool bVerbose) {
  if (const AddressSlot* slot = AddressSlotOf(type)) {
    pMsg->*slot->has = 1;
    return ParseAddress(p, size, &(pMsg->*slot->value), kAttrNames[type], bVerbose);
  }
  switch (type) {
    case kChangeRequest:
      pMsg->bHasChangeRequest = 1;
      if (size != kChangeRequestSize) {
        Qor_StunTrace(bVerbose, __LINE__, "hdr length = %d, expecting %d", size,
                      kChangeRequestSize);
        Qor_StunTrace(bVerbose, __LINE__, "Incorrect size for ChangeRequest");
        return false;
      }
      pMsg->uiChangeRequest = Read32(p);
      Qor_StunTrace(bVerbose, __LINE__, "ChangeRequest = %u", pMsg->uiChangeRequest);
      return true;
    case kUsername: pMsg->bHasUsername = 1; return ParseString(p, size, &pMsg->Username, bVerbose);
    case kPassword: pMsg->bHasPassword = 1; return ParseString(p, size, &pMsg->Password, bVerbose);
    case kIntegrity:
      pMsg->bHasMessageIntegrity = 1;
      // Only the length is judged here; the digest is copied as it came.
      if (size != kQorStunHmacSize) {
        Qor_StunTrace(bVerbose, __LINE__, "MessageIntegrity must be 20 bytes");
        return false;
      }
      std::memcpy(pMsg->aucHmac, p, kQorStunHmacSize);
      return true;
    case kError:
      pMsg->bHasErrorCode = 1;
      return ParseErrorCode(p, size, &pMsg->ErrorCode, bVerbose);
    // The range check in ParseAttribute and the cases above leave kUnknown as the only type that
    // gets here. A list with entries fails the whole message, and usCount stays 0.
    default:  // kUnknown: only the empty list is taken
      pMsg->bHasUnknownAttributes = 1;
      return size == 0;
  }
}

// One attribute at p with 'left' bytes from its head to the end of the
// datagram; answers its whole size, or 0 when the message fails.
T_Qor_UInt32 ParseAttribute(const T_Qor_UInt8* p, T_Qor_UInt32 left, T_Qor_StunMessage* pMsg,
                            T_Qor_Bool bVerbose) {
  // Too short for a type and a length. One to three stray bytes at the end of a message end here,
  // so they fail it.
  if (left < kAttrHead) {
    Qor_StunTrace(bVerbose, __LINE__,
                  "claims attribute is larger than size of message(attribute type=%d)",
                  left >= 2 ? Read16(p) : 0);
    return 0;
  }
  const T_Qor_UInt16 type = Read16(p);
  const T_Qor_UInt16 size = Read16(p + 2);
  // The sum is made in 32 bits, so a size of 0xFFFF gives 65539 and does not wrap. With 10 bytes
  // left, a size of 8 needs 12 and fails.
  if (left < static_cast<T_Qor_UInt32>(size) + kAttrHead) {
    Qor_StunTrace(bVerbose, __LINE__,
                  "claims attribute is larger than size of message(attribute type=%d)", type);
    return 0;
  }
  if (type == 0 || type > kReflected) {
    Qor_StunTrace(bVerbose, __LINE__, "Found attribute type = Unknown, AttrLength = %d", size);
    Qor_StunTrace(bVerbose, __LINE__, "Unknown attribute: %d", type);
    // Type 0x8020 with a size of 8 is stepped over as 12 bytes, while type 12 fails the message. A
    // successful answer is at least 4, so 0 can only mean failure.
    return type >= kFirstOptional ? size + kAttrHead : 0;
  }
  Qor_StunTrace(bVerbose, __LINE__, "Found attribute type= %s, AttrLength = %d", kAttrNames[type],
                size);
  if (!ParseKnown(type, p + kAttrHead, size, pMsg, bVerbose)) {
    Qor_StunTrace(bVerbose, __LINE__, "problem parsing %s", kAttrNames[type]);
    return 0;
  }
  return size + kAttrHead;
}

// ---- Writing ----------------------------------------------------------------

class Writer {
 public:
  // Appends to a buffer it does not own. Callers chain their puts without checking each one and
  // ask Size() once at the end, since an overflow is remembered.
  Writer(T_Qor_UInt8* pBuffer, T_Qor_UInt32 capacity) : m_p(pBuffer), m_capacity(capacity) {}
  void Put16(T_Qor_UInt16 v) {
    T_Qor_UInt8 b[2] = {static_cast<T_Qor_UInt8>(v >> 8), static_cast<T_Qor_UInt8>(v)};
    Put(b, 2);
  }
  void Put32(T_Qor_UInt32 v) {
    Put16(static_cast<T_Qor_UInt16>(v >> 16));
    Put16(static_cast<T_Qor_UInt16>(v));
  }
  // A piece that does not fit is dropped whole, and an exact fit is allowed. Shorter pieces may
  // still be written after an overflow, but the flag is never cleared, so the result counts as
  // failed.
  void Put(const void* pBytes, T_Qor_UInt32 n) {
    if (m_size + n > m_capacity) {
      m_overflow = true;
      return;
    }
    std::memcpy(m_p + m_size, pBytes, n);
    m_size += n;
  }
  void Head(T_Qor_UInt16 type, T_Qor_UInt16 size) {
    Put16(type);
    Put16(size);
  }
  // Overwrites bytes already written: it checks no bounds and does not move m_size, so both bytes
  // must lie below Size().
  void Patch16(T_Qor_UInt32 at, T_Qor_UInt16 v) {
    m_p[at] = static_cast<T_Qor_UInt8>(v >> 8);
    m_p[at + 1] = static_cast<T_Qor_UInt8>(v);
  }
  // 0 stands for overflow, whatever part of the message is already in the buffer.
  T_Qor_UInt32 Size() const { return m_overflow ? 0 : m_size; }

 private:
  T_Qor_UInt8* m_p;
  T_Qor_UInt32 m_capacity;
  T_Qor_UInt32 m_size = 0;
  bool m_overflow = false;
};

void PutAddress(Writer& w, T_Qor_UInt16 type, const T_Qor_StunAddress& a, T_Qor_Bool bVerbose) {
  Qor_StunTrace(bVerbose, __LINE__, "Encoding %s: %u:%d", kAttrNames[type], a.uiAddress, a.usPort);
  w.Head(type, kAddressSize);
  // The pad goes out as 0 whatever ucPad holds, but the family is taken from the record, so
  // whoever fills in an address must set it to 1 for IPv4.
  T_Qor_UInt8 head[2] = {0, a.ucFamily};
  w.Put(head, 2);
  w.Put16(a.usPort);
  w.Put32(a.uiAddress);
}

void PutString(Writer& w, T_Qor_UInt16 type, const T_Qor_StunString& s, T_Qor_Bool bVerbose) {
  // Cut to the 255 characters the record can hold before its terminator, so a wrong usSize cannot
  // read past acValue. The length is not rounded to four, while ParseString takes only multiples
  // of four.
  const T_Qor_UInt16 size = s.usSize < kQorStunStringSize ? s.usSize : kQorStunStringSize - 1;
  Qor_StunTrace(bVerbose, __LINE__, "Encoding %s: %d bytes", kAttrNames[type], size);
  w.Head(type, size);
  w.Put(s.acValue, size);
}

void PutErrorCode(Writer& w, const T_Qor_StunErrorCode& e, T_Qor_Bool bVerbose) {
  const T_Qor_UInt16 reason =
      e.usSizeReason < kQorStunStringSize ? e.usSizeReason : kQorStunStringSize - 1;
  Qor_StunTrace(bVerbose, __LINE__, "Encoding ErrorCode: %d %d", e.ucClass, e.ucNumber);
  // The length covers the four head bytes too: a reason of 10 characters is announced as 14.
  w.Head(kError, static_cast<T_Qor_UInt16>(kErrorHead + reason));
  w.Put16(e.usPad);
  T_Qor_UInt8 code[2] = {e.ucClass, e.ucNumber};
  w.Put(code, 2);
  w.Put(e.acReason, reason);
}

void PutUnknownAttributes(Writer& w, const T_Qor_StunUnknownAttributes& u, T_Qor_Bool bVerbose) {
  // Capped at the four entries of ausTypes; each takes two bytes, so three types give a length of
  // 6.
  const T_Qor_UInt16 count = u.usCount < 4 ? u.usCount : 4;
  Qor_StunTrace(bVerbose, __LINE__, "Encoding UnknownAttribute: %d", count);
  w.Head(kUnknown, static_cast<T_Qor_UInt16>(count * 2));
  for (T_Qor_UInt16 i = 0; i < count; ++i) w.Put16(u.ausTypes[i]);
}

}  // namespace

void Qor_StunTrace(T_Qor_Bool bVerbose, int line, const char* format, ...) {
  // Leaves before any formatting, so a quiet run does not pay for the text.
  if (!bVerbose) return;
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer texts, such as a long error reason, are cut to 255 characters and stay terminated.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, because it can hold received
  // bytes and a percent sign in them would be read as a conversion.
  Qor_DebugPrint(kTraceLevel, e_Qor_Module_Stun, static_cast<T_Qor_UInt16>(line), 0, "%s", text);
}

T_Qor_Status Qor_StunBuildBindingRequest(T_Qor_StunMessage* pMsg, const T_Qor_StunString* pUsername,
                                         T_Qor_Bool bChangePort, T_Qor_Bool bChangeIp,
                                         T_Qor_UInt8 ucTestNumber) {
  if (pMsg == nullptr) return e_Qor_Status_NullPointer;
  // Clears every has-flag, so only the attributes set below are encoded. usMsgLength stays 0, as
  // Qor_StunEncode works the length out itself.
  std::memset(pMsg, 0, sizeof *pMsg);
  pMsg->usMsgType = kQorStunBindingRequest;
  // The id is what ties an answer to its request: it must not be guessable.
  if (Qor_RandomFill(pMsg->aucId, kQorStunIdSize) != e_Qor_Status_Success) {
    return e_Qor_Status_UnknownFailure;
  }
  // Must follow the random fill, which would overwrite it; the other 15 bytes stay random.
  if (ucTestNumber != 0) pMsg->aucId[0] = ucTestNumber;
  // Both flags give 2 | 4 = 6. With neither set the attribute is left out rather than sent as 0.
  if (bChangePort || bChangeIp) {
    pMsg->bHasChangeRequest = 1;
    pMsg->uiChangeRequest =
        (bChangePort ? kQorStunChangePort : 0) | (bChangeIp ? kQorStunChangeIp : 0);
  }
  if (pUsername != nullptr && pUsername->usSize != 0) {
    pMsg->bHasUsername = 1;
    // Copied into the record, so the caller's string is not needed after the call.
    pMsg->Username = *pUsername;
  }
  return e_Qor_Status_Success;
}

T_Qor_UInt32 Qor_StunEncode(const T_Qor_StunMessage* pMsg, T_Qor_UInt8* pBuffer,
                            T_Qor_UInt32 capacity, T_Qor_Bool bVerbose) {
  if (pMsg == nullptr || pBuffer == nullptr) return 0;
  Qor_StunTrace(bVerbose, __LINE__, "Encoding stun message: ");
  Writer w(pBuffer, capacity);
  w.Put16(pMsg->usMsgType);
  // Holds the place of the length, which is known only after the last attribute; it is patched at
  // offset 2 below. The record's usMsgLength is not used.
  w.Put16(0);
  w.Put(pMsg->aucId, kQorStunIdSize);
  const T_Qor_StunMessage& m = *pMsg;
  if (m.bHasMappedAddress) PutAddress(w, kMapped, m.MappedAddress, bVerbose);
  if (m.bHasResponseAddress) PutAddress(w, kResponse, m.ResponseAddress, bVerbose);
  if (m.bHasChangeRequest) {
    Qor_StunTrace(bVerbose, __LINE__, "Encoding ChangeRequest: %u", m.uiChangeRequest);
    w.Head(kChangeRequest, kChangeRequestSize);
    w.Put32(m.uiChangeRequest);
  }
  if (m.bHasSourceAddress) PutAddress(w, kSource, m.SourceAddress, bVerbose);
  if (m.bHasChangedAddress) PutAddress(w, kChanged, m.ChangedAddress, bVerbose);
  if (m.bHasUsername) PutString(w, kUsername, m.Username, bVerbose);
  if (m.bHasPassword) PutString(w, kPassword, m.Password, bVerbose);
  // The digest goes out as the record holds it; nothing here computes it, so it must be filled in
  // beforehand.
  if (m.bHasMessageIntegrity) {
    w.Head(kIntegrity, kQorStunHmacSize);
    w.Put(m.aucHmac, kQorStunHmacSize);
  }
  if (m.bHasErrorCode) PutErrorCode(w, m.ErrorCode, bVerbose);
  if (m.bHasUnknownAttributes) PutUnknownAttributes(w, m.UnknownAttributes, bVerbose);
  if (m.bHasReflectedFrom) PutAddress(w, kReflected, m.ReflectedFrom, bVerbose);
  const T_Qor_UInt32 size = w.Size();
  // A size other than 0 means the whole header was written, so the subtraction cannot wrap. The
  // second test keeps the length within its 16-bit field.
  if (size == 0 || size - kQorStunHeaderSize > 0xFFFF) return 0;
  // The length leaves out the header: a request with only a CHANGE-REQUEST is 28 bytes long and
  // says 8.
  w.Patch16(2, static_cast<T_Qor_UInt16>(size - kQorStunHeaderSize));
  return size;
}

T_Qor_Bool Qor_StunParse(const T_Qor_UInt8* pData, T_Qor_UInt32 length, T_Qor_StunMessage* pMsg,
                         T_Qor_Bool bVerbose) {
  if (pMsg == nullptr) return 0;
  std::memset(pMsg, 0, sizeof *pMsg);
  Qor_StunTrace(bVerbose, __LINE__, "Received stun message: %u bytes", length);
  if (pData == nullptr || length < kQorStunHeaderSize) {
    Qor_StunTrace(bVerbose, __LINE__, "Bad message");
    return 0;
  }
  // Any message type is accepted, so the caller has to check usMsgType, and aucId against its own
  // request.
  pMsg->usMsgType = Read16(pData);
  pMsg->usMsgLength = Read16(pData + 2);
  std::memcpy(pMsg->aucId, pData + 4, kQorStunIdSize);
  // The length must match exactly, so both a cut datagram and one with extra bytes fail: 32 bytes
  // received must announce 12.
  if (length != pMsg->usMsgLength + kQorStunHeaderSize) {
    Qor_StunTrace(bVerbose, __LINE__, "Message header length doesn't match message size: %d - %u",
                  pMsg->usMsgLength, length);
    return 0;
  }
  Qor_StunTrace(bVerbose, __LINE__, "bytes after header = %d", pMsg->usMsgLength);
  T_Qor_UInt32 at = kQorStunHeaderSize;
  // A bare header of 20 bytes skips the loop and counts as well formed, with no attribute set.
  while (at < length) {
    const T_Qor_UInt32 used = ParseAttribute(pData + at, length - at, pMsg, bVerbose);
    if (used == 0) return 0;
    // ParseAttribute never answers more than it was given, so 'at' cannot pass the end and a good
    // message finishes exactly on it. One address attribute moves it from 20 to 32.
    at += used;
  }
  return 1;
}
