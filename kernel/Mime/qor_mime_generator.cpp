// The multipart generator: a multipart/mixed body built from parts, each
// with its own header lines and bytes, under a boundary that the generator
// writes into the multipart's Content-Type header.
#include <string>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_mime_private.h"
#include "qor_mime_report.h"

namespace {

// Collects headers and parts in vectors of heap records, then serialises them into one contiguous
// buffer. A header passes through Qor_MultipartMimeAddHeader, which writes the boundary into a
// multipart Content-Type value; once that vector is attached with Qor_MultipartMimeSetHeaders,
// Qor_MultipartMimeBuild reads the boundary back out of it and places it between the parts. The
// header text is thus the sole carrier of the boundary, and building fails unless such a header
// was attached first. Attached vectors and parts belong to the multipart record and are released
// with it.
constexpr const char* kSource = "..\\..\\..\\ims_core\\ImsSupport\\Mime\\qor_mime_generator_c";
constexpr T_Qor_Int32 kBoundaryRange = 3245;

// A failed search counts as "not found", as does one that succeeds but leaves the position at its
// initial value.
bool Contains(T_Qor_HString hText, const char* pWord) {
  T_Qor_UInt32 position = kQorStringNotFound;
  return Qor_IsSuccess(Qor_StringFindAscii(hText, pWord, 0, &position)) &&
         position != kQorStringNotFound;
}

bool IsMultipartContentType(T_Qor_HString hName, T_Qor_HString hValue) {
  return Contains(hName, "Content-Type") && Contains(hValue, "multipart");
}

// "random" + a number below 3245 + "--O-PPK--SS", quoted, as the last parameter.
T_Qor_Status UpdateHeaderValue(T_Qor_HString hValue) {
  // The longest text has 13 characters up to the opening quote, 6 for "random", 4 digits, 11 for
  // the suffix and the closing quote: 35 plus the terminator, well within the 64 bytes.
  T_Qor_UInt32 number = 0;
  QOR_MIME_TRY(kSource, Qor_GenerateRandomNumber(kBoundaryRange, &number));
  char parameter[64];
  if (Qor_Sprintf(parameter, sizeof(parameter), ";  boundary=\"random%u--O-PPK--SS\"", number) <
      0) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_UnknownFailure);
  }
  QOR_MIME_TRY(kSource, Qor_StringAppendAscii(hValue, parameter));
  return e_Qor_Status_Success;
}

void DestroyHeader(T_Qor_MimeGeneratorHeader** ppHeader) {
  Qor_StringDestroy(&(*ppHeader)->m_name);
  Qor_StringDestroy(&(*ppHeader)->m_value);
  Qor_Free(ppHeader);
}

// The size is read once before the loop, so a visitor must not add or remove entries. It may free
// the item it is given, because that entry is not read again. A null vector has no items to visit.
template <typename Item, typename Visit>
void ForEachItem(T_Qor_Vector hVector, Visit visit) {
  T_Qor_UInt32 count = 0;
  if (hVector != nullptr) Qor_VectorGetSize(hVector, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hVector, i, &item);
    visit(static_cast<Item*>(item));
  }
}

// The last Content-Type header that carries a boundary names it.
T_Qor_Status GetBaundaryFromHeaders(T_Qor_Vector hHeaders, std::string* pBoundary) {
  T_Qor_UInt32 count = 0;
  if (hHeaders != nullptr) Qor_VectorGetSize(hHeaders, &count);
  // The test decrements after comparing, so a count of 2 visits 1 then 0, and a count of 0 skips
  // the loop without wrapping the unsigned index.
  for (T_Qor_UInt32 i = count; i-- > 0;) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hHeaders, i, &item);
    auto* pHeader = static_cast<T_Qor_MimeGeneratorHeader*>(item);
    if (!Contains(pHeader->m_name, "Content-Type") || !Contains(pHeader->m_value, "boundary"))
      continue;
    std::string value;
    QOR_MIME_TRY(kSource, Qor_StringConvertStringToUtf8Text(pHeader->m_value, &value));
    std::string_view boundary;
    // A malformed boundary ends the search instead of falling back to an earlier header, and is
    // reported below like a missing one.
    if (qor_mime::BoundaryOf(value, &boundary) != e_Qor_MimeError_None) break;
    // The text is copied out because the view may point into the local string, which ends with
    // this iteration.
    pBoundary->assign(boundary);
    return e_Qor_Status_Success;
  }
  return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
}

// Header lines, then the empty line that ends them (also for a part
// without headers, so that a reader never takes its bytes for headers).
T_Qor_Status AppendHeaders(T_Qor_Vector hHeaders, std::string* pOut) {
  // ForEachItem cannot stop early, so the first failure is kept and later conversions are skipped.
  // Lines are still appended after a failure, which makes the output meaningful only when the
  // returned status is success.
  T_Qor_Status status = e_Qor_Status_Success;
  ForEachItem<T_Qor_MimeGeneratorHeader>(hHeaders, [&](T_Qor_MimeGeneratorHeader* pHeader) {
    std::string name;
    std::string value;
    if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(pHeader->m_name, &name);
    if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(pHeader->m_value, &value);
    pOut->append(name).append(": ").append(value).append("\r\n");
  });
  pOut->append("\r\n");
  return status;
}

// Every part opens with CRLF "--" boundary CRLF, and the body closes with
// CRLF "--" boundary "--"; the body as sent drops the very first CRLF.
T_Qor_Status FormMimeBuffer(T_Qor_MultipartMime hMime, const std::string& boundary,
                            std::string* pOut) {
  // With boundary B and one part without headers holding "hi", the output is CRLF, "--B", CRLF,
  // the empty line's CRLF, "hi", CRLF, "--B--": 18 bytes, of which Qor_MultipartMimeBuild keeps
  // 16.
  const std::string startDelimiter = "\r\n--" + boundary + "\r\n";
  T_Qor_Status status = e_Qor_Status_Success;
  ForEachItem<T_Qor_MimeGeneratorBodyRecord>(
      hMime->m_sMimeGeneratorBody, [&](T_Qor_MimeGeneratorBody hBody) {
        pOut->append(startDelimiter);
        if (Qor_IsSuccess(status)) status = AppendHeaders(hBody->m_sHeaders, pOut);
        if (hBody->m_puiBody != nullptr) {
          // The explicit size lets part bytes contain zeros; the extra zero byte after the copy is
          // not sent.
          pOut->append(reinterpret_cast<const char*>(hBody->m_puiBody), hBody->iBodySize);
        }
      });
  pOut->append("\r\n--" + boundary + "--");
  return status;
}

}  // namespace

T_Qor_Status Qor_MultipartMimeCreate(T_Qor_MultipartMime* phMime) {
  if (phMime == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  // Only the vector of parts is named for creation here; the header vector arrives through
  // Qor_MultipartMimeSetHeaders.
  QOR_MIME_TRY(kSource, qor_mime::CreateRecordWithVector(
                            phMime, &T_Qor_MultipartMimeRecord::m_sMimeGeneratorBody));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeAddHeader(T_Qor_HString hName, T_Qor_HString hValue,
                                        T_Qor_Vector* phHeaders) {
  if (hName == nullptr || hValue == nullptr || phHeaders == nullptr || *phHeaders == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  // The boundary has to be appended before the value is copied below, so that the caller's string
  // and the stored header carry the same one.
  if (IsMultipartContentType(hName, hValue)) QOR_MIME_TRY(kSource, UpdateHeaderValue(hValue));
  T_Qor_MimeGeneratorHeader* pHeader = nullptr;
  // Zero filling leaves both string handles null, so the cleanup below finds either a finished
  // copy or null in each.
  QOR_MIME_TRY(kSource, Qor_AllocAndFill(sizeof(*pHeader), 0, reinterpret_cast<void**>(&pHeader)));
  T_Qor_Status status = Qor_StringCreateCopy(hName, &pHeader->m_name);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hValue, &pHeader->m_value);
  // Adding to the vector comes last: on any failure the record is not yet listed there and can be
  // freed here without leaving a dangling entry.
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(*phHeaders, pHeader);
  if (Qor_IsFailure(status)) {
    DestroyHeader(&pHeader);
    return Qor_MimeReportWarning(kSource, __LINE__, status,
                                 "Qor_VectorAddItem(*phHeaders, pHeader)");
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeDestroyHeaders(T_Qor_Vector* phHeaders) {
  if (phHeaders == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  ForEachItem<T_Qor_MimeGeneratorHeader>(*phHeaders,
                                         [](T_Qor_MimeGeneratorHeader* p) { DestroyHeader(&p); });
  Qor_VectorDestroy(phHeaders);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeSetHeaders(T_Qor_Vector hHeaders, T_Qor_MultipartMime* phMime) {
  if (hHeaders == nullptr || phMime == nullptr || *phMime == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  // Setting the vector that is already attached must not destroy it, or the record would keep a
  // dangling handle. A different earlier vector is released with its headers.
  if ((*phMime)->m_sMimeGeneratorHeader != hHeaders) {
    Qor_MultipartMimeDestroyHeaders(&(*phMime)->m_sMimeGeneratorHeader);
  }
  (*phMime)->m_sMimeGeneratorHeader = hHeaders;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeCreateBody(T_Qor_MimeGeneratorBody* phBody) {
  if (phBody == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  QOR_MIME_TRY(kSource, Qor_AllocAndFill(sizeof(**phBody), 0, reinterpret_cast<void**>(phBody)));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeBodySetHeaders(T_Qor_Vector hHeaders,
                                             T_Qor_MimeGeneratorBody* phBody) {
  if (hHeaders == nullptr || phBody == nullptr || *phBody == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  // Same guard as for the multipart's own headers: reattaching the current vector leaves it
  // intact.
  if ((*phBody)->m_sHeaders != hHeaders) Qor_MultipartMimeDestroyHeaders(&(*phBody)->m_sHeaders);
  (*phBody)->m_sHeaders = hHeaders;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeBodySetData(const void* pBytes, T_Qor_UInt32 length,
                                          T_Qor_MimeGeneratorBody* phBody) {
  if (pBytes == nullptr || phBody == nullptr || *phBody == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  T_Qor_UInt8* pCopy = nullptr;
  // Widening before the addition keeps a length of 0xFFFFFFFF from wrapping to 0 where size_t is
  // 64 bits. A length of 0 still yields a one-byte buffer.
  QOR_MIME_TRY(kSource, Qor_AllocAndFill(size_t{length} + 1, 0, reinterpret_cast<void**>(&pCopy)));
  QOR_MIME_TRY(kSource, Qor_MemCopyRaw(pCopy, pBytes, length));
  // The old bytes are released only after the new copy is complete, so a failed allocation leaves
  // the part as it was and the source may lie inside the old buffer.
  Qor_Free(&(*phBody)->m_puiBody);
  (*phBody)->m_puiBody = pCopy;
  (*phBody)->iBodySize = length;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeAddBody(T_Qor_MimeGeneratorBody hBody, T_Qor_MultipartMime* phMime) {
  if (hBody == nullptr || phMime == nullptr || *phMime == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  // The vector stores the handle itself. After success the caller must neither destroy the part
  // nor add it again, since Qor_MultipartMimeDestroy frees every entry; after a failure the part
  // is still the caller's.
  QOR_MIME_TRY(kSource, Qor_VectorAddItem((*phMime)->m_sMimeGeneratorBody, hBody));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeDestroyBody(T_Qor_MimeGeneratorBody* phBody) {
  if (phBody == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  if (*phBody == nullptr) return e_Qor_Status_Success;
  Qor_MultipartMimeDestroyHeaders(&(*phBody)->m_sHeaders);
  Qor_Free(&(*phBody)->m_puiBody);
  Qor_Free(phBody);
  return e_Qor_Status_Success;
}

// On success the header vector handed back is the multipart's own, not a copy: it must not be
// destroyed by the caller, and it is valid until the multipart is destroyed or given other
// headers. On failure the length and header outputs are left untouched.
T_Qor_Status Qor_MultipartMimeBuild(T_Qor_MultipartMime hMime, T_Qor_UInt8** ppBuffer,
                                    T_Qor_UInt32* puiLength, T_Qor_Vector* phHeaders) {
  if (hMime == nullptr) return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  if (ppBuffer == nullptr || puiLength == nullptr || phHeaders == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_NullPointer);
  }
  *ppBuffer = nullptr;
  std::string boundary;
  QOR_MIME_TRY(kSource, GetBaundaryFromHeaders(hMime->m_sMimeGeneratorHeader, &boundary));
  std::string body;
  QOR_MIME_TRY(kSource, FormMimeBuffer(hMime, boundary, &body));
  // The subtraction cannot underflow: even without parts the body holds the closing delimiter, and
  // its first two bytes are CRLF either way.
  const size_t length = body.size() - 2;  // without the leading CRLF
  // The limit leaves room for the zero byte after the body, so length + 1 also fits in 32 bits.
  if (length > UINT32_MAX - 1) return QOR_MIME_CATCH(kSource, e_Qor_Status_OutOfBounds);
  T_Qor_UInt8* pBuffer = nullptr;
  QOR_MIME_TRY(kSource, Qor_AllocAndFill(length + 1, 0, reinterpret_cast<void**>(&pBuffer)));
  Qor_MemCopyRaw(pBuffer, body.data() + 2, length);
  *ppBuffer = pBuffer;
  *puiLength = static_cast<T_Qor_UInt32>(length);
  *phHeaders = hMime->m_sMimeGeneratorHeader;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeGetHeaderAt(T_Qor_Vector hHeaders, T_Qor_UInt32 index,
                                          T_Qor_HString* phName, T_Qor_HString* phValue) {
  if (hHeaders == nullptr || phName == nullptr || phValue == nullptr) {
    return QOR_MIME_CATCH(kSource, e_Qor_Status_InvalidHandle);
  }
  T_Qor_VectorItem item = nullptr;
  QOR_MIME_TRY(kSource, Qor_VectorGetItemAt(hHeaders, index, &item));
  auto* pHeader = static_cast<T_Qor_MimeGeneratorHeader*>(item);
  QOR_MIME_TRY(kSource, Qor_StringCreateCopy(pHeader->m_name, phName));
  const T_Qor_Status status = Qor_StringCreateCopy(pHeader->m_value, phValue);
  if (Qor_IsFailure(status)) {
    // The name copy is given up when the value copy fails, so the caller has nothing to release
    // after an error.
    Qor_StringDestroy(phName);
    return Qor_MimeReportWarning(kSource, __LINE__, status,
                                 "Qor_StringCreateCopy(m_value, phValue)");
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MultipartMimeDestroy(T_Qor_MultipartMime* phMime) {
  if (phMime == nullptr || *phMime == nullptr) return e_Qor_Status_Success;
  Qor_MultipartMimeDestroyHeaders(&(*phMime)->m_sMimeGeneratorHeader);
  // Parts are freed before the vector that lists them, as its entries are the only handles the
  // record has to them.
  ForEachItem<T_Qor_MimeGeneratorBodyRecord>(
      (*phMime)->m_sMimeGeneratorBody,
      [](T_Qor_MimeGeneratorBody h) { Qor_MultipartMimeDestroyBody(&h); });
  Qor_VectorDestroy(&(*phMime)->m_sMimeGeneratorBody);
  Qor_Free(phMime);
  return e_Qor_Status_Success;
}
