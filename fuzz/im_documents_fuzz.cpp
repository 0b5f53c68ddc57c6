// Arbitrary bytes as the documents a page-mode message brings: the first
// byte picks the reader (IMDN, resource lists, end-user confirmation, PoC
// alert), the rest is the document. No reader may step outside the bytes;
// where we also write the document, what was read, written and read again
// gives the same values.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "im_fuzz_world.h"
#include "qor_im_message_private.h"

namespace {

// Owns one library message for the length of a scope. Both handles come from a single creation:
// data is what the create call returns and h is fetched from it, so the destructor destroys
// through h alone. Readers and writers take h, while the method-table calls in Alert take data.
struct Message {
  T_Qor_ImMessage h = nullptr;
  T_Qor_ImKindData data = nullptr;
  explicit Message(T_Qor_Int32 kind) {
    if (kind == e_Qor_ImMessageKind_Alert) {
      Qor_ImAlertMessageCreate(&data);
      Qor_ImKindDataGetMessage(data, &h);
    } else {
      Qor_ImPagerMessageCreate(&data);
      Qor_ImKindDataGetMessage(data, &h);
      // Every kind except alert is built by the pager create call, so the wanted kind is written
      // in afterwards.
      h->m_eKind = kind;
    }
    Require(h != nullptr);
  }
  ~Message() { Qor_ImMessageDestroy(&h); }
};

// A null handle gives an empty text, so the comparisons below treat an absent field and an empty
// one as equal. The handle stays with its owner.
std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// Copies the text, then destroys the string. The handle arrives by value, so the caller's variable
// still holds the old value and must not be read again.
std::string Take(T_Qor_HString h) {
  std::string text = Utf8(h);
  Qor_StringDestroy(&h);
  return text;
}

// Flattens the list to (URI, kind) pairs in list order, so comparing two results also catches
// reordered, lost or doubled entries. A message with no list gives an empty result.
std::vector<std::pair<std::string, int>> Recipients(T_Qor_ImMessage h) {
  std::vector<std::pair<std::string, int>> out;
  T_Qor_UInt32 count = 0;
  if (h->m_hRecipients != nullptr) Qor_VectorGetSize(h->m_hRecipients, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(h->m_hRecipients, i, &item);
    const auto* p = static_cast<const T_Qor_ImRecipient*>(item);
    T_Qor_HString hUri = nullptr;
    QorImContactUri(p->m_hContact, &hUri);
    out.emplace_back(Take(hUri), p->m_eKind);
  }
  return out;
}

std::string TextOf(T_Qor_HString hXml) {
  std::string text = Utf8(hXml);
  Qor_StringDestroy(&hXml);
  return text;
}

// The document a chat session reads and writes on its own: what it read,
// written again, reads back the same.
void StandaloneImdn(const std::string& doc) {
  T_Qor_ImdnDocument first{};
  Qor_ImdnDocumentParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &first);
  T_Qor_HString hXml = nullptr;
  // The first parse's status is not looked at; the disposition it left decides whether there is
  // anything to write back.
  if (first.eDisposition != e_Qor_ImdnDisposition_None &&
      Qor_IsSuccess(Qor_ImdnDocumentWrite(&first, &hXml))) {
    const std::string written = TextOf(hXml);
    // This exit skips the clear at the end, so it clears the first document itself.
    if (written.size() >= 65535) return Qor_ImdnDocumentClear(&first);  // past what any reader takes
    T_Qor_ImdnDocument again{};
    Require(Qor_ImdnDocumentParse(written.data(), static_cast<T_Qor_UInt32>(written.size()),
                                  &again) == e_Qor_Status_Success);
    Require(again.eDisposition == first.eDisposition);
    // Walks the four string fields through member pointers; a new string field is compared only
    // once it is added here.
    for (auto pick : {&T_Qor_ImdnDocument::hMessageId, &T_Qor_ImdnDocument::hDateTime,
                      &T_Qor_ImdnDocument::hRecipientUri, &T_Qor_ImdnDocument::hNote})
      Require(Utf8(again.*pick) == Utf8(first.*pick));
    Qor_ImdnDocumentClear(&again);
  }
  Qor_ImdnDocumentClear(&first);
}

void Imdn(const std::string& doc) {
  Message m(e_Qor_ImMessageKind_ImdnReport);
  Qor_ImdnParseXml(m.h, doc.data(), static_cast<T_Qor_UInt16>(doc.size()));
  const T_Qor_ImImdnReport* pFirst = QorImPagerDataOf(m.h)->m_pImdnReport;
  // The parse status is ignored above, so a report with values in these ranges must exist even
  // after a refused document.
  Require(pFirst != nullptr);
  const T_Qor_Int32 disposition = pFirst->m_eDisposition;
  Require(disposition >= 1 && disposition <= 4);
  Require(pFirst->m_eStatus >= 0 && pFirst->m_eStatus <= 7);
  const std::string id = Utf8(pFirst->m_pMessageRef->m_hMessageId);
  if (disposition == e_Qor_ImdnDisposition_None) return;
  T_Qor_HString hXml = nullptr;
  if (Qor_IsFailure(Qor_ImdnWriteXml(m.h, disposition, pFirst->m_eStatus, &hXml))) return;
  const std::string written = TextOf(hXml);
  Message again(e_Qor_ImMessageKind_ImdnReport);
  Require(Qor_ImdnParseXml(again.h, written.data(), static_cast<T_Qor_UInt16>(written.size())) ==
          e_Qor_Status_Success);
  const T_Qor_ImImdnReport* pSecond = QorImPagerDataOf(again.h)->m_pImdnReport;
  Require(pSecond->m_eDisposition == disposition);
  Require(Utf8(pSecond->m_pMessageRef->m_hMessageId) == id);
  Require(Utf8(pSecond->m_hNote) == Utf8(pFirst->m_hNote));
  // Reached only when the message path wrote its report and read it back; the earlier returns skip
  // this second reader.
  StandaloneImdn(doc);
}

void ResourceLists(const std::string& doc) {
  Message m(e_Qor_ImMessageKind_Pager);
  Qor_ImMessageReadRecipientList(m.h, doc.data(), static_cast<T_Qor_UInt16>(doc.size()));
  const auto first = Recipients(m.h);
  if (first.empty()) return;
  T_Qor_HString hXml = nullptr;
  if (Qor_IsFailure(Qor_ResourceListWriteCapacity(m.h->m_hRecipients, &hXml))) return;
  const std::string written = TextOf(hXml);
  // The reader takes a 16-bit length: 65540 bytes would be cast to 4 and only a fragment read.
  if (written.size() >= 65535) return;
  Message again(e_Qor_ImMessageKind_Pager);
  Require(Qor_ImMessageReadRecipientList(again.h, written.data(),
                                         static_cast<T_Qor_UInt16>(written.size())) ==
          e_Qor_Status_Success);
  Require(Recipients(again.h) == first);
}

void EndUserConfirmation(const std::string& doc) {
  Message m(e_Qor_ImMessageKind_EndUserConfirmation);
  Qor_EucrParseXml(m.h, doc.data(), static_cast<T_Qor_UInt16>(doc.size()));
  char* pSubject = nullptr;
  char* pText = nullptr;
  // Nothing is written back here; instead the getter's two texts must match the strings stored in
  // the message.
  if (Qor_IsSuccess(Qor_ImMessageGetEndUserConfirmationRequest(m.h, &pSubject, &pText))) {
    const T_Qor_ImEndUserConfirmation* p = QorImPagerDataOf(m.h)->m_pEndUserConfirmation;
    Require(Utf8(p->m_hSubject) == pSubject && Utf8(p->m_hText) == pText);
  }
  Qor_Free(&pSubject);
  Qor_Free(&pText);
}

// Works through the message's own method table, and the note is the one value compared after the
// round trip.
void Alert(const std::string& doc) {
  Message m(e_Qor_ImMessageKind_Alert);
  if (Qor_IsFailure(m.h->m_pMethods->m_fpParseBody(m.data, doc.data(),
                                                   static_cast<T_Qor_UInt32>(doc.size()))))
    return;
  T_Qor_HString hNote = nullptr;
  m.h->m_pMethods->m_fpGetNote(m.data, &hNote);
  const std::string note = Take(hNote);
  T_Qor_HString hXml = nullptr;
  if (Qor_IsFailure(m.h->m_pMethods->m_fpGetBodyText(m.data, &hXml))) return;
  const std::string written = TextOf(hXml);
  if (written.size() >= 65535) return;
  Message again(e_Qor_ImMessageKind_Alert);
  Require(again.h->m_pMethods->m_fpParseBody(again.data, written.data(),
                                             static_cast<T_Qor_UInt32>(written.size())) ==
          e_Qor_Status_Success);
  again.h->m_pMethods->m_fpGetNote(again.data, &hNote);
  Require(Take(hNote) == note);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const std::string doc(reinterpret_cast<const char*>(pData + 1), size - 1);
  // Cutting to 65534 bytes keeps the 16-bit length casts exact, while inputs up to 70000 bytes
  // still run.
  const std::string document = doc.substr(0, 65534);
  // The remainder gives every first byte a reader: 60 picks IMDN, 6 picks the confirmation.
  switch (pData[0] % 4) {
    case 0: Imdn(document); break;
    case 1: ResourceLists(document); break;
    case 2: EndUserConfirmation(document); break;
    default: Alert(document); break;
  }
  return 0;
}
