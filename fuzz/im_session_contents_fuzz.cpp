// Arbitrary bytes as what arrives on an IM session: the first byte picks
// the reader (is-composing document or CPIM envelope), the rest is the
// content. No reader may step outside the bytes; an is-composing refresh
// stays within its bounds whatever the document says; a CPIM envelope we
// read, write again and read back gives the same values and body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

void Composing(const std::string& doc) {
  T_Qor_ImComposingInfo info{};
  const T_Qor_Status status =
      Qor_ImComposingParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &info);
  Require(info.uiRefreshS >= 1 && info.uiRefreshS <= kQorImComposingMaxRefreshS);
  if (Qor_IsSuccess(status)) {
    for (T_Qor_Int32 state : {e_Qor_ImComposing_Idle, e_Qor_ImComposing_Active}) {
      T_Qor_ImComposingStep step{};
      Require(Qor_IsSuccess(Qor_ImComposingApply(state, &info, &step)));
      Require(step.uiTimeoutMs <= kQorImComposingMaxRefreshS * 1000);
      Require(step.bNotify == 0 || step.eNewState != state);
    }
  }
  Qor_ImComposingInfoClear(&info);
}

void Cpim(const std::string& bytes) {
  T_Ims_CpimResult first{};
  if (Qor_IsFailure(Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &first)))
    return;
  const std::string body(reinterpret_cast<const char*>(first.pBody), first.uiBodyLength);
  T_Qor_MsrpContent content{};
  Qor_StringCreateCopy(first.hContentType, &content.hContentType);
  Qor_MsrpContentSetData(&content, body.data(), static_cast<T_Qor_UInt32>(body.size()));
  T_Qor_HString hTo = first.hTo;
  if (hTo == nullptr) Qor_StringCreateFromAscii("sip:to@x", &hTo);
  // A sender or type that an envelope cannot carry is refused, not written.
  if (Qor_IsSuccess(Qor_ImCpimWrap(first.hFrom != nullptr ? first.hFrom : hTo, hTo, &content))) {
    T_Ims_CpimResult again{};
    Require(Qor_IsSuccess(Ims_CpimParse(content.pData, content.uiLength, &again)));
    if (first.hFrom != nullptr) Require(Utf8(again.hFrom) == Utf8(first.hFrom));
    Require(Utf8(again.hContentType) == Utf8(first.hContentType));
    Require(std::string(reinterpret_cast<const char*>(again.pBody), again.uiBodyLength) == body);
    Ims_CpimResultClear(&again);
  }
  if (hTo != first.hTo) Qor_StringDestroy(&hTo);
  Qor_StringDestroy(&content.hContentType);
  Qor_Free(&content.pData);
  Ims_CpimResultClear(&first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const std::string content(reinterpret_cast<const char*>(pData + 1), size - 1);
  if (pData[0] % 2 == 0)
    Composing(content);
  else
    Cpim(content);
  return 0;
}
