// The multipart parser's records: the parser with the error code of its last
// parse, the result with one record per part, and the conversion of the
// parts found into those records.
#include "qor_memory.h"
#include "qor_mime_private.h"
#include "qor_mime_report.h"

namespace {

constexpr const char* kSource = "..\\..\\..\\ims_core\\ImsSupport\\Mime\\qor_mimeparser_c";

// The zero fill leaves the record's handles null, so a clean-up after a half-finished build finds
// null, not garbage, in fields that were never set.
template <typename Record>
T_Qor_Status AllocRecord(Record** ppRecord) {
  return Qor_AllocAndFill(sizeof(Record), 0, reinterpret_cast<void**>(ppRecord));
}

// Empties the vector from its end. Each item leaves the vector before it is released, so the
// vector never holds a pointer to a freed record. The loop stops once no last item can be fetched;
// a null vector is skipped, and the vector itself survives.
template <typename Item, typename Release>
void ReleaseItems(T_Qor_Vector hVector, Release release) {
  T_Qor_VectorItem item = nullptr;
  while (hVector != nullptr && Qor_IsSuccess(Qor_VectorGetLastItem(hVector, &item))) {
    Qor_VectorRemoveLast(hVector);
    auto* pItem = static_cast<Item*>(item);
    release(&pItem);
  }
}

// Both strings go first, because their handles are reached through the record that the last call
// frees.
void DestroyPair(T_Qor_SMimeNameValueInfo** ppPair) {
  Qor_StringDestroy(&(*ppPair)->m_name);
  Qor_StringDestroy(&(*ppPair)->m_value);
  Qor_Free(ppPair);
}

// Works from the inside out: the pairs, then the vector that held them, then the record.
void DestroyPartInfo(T_Qor_SMimePartInfo** ppPart) {
  ReleaseItems<T_Qor_SMimeNameValueInfo>((*ppPart)->m_sMimePartInfo, DestroyPair);
  Qor_VectorDestroy(&(*ppPart)->m_sMimePartInfo);
  Qor_Free(ppPart);
}

// Empties the list but keeps its vector, so the same result can take the parts of a further parse.
void ReleaseParts(T_Qor_SMimeParser* hResult) {
  ReleaseItems<T_Qor_SMimePartInfo>(hResult->m_sMimeInfoVector, DestroyPartInfo);
}

T_Qor_Status MakeText(const std::string& text, T_Qor_HString* phText) {
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phText);
}

// Ownership turns on the vector call: once added, the pair belongs to the part and goes with
// DestroyPartInfo. After a failure in any step following the allocation, it must be destroyed
// here.
T_Qor_Status AddPair(T_Qor_SMimePartInfo* pPart, const qor_mime::FoundHeader& header) {
  T_Qor_SMimeNameValueInfo* pPair = nullptr;
  QOR_MIME_TRY(kSource, AllocRecord(&pPair));
  T_Qor_Status status = MakeText(header.name, &pPair->m_name);
  // Each step runs only while the status is still a success, so the first failure is the one
  // returned.
  if (Qor_IsSuccess(status)) status = MakeText(header.value, &pPair->m_value);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pPart->m_sMimePartInfo, pPair);
  if (Qor_IsFailure(status)) {
    DestroyPair(&pPair);
    return Qor_MimeReportWarning(kSource, __LINE__, status,
                                 "Qor_VectorAddItem(m_sMimePartInfo, pPair)");
  }
  return e_Qor_Status_Success;
}

T_Qor_Status AddPart(T_Qor_SMimeParser* hResult, const qor_mime::FoundPart& found) {
  T_Qor_SMimePartInfo* pPart = nullptr;
  // The create call writes pPart only on success, so the early return leaves nothing to free.
  QOR_MIME_TRY(kSource, Qor_MimeParserCreatePartInfo(&pPart));
  // The casts lose nothing: offset and length lie within a body whose size came in as a
  // T_Qor_UInt32.
  pPart->m_uiOffset = static_cast<T_Qor_UInt32>(found.offset);
  pPart->m_uiLength = static_cast<T_Qor_UInt32>(found.length);
  T_Qor_Status status = e_Qor_Status_Success;
  for (const qor_mime::FoundHeader& header : found.headers) {
    if (Qor_IsSuccess(status)) status = AddPair(pPart, header);
  }
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hResult->m_sMimeInfoVector, pPart);
  if (Qor_IsFailure(status)) {
    DestroyPartInfo(&pPart);
    return Qor_MimeReportWarning(kSource, __LINE__, status,
                                 "Qor_VectorAddItem(m_sMimeInfoVector, pPart)");
  }
  return e_Qor_Status_Success;
}

T_Qor_UInt32 ErrorOfFailure(T_Qor_Status status) {
  return Qor_StatusCode(status) == e_Qor_Status_InsufficientMemory ? e_Qor_MimeError_OutOfMemory
                                                                   : e_Qor_MimeError_Other;
}

// Parts are recorded as offsets and lengths into pBody, not as copies, so the caller needs the
// same buffer to read them. On failure, parts already added stay in hResult for
// Qor_MimeParserParse to release.
T_Qor_UInt32 Parse(const T_Qor_SMimeHeaderInfo* pHeader, const void* pBody, T_Qor_UInt32 length,
                   T_Qor_SMimeParser* hResult) {
  std::string contentType;
  if (pHeader == nullptr || pHeader->m_value == nullptr || pBody == nullptr || length == 0 ||
      Qor_IsFailure(Qor_StringConvertStringToUtf8Text(pHeader->m_value, &contentType)) ||
      contentType.empty()) {
    return e_Qor_MimeError_MissingInput;
  }
  std::vector<qor_mime::FoundPart> parts;
  const T_Qor_UInt32 error = qor_mime::SplitMultipart(
      contentType, std::string_view(static_cast<const char*>(pBody), length), &parts);
  if (error != e_Qor_MimeError_None) return error;
  for (const qor_mime::FoundPart& part : parts) {
    const T_Qor_Status status = AddPart(hResult, part);
    if (Qor_IsFailure(status)) return ErrorOfFailure(status);
  }
  // Reached only when every part was added, so the length stays 0 after a failed parse.
  hResult->m_uiBodyLength = length;
  return e_Qor_MimeError_None;
}

}  // namespace

T_Qor_Status Qor_MimeParserCreate(T_Qor_SParserMain** phSmimeParser) {
  if (phSmimeParser == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  QOR_MIME_TRY(kSource, AllocRecord(phSmimeParser));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MimeParserDestroy(T_Qor_SParserMain** phSmimeParser) {
  if (phSmimeParser == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  Qor_Free(phSmimeParser);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MimeParserCreateInfo(T_Qor_SMimeParser** phParserInfo) {
  if (phParserInfo == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  QOR_MIME_TRY(kSource, qor_mime::CreateRecordWithVector(phParserInfo,
                                                         &T_Qor_SMimeParser::m_sMimeInfoVector));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MimeParserDestroyInfo(T_Qor_SMimeParser** phParserInfo) {
  if (phParserInfo == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  // This must come before ReleaseParts, which dereferences the record.
  if (*phParserInfo == nullptr) return e_Qor_Status_Success;
  ReleaseParts(*phParserInfo);
  Qor_VectorDestroy(&(*phParserInfo)->m_sMimeInfoVector);
  Qor_Free(phParserInfo);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MimeParserCreatePartInfo(T_Qor_SMimePartInfo** phPartInfo) {
  if (phPartInfo == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  QOR_MIME_TRY(kSource,
               qor_mime::CreateRecordWithVector(phPartInfo, &T_Qor_SMimePartInfo::m_sMimePartInfo));
  return e_Qor_Status_Success;
}

// hResult needs the vector that Qor_MimeParserCreateInfo gives it. The status only says that the
// parse failed; the precise reason stays in hParser until the next parse and is read with
// Qor_MimeParserGetError. A null handle returns before anything is changed, so an earlier error
// code remains.
T_Qor_Status Qor_MimeParserParse(T_Qor_SParserMain* hParser, const T_Qor_SMimeHeaderInfo* pHeader,
                                 const void* pBody, T_Qor_UInt32 length,
                                 T_Qor_SMimeParser* hResult) {
  if (hParser == nullptr || hResult == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  // Without this, a reused result would hold the old parts in front of the new ones.
  ReleaseParts(hResult);
  hResult->m_uiBodyLength = 0;
  hParser->m_eError = Parse(pHeader, pBody, length, hResult);
  if (hParser->m_eError == e_Qor_MimeError_None) return e_Qor_Status_Success;
  ReleaseParts(hResult);
  return QOR_MIME_CATCH(kSource, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_MimeParserGetError(T_Qor_SParserMain* hParser, T_Qor_UInt32* peMimeError) {
  if (peMimeError == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  if (hParser == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  *peMimeError = hParser->m_eError;
  return e_Qor_Status_Success;
}
