// Arbitrary bytes as stored message records: the first byte picks the
// header record, a pager body record or an alert body record. No reader
// may pass the end of the bytes or allocate for lengths they cannot back;
// a record that reads is written again, and that writing reads back to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "im_fuzz_world.h"
#include "qor_im_message_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Message {
  T_Qor_ImMessage h = nullptr;
  T_Qor_ImKindData data = nullptr;
  explicit Message(bool alert) {
    if (alert) {
      Qor_ImAlertMessageCreate(&data);
      Qor_ImKindDataGetMessage(data, &h);
    } else {
      Qor_ImPagerMessageCreate(&data);
      Qor_ImKindDataGetMessage(data, &h);
    }
    Require(h != nullptr);
  }
  ~Message() { Qor_ImMessageDestroy(&h); }
};

enum Record { kHeader, kPagerBody, kAlertBody };

T_Qor_Status ReadInto(const Message& m, Record record, const Bytes& bytes) {
  T_Qor_DataStream r = nullptr;
  static const uint8_t kNone = 0;
  Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(bytes.size()),
                             bytes.empty() ? &kNone : bytes.data(), &r);
  T_Qor_Bool flag = 0;
  const T_Qor_Status status = record == kHeader
                                  ? Qor_ImMessageReadHeader(m.h, r, &flag)
                                  : m.h->m_pMethods->m_fpDeserializeBody(m.data, r, &flag);
  Require(flag == 0);
  Qor_DataStreamDestroy(&r);
  return status;
}

// The record written from the message; empty when the writer refuses.
Bytes WriteFrom(const Message& m, Record record) {
  T_Qor_DataStream w = nullptr;
  Qor_DataStreamCreateWriter(0, &w);
  const T_Qor_Status status = record == kHeader ? Qor_ImMessageWriteHeader(m.h, w)
                                                : m.h->m_pMethods->m_fpSerializeBody(m.data, w);
  Bytes out;
  T_Qor_UInt32 length = 0;
  const T_Qor_UInt8* p = nullptr;
  if (Qor_IsSuccess(status) && Qor_IsSuccess(Qor_DataStreamGetData(w, &length, &p)))
    out.assign(p, p + length);
  Qor_DataStreamDestroy(&w);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const Record record = static_cast<Record>(pData[0] % 3);
  const Bytes bytes(pData + 1, pData + size);
  Message first(record == kAlertBody);
  if (Qor_IsFailure(ReadInto(first, record, bytes))) return 0;
  const Bytes written = WriteFrom(first, record);
  if (written.empty()) return 0;
  Message second(record == kAlertBody);
  Require(Qor_IsSuccess(ReadInto(second, record, written)));
  Require(WriteFrom(second, record) == written);
  return 0;
}
