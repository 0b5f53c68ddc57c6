// The STUN reader on arbitrary datagrams: never out of bounds, and a message
// it accepts, written again, reads back to the same values.
#include <cstdlib>
#include <cstring>

#include "qor_stun_message.h"

namespace {

// Compares member by member, so any padding in the struct cannot make equal addresses differ.
bool SameAddress(const T_Qor_StunAddress& a, const T_Qor_StunAddress& b) {
  return a.ucFamily == b.ucFamily && a.usPort == b.usPort && a.uiAddress == b.uiAddress;
}

// The sizes are compared first, so the memcmp length holds for both sides. It takes in one byte
// past usSize: a size of 4 compares 5 bytes, a size of 0 still compares one.
bool SameString(const T_Qor_StunString& a, const T_Qor_StunString& b) {
  return a.usSize == b.usSize && std::memcmp(a.acValue, b.acValue, a.usSize + 1u) == 0;
}

// usPad counts as a value here, so a nonzero pad in the input has to survive the writing and the
// second reading.
bool SameError(const T_Qor_StunErrorCode& a, const T_Qor_StunErrorCode& b) {
  return a.usPad == b.usPad && a.ucClass == b.ucClass && a.ucNumber == b.ucNumber &&
         a.usSizeReason == b.usSizeReason &&
         std::memcmp(a.acReason, b.acReason, a.usSizeReason + 1u) == 0;
}

// Every value the reader fills; the length field may differ, as skipped
// optional attributes and repeated ones are not written again.
bool SameMessage(const T_Qor_StunMessage& a, const T_Qor_StunMessage& b) {
  // Values are compared even where their bHas flag is 0, so the reader must leave the same
  // contents behind for an absent attribute each time; first and second are declared without
  // initialisers.
  return a.usMsgType == b.usMsgType && std::memcmp(a.aucId, b.aucId, kQorStunIdSize) == 0 &&
         a.bHasMappedAddress == b.bHasMappedAddress &&
         SameAddress(a.MappedAddress, b.MappedAddress) &&
         a.bHasResponseAddress == b.bHasResponseAddress &&
         SameAddress(a.ResponseAddress, b.ResponseAddress) &&
         a.bHasChangeRequest == b.bHasChangeRequest && a.uiChangeRequest == b.uiChangeRequest &&
         a.bHasSourceAddress == b.bHasSourceAddress &&
         SameAddress(a.SourceAddress, b.SourceAddress) &&
         a.bHasChangedAddress == b.bHasChangedAddress &&
         SameAddress(a.ChangedAddress, b.ChangedAddress) && a.bHasUsername == b.bHasUsername &&
         SameString(a.Username, b.Username) && a.bHasPassword == b.bHasPassword &&
         SameString(a.Password, b.Password) && a.bHasMessageIntegrity == b.bHasMessageIntegrity &&
         std::memcmp(a.aucHmac, b.aucHmac, kQorStunHmacSize) == 0 &&
         a.bHasErrorCode == b.bHasErrorCode && SameError(a.ErrorCode, b.ErrorCode) &&
         a.bHasUnknownAttributes == b.bHasUnknownAttributes &&
         a.UnknownAttributes.usCount == b.UnknownAttributes.usCount &&
         a.bHasReflectedFrom == b.bHasReflectedFrom &&
         SameAddress(a.ReflectedFrom, b.ReflectedFrom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  T_Qor_StunMessage first;
  // A refusal is a valid answer to arbitrary bytes; only an accepted message has to survive the
  // round trip.
  if (!Qor_StunParse(data, static_cast<T_Qor_UInt32>(size), &first, 0)) return 0;
  // Static keeps these 64 KiB and more off the stack. Bytes left from an earlier input do no harm,
  // as only the written ones are read back.
  static T_Qor_UInt8 out[0x10000 + kQorStunHeaderSize];
  const T_Qor_UInt32 written = Qor_StunEncode(&first, out, sizeof out, 0);
  if (written == 0) abort();
  T_Qor_StunMessage second;
  if (!Qor_StunParse(out, written, &second, 0)) abort();
  if (!SameMessage(first, second)) abort();
  return 0;
}
