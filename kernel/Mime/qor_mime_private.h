// Shared by the generator and the parser: core strings as UTF-8 text and the
// boundary parameter of a Content-Type value.
#ifndef QOR_MIME_PRIVATE_H
#define QOR_MIME_PRIVATE_H

#include <string>
#include <string_view>
#include <vector>

#include "qor_memory.h"
#include "qor_mime.h"

namespace qor_mime {

// A zero-filled record with a new, empty vector in the given field.
template <typename Record>
T_Qor_Status CreateRecordWithVector(Record** ppRecord, T_Qor_Vector Record::*pVector) {
  Record* pRecord = nullptr;
  T_Qor_Status status = Qor_AllocAndFill(sizeof(Record), 0, reinterpret_cast<void**>(&pRecord));
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&(pRecord->*pVector));
  if (Qor_IsFailure(status)) {
    Qor_Free(&pRecord);
    return status;
  }
  *ppRecord = pRecord;
  return status;
}

// The boundary of a Content-Type value (or of one header line): after the
// word "boundary" (any case) and "=", either quoted up to the next quote or
// up to ";", a line break or the end, without trailing blanks; 1 to 70
// characters. Answers the parse error code, 0 when found.
T_Qor_UInt32 BoundaryOf(std::string_view value, std::string_view* pBoundary);

struct FoundHeader {
  std::string name;
  std::string value;
};
struct FoundPart {
  std::vector<FoundHeader> headers;
  size_t offset = 0;  // of the part's bytes in the body
  size_t length = 0;
};

// Splits a multipart body into its parts; all state lives in the call.
// Answers the parse error code, 0 when parsed.
T_Qor_UInt32 SplitMultipart(std::string_view contentType, std::string_view body,
                            std::vector<FoundPart>* pParts);

}  // namespace qor_mime

#endif
