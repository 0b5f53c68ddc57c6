// Arbitrary bytes as a stored header record, loaded the way the message
// store loads one: the first byte picks the store's kind (pager, system
// message, PoC alert). A record that loads is written again, and that
// record loads to the same bytes; one that does not leaves no message.
#include <cstdint>
#include <vector>

#include "im_fuzz_world.h"
#include "qor_im_message_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes HeaderOf(T_Qor_ImMessage h) {
  T_Qor_DataStream w = nullptr;
  Qor_DataStreamCreateWriter(0, &w);
  Bytes out;
  T_Qor_UInt32 length = 0;
  const T_Qor_UInt8* p = nullptr;
  if (Qor_IsSuccess(Qor_ImMessageWriteHeader(h, w)) &&
      Qor_IsSuccess(Qor_DataStreamGetData(w, &length, &p)))
    out.assign(p, p + length);
  Qor_DataStreamDestroy(&w);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 2 || size > 70000) return 0;
  const T_Qor_Int32 kinds[] = {e_Qor_ImMessageKind_Pager, e_Qor_ImMessageKind_System,
                               e_Qor_ImMessageKind_Alert};
  const T_Qor_Int32 kind = kinds[pData[0] % 3];
  const Bytes record(pData + 1, pData + size);
  T_Qor_ImMessage h = nullptr;
  if (Qor_IsFailure(Qor_ImMessageLoadStored(kind, 0, 7, record.data(),
                                            static_cast<T_Qor_UInt32>(record.size()), &h))) {
    Require(h == nullptr);
    return 0;
  }
  Require(h->m_eKind == kind && h->m_uiId == 7 && h->m_bBodyLoaded == 0);
  const Bytes written = HeaderOf(h);
  Qor_ImMessageDestroy(&h);
  if (written.empty()) return 0;
  T_Qor_ImMessage again = nullptr;
  Require(Qor_IsSuccess(Qor_ImMessageLoadStored(
      kind, 0, 7, written.data(), static_cast<T_Qor_UInt32>(written.size()), &again)));
  Require(HeaderOf(again) == written);
  Qor_ImMessageDestroy(&again);
  return 0;
}
