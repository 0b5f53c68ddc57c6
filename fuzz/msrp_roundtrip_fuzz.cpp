// Read -> write -> read keeps the values: a SEND, REPORT or response that
// reads cleanly is written again, and the second reading gives the same
// transaction id, paths, Message-ID, report choices, status, complete
// Byte-Range, content headers and body bytes; writing that reading again
// gives the same bytes.
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"

using namespace msrp_fuzz;

namespace {

// A missing path becomes "-" rather than an empty text, so losing a path between the two readings
// shows up as a difference.
std::string PathText(const T_Qor_MsrpPath* pPath) {
  if (pPath == nullptr) return "-";
  return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
    return Qor_MsrpPathHeaderWrite(pPath, 0, b, c, l);
  });
}

// Flattens the headers into one text that the three readers below put into their values, so
// comparing two readings is a plain string comparison. Absent headers give "-".
std::string HeaderValues(const T_Qor_MsrpHeaders* h) {
  if (h == nullptr) return "-";
  std::string out = PathText(h->pToPath) + PathText(h->pFromPath) + "|" + Utf8(h->hMessageId) +
                    "|" + std::to_string(h->iSuccessReport) + std::to_string(h->iFailureReport);
  const T_Qor_MsrpByteRange* r = h->pByteRange;
  // A range lacking its start, end or total adds nothing here, so such a partial range is not
  // compared.
  if (r != nullptr && r->hStart != nullptr && r->hEnd != nullptr && r->hTotal != nullptr) {
    out += "|" + Utf8(r->hStart) + "-" + Utf8(r->hEnd) + "/" + Utf8(r->hTotal);
  }
  // The code and its text are joined directly: 200 with "OK" adds "|200OK".
  if (h->pStatus != nullptr) out += "|" + std::to_string(h->pStatus->uiCode) + Utf8(h->pStatus->hText);
  return out;
}

std::string ContentValues(const T_Qor_MsrpMessage* m) {
  const T_Qor_MsrpContentInfo* p = m->pContentInfo;
  if (p == nullptr) return "-";
  std::string out = Utf8(p->hContentId) + "|" + Utf8(p->hContentDescription) + "|" +
                    Utf8(p->hContentDisposition);
  T_Qor_UInt32 count = 0;
  // Without a header list the count stays 0 and the loop below is skipped.
  if (p->hContentHeaders != nullptr) Qor_VectorGetSize(p->hContentHeaders, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hContentHeaders, i, &item);
    auto* f = static_cast<T_Qor_MsrpHeaderField*>(item);
    // Fields are added in list order, so a writer that reordered them would fail the comparison
    // too.
    out += "|" + Utf8(f->hName) + ":" + Utf8(f->hValue);
  }
  // An empty body leaves its content type out of the comparison as well.
  if (p->pContent->uiLength != 0) {
    // The explicit length keeps zero bytes inside the body, where a C string would stop at the
    // first one.
    out += "|" + Utf8(p->pContent->hContentType) + "|" +
           std::string(reinterpret_cast<const char*>(p->pContent->pData), p->pContent->uiLength);
  }
  return out;
}

// Holds its own copies of the texts, so it stays valid after the parsed object behind it is
// destroyed.
struct Reading {
  std::string values;  // empty when the bytes did not read cleanly
  std::string written;
};

Reading ReadSend(const std::string& bytes, T_Qor_UInt32 method) {
  Reading r;
  T_Qor_MsrpChunk* pChunk = nullptr;
  Require(Qor_MsrpChunkCreate(&pChunk) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  // A successful parse is not enough: the chunk must also carry answer status 200. Otherwise both
  // texts stay empty and the input counts as refused.
  if (Qor_IsSuccess(Qor_MsrpSendParse(pChunk, bytes.data(), bytes.data() + bytes.size(), method, 1,
                                      0, &pNext)) &&
      pChunk->uiAnswerStatus == 200) {
    const T_Qor_MsrpMessage* m = pChunk->pMessage;
    // The separators alone make this text non-empty, so empty values can stand for a refused
    // reading.
    r.values = Utf8(m->pRequestLine->hTransactionId) + "|" + HeaderValues(m->pHeaders) + "|" +
               ContentValues(m) + "|" + static_cast<char>(m->pEndLine->ucFlag);
    // Without content info the length is 0, which also avoids following a null pointer.
    const T_Qor_UInt32 length = m->pContentInfo != nullptr ? m->pContentInfo->pContent->uiLength : 0;
    // Writing has to happen before the chunk is destroyed below, since m points into it.
    r.written = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(m, 0, length, b, c, l);
    });
  }
  Qor_MsrpChunkDestroy(&pChunk);
  return r;
}

// Works as ReadSend does, but takes no account of content: none goes into the values, and the
// writer gets a body length of 0.
Reading ReadReport(const std::string& bytes) {
  Reading r;
  T_Qor_MsrpReport* pReport = nullptr;
  Require(Qor_MsrpReportCreate(&pReport) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  if (Qor_IsSuccess(Qor_MsrpReportParse(pReport, bytes.data(), bytes.data() + bytes.size(), &pNext))) {
    const T_Qor_MsrpMessage* m = pReport->pMessage;
    r.values = Utf8(m->pRequestLine->hTransactionId) + "|" + HeaderValues(m->pHeaders) + "|" +
               static_cast<char>(m->pEndLine->ucFlag);
    r.written = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(m, 0, 0, b, c, l);
    });
  }
  Qor_MsrpReportDestroy(&pReport);
  return r;
}

Reading ReadResponse(const std::string& bytes) {
  Reading r;
  T_Qor_MsrpResponse* p = nullptr;
  Require(Qor_MsrpResponseCreate(&p) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  if (Qor_IsSuccess(Qor_MsrpResponseParse(p, bytes.data(), bytes.data() + bytes.size(), &pNext))) {
    r.values = Utf8(p->pResponseLine->hTransactionId) + "|" +
               std::to_string(p->pResponseLine->uiStatusCode) + Utf8(p->pResponseLine->hStatusText) +
               "|" + HeaderValues(p->pHeaders) + "|" + static_cast<char>(p->pEndLine->ucFlag);
    // The response writer takes the whole parsed object, so this too must run before the destroy
    // call.
    r.written = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpResponseWrite(p, b, c, l);
    });
  }
  Qor_MsrpResponseDestroy(&p);
  return r;
}

// Picks the reader from the bytes themselves. Whatever is not a REPORT, response or SEND still
// goes through ReadSend, with the method set to Other.
Reading ReadAny(const std::string& bytes) {
  T_Qor_Int32 kind = 0;
  // The classifier has to succeed on whatever bytes the fuzzer supplies; a failure here counts as
  // a finding, not as a refused input.
  Require(Qor_MsrpRequestKind(bytes.data(), bytes.data() + bytes.size(), &kind) == e_Qor_Status_Success);
  if (kind == e_Qor_MsrpKind_Report) return ReadReport(bytes);
  if (kind == e_Qor_MsrpKind_Response) return ReadResponse(bytes);
  return ReadSend(bytes, kind == e_Qor_MsrpKind_Send ? e_Qor_MsrpMethod_Send : e_Qor_MsrpMethod_Other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Reading first = ReadAny(std::string(reinterpret_cast<const char*>(data), size));
  if (first.values.empty()) return 0;
  // The written bytes are classified afresh, so output that changed kind is caught as well. If
  // they are refused, the second values are empty and the next check fails.
  const Reading second = ReadAny(first.written);
  Require(second.values == first.values);
  Require(second.written == first.written);
  return 0;
}
