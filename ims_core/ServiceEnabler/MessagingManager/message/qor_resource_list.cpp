// Resource-lists documents as we send them: recipients with capacities for
// page-mode and large messages, URIs with copy control for group-chat
// invitations, plain URIs for the controller, and the two SIP bodies.
// Every URI is XML-escaped and kept UTF-8: a "&" or a quote in a URI
// must not end the attribute it stands in.
#include <string>

#include "qor_im_message_private.h"

namespace {

// Builds a resource-lists XML text by appending to one string and, for two of its three forms,
// wraps it in a SIP body. Each writer checks its input, creates a Document, calls Start, adds an
// entry per URI and ends with Finish, where an error from an earlier append comes out. Finish
// passes the string to the caller, who must destroy it; the body functions do so themselves once
// MakeBody is done. The forms differ in the cp namespace given to Start and in the text that
// closes an entry.
enum Function : T_Qor_UInt16 {
  fnCapacity = 100,
  fnCopyControl,
  fnPlain,
  fnBody,
};

// The root tag is left open so that Start can add the namespace declarations; Start then closes it
// and opens the list.
constexpr const char* kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource-lists";
constexpr const char* kListsNs = " xmlns=\"urn:ietf:params:xml:ns:resource-lists\"";
constexpr const char* kXsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
constexpr const char* kCapacityNs = " xmlns:cp=\"urn:ietf:params:xml:ns:capacity\"";
// Binds the same cp prefix as the capacity namespace, so a document can carry only one of the two.
constexpr const char* kCopyControlNs = " xmlns:cp=\"urn:ietf:params:xml:ns:copyControl\"";
constexpr const char* kEntryOpen = "<entry uri=\"";
constexpr const char* kCopyControlClose = "\" cp:copyControl=\"to\" />";
constexpr const char* kPlainClose = "\" />";
constexpr const char* kReplaces = ";method=INVITE?Replaces: ";
constexpr const char* kEnd = "</list></resource-lists>\r\n";

const char* CapacityClose(T_Qor_Int32 kind) {
  switch (kind) {
    case e_Qor_ImRecipientKind_To: return "\" cp:capacity=\"to\" />";
    case e_Qor_ImRecipientKind_Cc: return "\" cp:capacity=\"cc\" />";
    // A kind other than To and Cc is written as bcc, an unknown value included.
    default: return "\" cp:capacity=\"bcc\" />";
  }
}

// A document being built; released unless handed out.
class Document {
 public:
  Document() { m_status = Qor_StringCreateNullString(&m_hXml); }
  ~Document() { Qor_StringDestroy(&m_hXml); }
  void Start(const char* pCpNs) {
    Ascii(kProlog);
    Ascii(kListsNs);
    if (pCpNs != nullptr) Ascii(pCpNs);
    Ascii(kXsi);
    Ascii("><list>");
  }
  void Ascii(const char* pText) {
    // Once a step has failed the later appends do nothing, so callers can chain them untested and
    // the first error survives to Finish.
    if (Qor_IsSuccess(m_status)) m_status = Qor_StringAppendAscii(m_hXml, pText);
  }
  void Escaped(T_Qor_HString hValue) {
    if (Qor_IsSuccess(m_status)) m_status = QorImAppendEscaped(m_hXml, hValue);
  }
  void Entry(T_Qor_HString hUri, const char* pClose) {
    Ascii(kEntryOpen);
    Escaped(hUri);
    Ascii(pClose);
  }
  T_Qor_Status Finish(T_Qor_UInt16 function, T_Qor_HString* phXml) {
    Ascii(kEnd);
    if (Qor_IsFailure(m_status)) return QOR_FAIL(kImModule, function, m_status);
    *phXml = m_hXml;
    // The caller owns the string now; without this the destructor would destroy it as well.
    m_hXml = nullptr;
    return e_Qor_Status_Success;
  }
  T_Qor_Status m_status;

 private:
  T_Qor_HString m_hXml = nullptr;
};

template <typename T>
T ItemAt(T_Qor_Vector h, T_Qor_UInt32 i) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(h, i, &item);
  return static_cast<T>(item);
}

T_Qor_UInt32 CountOf(T_Qor_Vector h) {
  // Stays 0 when the size cannot be read, and the writers refuse 0 as an empty list.
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(h, &count);
  return count;
}

T_Qor_Status ReplacesEntry(Document* pDoc, T_Qor_ImReplacesSource* pCall, T_Qor_HString hUri) {
  T_Qor_HString hReplaces = nullptr;
  // Fetched before anything is appended, so a failure here leaves no half-written entry.
  QOR_IM_TRY(pCall->m_fpGetReplaces(pCall, 0, &hReplaces), fnCopyControl);
  pDoc->Ascii(kEntryOpen);
  // Entry does not serve here because the attribute goes on after the URI: the URI, the fixed text
  // and the call's value share one pair of quotes. Both variable parts are escaped; the fixed text
  // has no character that needs it.
  pDoc->Escaped(hUri);
  pDoc->Ascii(kReplaces);
  pDoc->Escaped(hReplaces);
  pDoc->Ascii(kCopyControlClose);
  Qor_StringDestroy(&hReplaces);
  return pDoc->m_status;
}

// The document as UTF-8 bytes in a body of the given type.
T_Qor_Status MakeBody(T_Qor_HString hXml, const char* pType, T_Qor_HSipBody* phBody) {
  std::string bytes;
  QOR_IM_TRY(Qor_StringConvertStringToUtf8Text(hXml, &bytes), fnBody);
  // The length passed to the body is 16 bits wide: 65535 bytes still fit, while 65536 would be
  // cast to 0.
  if (bytes.size() > 0xFFFF) return QOR_FAIL(kImModule, fnBody, e_Qor_Status_InsufficientBuffer);
  T_Qor_HString hType = nullptr;
  T_Qor_HString hDisposition = nullptr;
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pType, &hType);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("recipient-list", &hDisposition);
  if (Qor_IsSuccess(status)) status = Qor_SipBodyCreate(&hBody);
  if (Qor_IsSuccess(status)) status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentType, hType);
  if (Qor_IsSuccess(status))
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentDisposition, hDisposition);
  if (Qor_IsSuccess(status))
    status = Qor_SipBodySetData(hBody, bytes.data(), static_cast<T_Qor_UInt16>(bytes.size()));
  // Both strings are released before the status test, so success and failure share this cleanup.
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hDisposition);
  if (Qor_IsFailure(status)) {
    Qor_SipBodyDestroy(&hBody);
    return QOR_FAIL(kImModule, fnBody, status);
  }
  *phBody = hBody;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ResourceListWriteCapacity(T_Qor_Vector hRecipients, T_Qor_HString* phXml) {
  if (hRecipients == nullptr || phXml == nullptr)
    return QOR_FAIL(kImModule, fnCapacity, e_Qor_Status_NullPointer);
  *phXml = nullptr;
  const T_Qor_UInt32 count = CountOf(hRecipients);
  if (count == 0) return QOR_FAIL(kImModule, fnCapacity, e_Qor_Status_IllegalArgument);
  Document doc;
  doc.Start(kCapacityNs);
  // The status test guards the assignment below: without it, the next contact's success would
  // overwrite an earlier append error.
  for (T_Qor_UInt32 i = 0; i < count && Qor_IsSuccess(doc.m_status); ++i) {
    const auto* pRecipient = ItemAt<const T_Qor_ImRecipient*>(hRecipients, i);
    T_Qor_HString hUri = nullptr;
    doc.m_status = QorImContactUri(pRecipient->m_hContact, &hUri);
    // If the lookup failed, m_status already says so and Entry appends nothing.
    doc.Entry(hUri, CapacityClose(pRecipient->m_eKind));
    Qor_StringDestroy(&hUri);
  }
  return doc.Finish(fnCapacity, phXml);
}

T_Qor_Status Qor_ResourceListWriteCopyControl(T_Qor_Bool bRejoin, T_Qor_ImReplacesSource* pCall,
                                              const T_Qor_UriList* pUris, T_Qor_HString* phXml) {
  if (pUris == nullptr || phXml == nullptr)
    return QOR_CATCH(kImModule, fnCopyControl, e_Qor_Status_InvalidHandle);
  *phXml = nullptr;
  if (pUris->m_usCount == 0 || pUris->m_phUris == nullptr)
    return QOR_FAIL(kImModule, fnCopyControl, e_Qor_Status_IllegalArgument);
  // The call is needed for a rejoin alone; otherwise pCall may be null.
  if (bRejoin != 0 && (pCall == nullptr || pCall->m_fpGetReplaces == nullptr))
    return QOR_CATCH(kImModule, fnCopyControl, e_Qor_Status_InvalidHandle);
  Document doc;
  doc.Start(kCopyControlNs);
  T_Qor_UInt16 first = 0;
  if (bRejoin != 0) {
    // Strips the list's own string in place, so the caller's URI changes too: pUris is const, but
    // the strings its handles refer to are not.
    Qor_StringStripToAngleBrackets(pUris->m_phUris[0]);
    QOR_IM_TRY(ReplacesEntry(&doc, pCall, pUris->m_phUris[0]), fnCopyControl);
    first = 1;
  }
  // With three URIs a rejoin has written index 0 with its Replaces part and this loop writes 1 and
  // 2; otherwise it writes all three. A rejoin with a single URI skips the loop.
  for (T_Qor_UInt16 i = first; i < pUris->m_usCount; ++i) {
    Qor_StringStripToAngleBrackets(pUris->m_phUris[i]);
    doc.Entry(pUris->m_phUris[i], kCopyControlClose);
  }
  return doc.Finish(fnCopyControl, phXml);
}

T_Qor_Status Qor_MessagingControllerWriteRecipientList(T_Qor_Vector hUris, T_Qor_HString* phXml) {
  if (hUris == nullptr || phXml == nullptr)
    return QOR_FAIL(kImModule, fnPlain, e_Qor_Status_NullPointer);
  *phXml = nullptr;
  const T_Qor_UInt32 count = CountOf(hUris);
  if (count == 0) return QOR_FAIL(kImModule, fnPlain, e_Qor_Status_IllegalArgument);
  Document doc;
  doc.Start(nullptr);
  // The items are URI strings, not recipients, and are not stripped to their angle brackets first.
  // The loop needs no status test, since Document ignores appends after an error.
  for (T_Qor_UInt32 i = 0; i < count; ++i) doc.Entry(ItemAt<T_Qor_HString>(hUris, i), kPlainClose);
  return doc.Finish(fnPlain, phXml);
}

T_Qor_Status Qor_ResourceListCreateCapacityBody(T_Qor_Vector hRecipients, T_Qor_HSipBody* phBody) {
  if (phBody == nullptr) return QOR_FAIL(kImModule, fnBody, e_Qor_Status_NullPointer);
  *phBody = nullptr;
  T_Qor_HString hXml = nullptr;
  // Finish sets the string only on success, so an early return here leaves nothing to destroy.
  QOR_IM_TRY(Qor_ResourceListWriteCapacity(hRecipients, &hXml), fnBody);
  const T_Qor_Status status = MakeBody(hXml, "application/resource-list+xml", phBody);
  Qor_StringDestroy(&hXml);
  return status;
}

T_Qor_Status Qor_ResourceListCreateCopyControlBody(T_Qor_Bool bRejoin,
                                                   T_Qor_ImReplacesSource* pCall,
                                                   const T_Qor_UriList* pUris,
                                                   T_Qor_HSipBody* phBody) {
  if (phBody == nullptr) return QOR_FAIL(kImModule, fnBody, e_Qor_Status_NullPointer);
  *phBody = nullptr;
  T_Qor_HString hXml = nullptr;
  QOR_IM_TRY(Qor_ResourceListWriteCopyControl(bRejoin, pCall, pUris, &hXml), fnBody);
  const T_Qor_Status status = MakeBody(hXml, "application/resource-lists+xml", phBody);
  // The body was filled from a UTF-8 conversion of this text, so the text can go whatever MakeBody
  // returned.
  Qor_StringDestroy(&hXml);
  return status;
}
