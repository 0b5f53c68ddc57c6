// Arbitrary bytes as what arrives on an IM session: the first byte picks
// the reader (is-composing document, CPIM envelope, or an offered medium's
// attributes), the rest is the content. No reader may step outside the
// bytes; an is-composing refresh stays within its bounds whatever the
// document says; a CPIM envelope we read, write again and read back gives
// the same values, IMDN fields and body; an offer over TLS or received only by the peer
// is always refused, and any other gets a kind an incoming offer can have.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
  // A sender, type or field that an envelope cannot carry is refused, not
  // written; every field written reads back as it was read.
  const T_Qor_ImCpimFields fields{first.hDateTime, first.hImdnMessageId, first.hDisposition,
                                  first.hContentDisposition};
  if (Qor_IsSuccess(Qor_ImCpimWrapFields(first.hFrom != nullptr ? first.hFrom : hTo, hTo, &fields,
                                         &content))) {
    T_Ims_CpimResult again{};
    Require(Qor_IsSuccess(Ims_CpimParse(content.pData, content.uiLength, &again)));
    if (first.hFrom != nullptr) Require(Utf8(again.hFrom) == Utf8(first.hFrom));
    Require(Utf8(again.hContentType) == Utf8(first.hContentType));
    Require(std::string(reinterpret_cast<const char*>(again.pBody), again.uiBodyLength) == body);
    Require(Utf8(again.hDateTime) == Utf8(first.hDateTime));
    Require(Utf8(again.hImdnMessageId) == Utf8(first.hImdnMessageId));
    Require(Utf8(again.hDisposition) == Utf8(first.hDisposition));
    Require(Utf8(again.hContentDisposition) == Utf8(first.hContentDisposition));
    Require(Qor_ImdnAskParse(again.hDisposition) == Qor_ImdnAskParse(first.hDisposition));
    Ims_CpimResultClear(&again);
  }
  if (hTo != first.hTo) Qor_StringDestroy(&hTo);
  Qor_StringDestroy(&content.hContentType);
  Qor_Free(&content.pData);
  Ims_CpimResultClear(&first);
}

// The fields of an offer, one a line: Accept-Contact, Contact, the line's
// tags, our setup, the peer's setup, the peer's path, the file name.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; fields.size() < 6 && (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    fields.push_back(text.substr(start, end - start));
  fields.push_back(text.substr(std::min(start, text.size())));
  fields.resize(7);
  return fields;
}

struct Texts {
  std::vector<T_Qor_HString> h;
  explicit Texts(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) {
      h.push_back(nullptr);
      Qor_StringCreateFromUtf8Bytes(f.data(), static_cast<T_Qor_UInt32>(f.size()), &h.back());
    }
  }
  ~Texts() {
    for (T_Qor_HString& text : h) Qor_StringDestroy(&text);
  }
};

void Offer(const std::string& bytes) {
  if (bytes.size() < 3) return;
  const auto flags = static_cast<unsigned char>(bytes[2]);
  Texts t(Fields(bytes.substr(3)));
  T_Qor_MediaDescription d{};
  d.eKind = 8;
  d.eRemoteDirection = static_cast<unsigned char>(bytes[0]) % 6;
  d.eProtocol = static_cast<unsigned char>(bytes[1]) % 4;
  d.part.msrp[1].bTls = flags & 1;
  if ((flags & 2) != 0) d.part.msrp[1].hFileName = t.h[6];
  const T_Qor_ImOfferContext context = {t.h[0], t.h[1], t.h[2],
                                        static_cast<T_Qor_Bool>((flags >> 2) & 1)};
  T_Qor_Int32 kind = -1;
  const T_Qor_Status status = Qor_ImSessionClassifyOffer(&d, &context, &kind);
  if (d.eProtocol == 3 || d.part.msrp[1].bTls != 0 ||
      d.eRemoteDirection == e_Qor_MediaDirection_RecvOnly)
    Require(Qor_IsFailure(status));
  if (Qor_IsSuccess(status)) Require(kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == 5);
  T_Qor_Int32 role = -1;
  if (Qor_IsSuccess(Qor_ImSessionResolveSetupRole(t.h[3], t.h[4], flags >> 3 & 1, &role)))
    Require(role == 0 || role == 1);
  Qor_ImSessionAnswerSetup(t.h[4]);
  T_Qor_HString hFixed = nullptr;
  Qor_ImSessionFixRemotePath(t.h[5], t.h[1], static_cast<T_Qor_UInt16>(flags * 257), &hFixed);
  Qor_StringDestroy(&hFixed);
  T_Qor_HString hTarget = nullptr;
  Qor_ImSessionTargetUri(t.h[1], &hTarget);
  Qor_StringDestroy(&hTarget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const std::string content(reinterpret_cast<const char*>(pData + 1), size - 1);
  switch (pData[0] % 3) {
    case 0: Composing(content); break;
    case 1: Cpim(content); break;
    default: Offer(content); break;
  }
  return 0;
}
