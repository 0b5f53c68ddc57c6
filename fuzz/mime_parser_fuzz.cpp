// Arbitrary bytes through the multipart parser: the first line is the
// Content-Type value, the rest the body. A parse that succeeds hands back
// parts in body order that lie inside the body, each with named headers; a
// parse that fails hands back none.
#include <cstdint>
#include <string>

#include "qor_mime.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

template <typename Item>
Item* ItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Require(Qor_VectorGetItemAt(hVector, index, &item) == e_Qor_Status_Success);
  return static_cast<Item*>(item);
}

T_Qor_UInt32 CountOf(T_Qor_Vector hVector) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hVector, &count);
  return count;
}

void RequireParts(const T_Qor_SMimeParser* hResult, T_Qor_UInt32 bodyLength) {
  T_Qor_UInt32 previousEnd = 0;
  for (T_Qor_UInt32 i = 0; i < CountOf(hResult->m_sMimeInfoVector); i++) {
    auto* pPart = ItemAt<T_Qor_SMimePartInfo>(hResult->m_sMimeInfoVector, i);
    Require(pPart->m_uiOffset >= previousEnd && pPart->m_uiOffset <= bodyLength);
    Require(pPart->m_uiLength <= bodyLength - pPart->m_uiOffset);
    previousEnd = pPart->m_uiOffset + pPart->m_uiLength;
    for (T_Qor_UInt32 h = 0; h < CountOf(pPart->m_sMimePartInfo); h++) {
      auto* pPair = ItemAt<T_Qor_SMimeNameValueInfo>(pPart->m_sMimePartInfo, h);
      Require(pPair->m_name != nullptr && pPair->m_value != nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string contentType = input.substr(0, lineEnd);
  // The body is read in place: any read past its end leaves the fuzzer's buffer.
  const size_t bodyStart = lineEnd == std::string::npos ? size : lineEnd + 1;
  const uint8_t* pBody = data + bodyStart;
  const T_Qor_UInt32 bodyLength = static_cast<T_Qor_UInt32>(size - bodyStart);

  T_Qor_SParserMain* hParser = nullptr;
  T_Qor_SMimeParser* hResult = nullptr;
  T_Qor_HString hValue = nullptr;
  Require(Qor_MimeParserCreate(&hParser) == e_Qor_Status_Success);
  Require(Qor_MimeParserCreateInfo(&hResult) == e_Qor_Status_Success);
  Require(Qor_StringCreateFromBytes(contentType.data(),
                                    static_cast<T_Qor_UInt32>(contentType.size()),
                                    &hValue) == e_Qor_Status_Success);
  T_Qor_SMimeHeaderInfo header = {nullptr, hValue};
  const T_Qor_Status status = Qor_MimeParserParse(hParser, &header, pBody, bodyLength, hResult);
  T_Qor_UInt32 error = 99;
  Require(Qor_MimeParserGetError(hParser, &error) == e_Qor_Status_Success);
  Require((status == e_Qor_Status_Success) == (error == e_Qor_MimeError_None));
  if (status == e_Qor_Status_Success) {
    RequireParts(hResult, bodyLength);
  } else {
    Require(CountOf(hResult->m_sMimeInfoVector) == 0);
  }
  Qor_StringDestroy(&hValue);
  Qor_MimeParserDestroyInfo(&hResult);
  Qor_MimeParserDestroy(&hParser);
  return 0;
}
