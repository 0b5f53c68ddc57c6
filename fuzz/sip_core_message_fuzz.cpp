// Wire bytes through the kit into a bound core message: every header row is
// decoded by id and by name, every decoded value is encoded again into a
// fresh kit message, and the addresses and bodies are read.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ifx_sip_message.h"
#include "qor_sip_message.h"
#include "qor_sip_uri.h"
#include "qor_string.h"

namespace {

// Just an address to serve as a non-null adapter handle. There is no adapter behind it, so nothing
// called from here may use it as one.
int g_adapter;
T_Qor_HSipAdapter Adapter() { return reinterpret_cast<T_Qor_HSipAdapter>(&g_adapter); }

// A fresh message for each value keeps earlier headers out of the result. The encoder's status is
// ignored, so a refusal is accepted.
void EncodeAgain(T_Qor_HString hName, T_Qor_HString hValue) {
  x_IFX_SIP_Message* pOut = nullptr;
  if (IFX_SIP_MsgAlloc(&pOut) != 0) return;
  Qor_SipMessageEncodeHeaderByName(hName, hValue, pOut);
  IFX_SIP_MsgRelease(&pOut);
}

void ReadRow(T_Qor_HSipMessage hMessage, T_Qor_UInt16 usRow) {
  const T_Qor_SipHeaderInfo* pInfo = Qor_SipHeaderGetInfo(usRow);
  T_Qor_HString hName = nullptr;
  if (Qor_StringCreateFromAscii(pInfo->pName, &hName) != e_Qor_Status_Success) return;
  T_Qor_UInt16* pIt = nullptr;
  T_Qor_HString hValue = nullptr;
  // One iterator is carried through modes 0, 1, 1 and 2, so the order is part of the test. It is
  // freed after mode 2, and the call below the loop frees what mode 3 may leave.
  for (T_Qor_Int32 mode : {0, 1, 1, 2, 3}) {
    if (Qor_SipMessageGetHeaderByName(hMessage, hName, mode, &pIt, &hValue) ==
            e_Qor_Status_Success &&
        hValue != nullptr) {
      EncodeAgain(hName, hValue);
    }
    // Runs after a failed read too, before the next pass reuses the handle.
    Qor_StringDestroy(&hValue);
    if (mode == 2) Qor_SipMessageFreeHeaderIterator(&pIt);
  }
  Qor_SipMessageFreeHeaderIterator(&pIt);
  Qor_StringDestroy(&hName);
}

void ReadIds(T_Qor_HSipMessage hMessage) {
  // Starts one below zero, so a negative id is tried as well.
  for (T_Qor_Int32 id = -1; id <= e_Qor_SipHeader_RetryAfter; ++id) {
    T_Qor_UInt8 count = 0;
    Qor_SipMessageHasHeader(hMessage, id, &count);
    // Three occurrences are asked for whatever the count says, so a header present once is also
    // asked for where it has no value.
    for (T_Qor_UInt8 occurrence = 0; occurrence < 3; ++occurrence) {
      T_Qor_HString hValue = nullptr;
      Qor_SipMessageGetHeaderValue(hMessage, occurrence, id, &hValue);
      Qor_StringDestroy(&hValue);
    }
  }
}

void ReadAddresses(T_Qor_HSipMessage hMessage) {
  T_Qor_Status (*const readers[])(T_Qor_HSipMessage, T_Qor_HSipUri*) = {
      Qor_SipMessageGetRequestUri, Qor_SipMessageGetFromUri, Qor_SipMessageGetToUri,
      Qor_SipMessageGetContactUri};
  // The readers share one signature. The URI is destroyed outside the success branch, so a failed
  // read goes through the same cleanup.
  for (auto* fnRead : readers) {
    T_Qor_HSipUri hUri = nullptr;
    if (fnRead(hMessage, &hUri) == e_Qor_Status_Success) {
      T_Qor_HString hText = nullptr;
      Qor_SipUriToString(hUri, &hText, 1);
      Qor_StringDestroy(&hText);
    }
    Qor_SipUriDestroy(&hUri);
  }
  T_Qor_HSipUri hSip = nullptr, hTel = nullptr;
  // One call can fill two handles, so both are destroyed whatever it returned.
  Qor_SipMessageGetAssertedIdentity(hMessage, &hSip, &hTel);
  Qor_SipUriDestroy(&hSip);
  Qor_SipUriDestroy(&hTel);
}

void ReadBodies(T_Qor_HSipMessage hMessage) {
  T_Qor_UInt8 count = 0;
  Qor_SipMessageGetBodyCount(hMessage, &count);
  // Static, to keep 64 KiB off the stack; each body overwrites the last.
  static char buffer[65536];
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_UInt16 length = 0;
    // The room passed is 65535, the largest length a 16-bit count can report.
    Qor_SipMessageCopyBodyData(hMessage, i, sizeof buffer - 1, buffer, &length);
    T_Qor_HString hType = nullptr;
    Qor_SipMessageGetBodyContentType(hMessage, i, &hType);
    Qor_StringDestroy(&hType);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  x_IFX_SIP_Message* pStack = nullptr;
  // The size is tested first, so an oversized input returns before anything is allocated.
  if (size > IFX_SIP_MAX_MESSAGE || IFX_SIP_MsgAlloc(&pStack) != 0) return 0;
  if (IFX_SIP_MsgDecode(pStack, reinterpret_cast<const char*>(pData),
                        static_cast<uint32_t>(size)) == 0) {
    T_Qor_HSipMessage hMessage = nullptr;
    if (Qor_SipMessageCreateFromStack(Adapter(), pStack, &hMessage) == e_Qor_Status_Success) {
      ReadIds(hMessage);
      // The bound keeps each row within the header table, whose entry ReadRow uses without a null
      // check.
      for (T_Qor_UInt16 row = 0; row < kQorSipHeaderRows; ++row) ReadRow(hMessage, row);
      ReadAddresses(hMessage);
      ReadBodies(hMessage);
    }
    // The core message was made from pStack, so it is destroyed before pStack is released.
    Qor_SipMessageDestroy(&hMessage);
  }
  IFX_SIP_MsgRelease(&pStack);
  return 0;
}
