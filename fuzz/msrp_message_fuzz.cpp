// Arbitrary bytes through the MSRP message reader, as the receive loop
// hands them over: the first byte picks where the bytes are split into two
// received buffers (a SEND's body continued in the second), the rest is
// the data. Every cursor handed back lies inside the bytes it was given,
// a body never holds more than was received, and any answer is one of 200,
// 400 and 413.
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"

using namespace msrp_fuzz;

namespace {

void RequireInside(const char* pNext, const char* pBegin, const char* pEnd) {
  Require(pNext == nullptr || (pNext >= pBegin && pNext <= pEnd));
}

void ReadSend(const char* pText, size_t size, size_t split, T_Qor_UInt32 method) {
  T_Qor_MsrpChunk* pChunk = nullptr;
  Require(Qor_MsrpChunkCreate(&pChunk) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  const bool whole = split >= size;
  const size_t first = whole ? size : split;
  const T_Qor_Status status =
      Qor_MsrpSendParse(pChunk, pText, pText + first, method, whole ? 1 : 0, 1u << 20, &pNext);
  RequireInside(pNext, pText, pText + first);
  if (Qor_IsSuccess(status) && !whole && pNext == nullptr) {
    Qor_MsrpBodyContinue(pChunk, pText + first, pText + size, 1, 1u << 20, &pNext);
    RequireInside(pNext, pText + first, pText + size);
  }
  const T_Qor_UInt32 answer = pChunk->uiAnswerStatus;
  Require(answer == 200 || answer == 400 || answer == 413);
  const T_Qor_MsrpContentInfo* pInfo = pChunk->pMessage != nullptr ? pChunk->pMessage->pContentInfo : nullptr;
  if (pInfo != nullptr) Require(pInfo->pContent->uiLength <= size);
  Qor_MsrpChunkDestroy(&pChunk);
}

// A REPORT or a response: read from the bytes, checked, released.
template <typename Record>
void ReadWhole(const char* pText, size_t size, T_Qor_Status (*create)(Record**),
               T_Qor_Status (*parse)(Record*, const char*, const char*, const char**),
               T_Qor_Status (*destroy)(Record**)) {
  Record* pRecord = nullptr;
  Require(create(&pRecord) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  parse(pRecord, pText, pText + size, &pNext);
  RequireInside(pNext, pText, pText + size);
  destroy(&pRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The reader gets exactly the received bytes: any read past them leaves the fuzzer's buffer.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* pText = bytes.data();
  T_Qor_Int32 kind = 0;
  Require(Qor_MsrpRequestKind(pText, pText + bytes.size(), &kind) == e_Qor_Status_Success);
  switch (kind) {
    case e_Qor_MsrpKind_Report:
      ReadWhole(pText, bytes.size(), Qor_MsrpReportCreate, Qor_MsrpReportParse, Qor_MsrpReportDestroy);
      break;
    case e_Qor_MsrpKind_Response:
      ReadWhole(pText, bytes.size(), Qor_MsrpResponseCreate, Qor_MsrpResponseParse, Qor_MsrpResponseDestroy);
      break;
    default:
      ReadSend(pText, bytes.size(), data[0] == 0xFF ? bytes.size() : data[0] * bytes.size() / 255,
               kind == e_Qor_MsrpKind_Send ? e_Qor_MsrpMethod_Send : e_Qor_MsrpMethod_Other);
  }
  return 0;
}
