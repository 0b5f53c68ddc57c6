// A received MESSAGE whose further headers and body come from the fuzz
// bytes, after a fixed request line and the headers every request has:
// classification and construction read no byte out of bounds and leave
// nothing of a refused request; a message that is made has the kind its
// classification gave, is Received, and knows its sender and addressee; a
// person's message that holds parts holds a text the application shows,
// whatever charset it came in.
#include <cstdint>
#include <string>

#include "im_fuzz_world.h"
#include "qor_im_message_private.h"
#include "qor_im_session.h"
#include "sip_wire_message.h"

namespace {

// Kinds 0 and 1 with parts: one of them is text/plain (the rest are refused 415).
bool HoldsText(T_Qor_ImMessage hMessage) {
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  if ((hMessage->m_eKind != e_Qor_ImMessageKind_Pager &&
       hMessage->m_eKind != e_Qor_ImMessageKind_System) ||
      pData == nullptr || pData->m_hParts == nullptr)
    return true;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pData->m_hParts, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    std::string type;
    Qor_VectorGetItemAt(pData->m_hParts, i, &item);
    Qor_StringConvertStringToUtf8Text(static_cast<T_Qor_ImPart*>(item)->m_hContentType, &type);
    if (Qor_ImMediaType(type) == "text/plain") return true;
  }
  return count == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size > 20000) return 0;
  const std::string wire =
      "MESSAGE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:bob@far.org>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c1\r\n"
      "CSeq: 1 MESSAGE\r\n" +
      std::string(reinterpret_cast<const char*>(pData), size);
  T_Qor_HSipMessage hSip = FromWire(wire);
  if (hSip == nullptr) return 0;
  T_Qor_Int32 kind = -1;
  const bool classified = Qor_IsSuccess(Qor_ImMessageClassify(hSip, &kind));
  T_Qor_ImMessage hMessage = reinterpret_cast<T_Qor_ImMessage>(1);
  const T_Qor_Status status = Qor_ImMessageCreateFromRequest(hSip, &hMessage);
  if (Qor_IsFailure(status)) {
    Require(hMessage == nullptr);
  } else {
    Require(classified && hMessage->m_eKind == kind);
    Require(hMessage->m_eState == e_Qor_ImMessageState_Received);
    Require(hMessage->m_hRemoteContact != nullptr && hMessage->m_hLocalContact != nullptr);
    Require(hMessage->m_hReceiveTime != nullptr);
    Require(HoldsText(hMessage));
    Qor_ImMessageDestroy(&hMessage);
  }
  Qor_SipMessageDestroy(&hSip);
  return 0;
}
