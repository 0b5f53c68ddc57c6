// Framing of the received byte stream: where each MSRP message ends is
// known only from its end line, "-------" with the transaction id of its
// first line, a flag and CR LF (RFC 4975 §7.1), so the first line is read
// first and the end line searched from then on.
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

constexpr std::string_view kMsrp = "MSRP";
// A first line is "MSRP", an id of at most 32 characters (RFC 4975 §9), a
// method or a status with its text: one longer than this frames nothing.
constexpr size_t kMaxStartLine = 1024;

}  // namespace

struct T_Qor_MsrpFramer {
  std::string bytes;      // received; what lies before start has been handed over or dropped
  size_t start = 0;       // moved on rather than erased, so a read of many messages is not shifted for each
  size_t consumed = 0;    // handed over by the last delivery, dropped at the next call
  bool expectStart = true;
  bool partial = false;   // a part of the current message has gone out
  std::string id;         // transaction id of the current message
  size_t keep = 0;        // bytes that may begin its end line: CR LF, dashes, id, flag, CR
  size_t scanFrom = 0;    // where the end-line search goes on
  T_Qor_UInt64 dropped = 0;

  std::string_view Rest() const { return std::string_view(bytes).substr(start); }
  void Drop(size_t count) {
    start += count;
    dropped += count;
  }
  bool ReadStartLine();
  bool Take(T_Qor_MsrpDelivery* pDelivery);
  void Deliver(T_Qor_MsrpDelivery* pDelivery, size_t length, bool endLine, char flag);
};

// Resynchronises on "MSRP" and reads the transaction id; false while the
// first line is not complete.
bool T_Qor_MsrpFramer::ReadStartLine() {
  while (true) {
    const size_t at = Rest().find(kMsrp);
    if (at == std::string::npos) {
      // Keep what could be the start of a split "MSRP".
      if (Rest().size() > kMsrp.size() - 1) Drop(Rest().size() - (kMsrp.size() - 1));
      return false;
    }
    if (at > 0) Drop(at);
    const std::string_view rest = Rest();
    const size_t lineEnd = rest.find(kCrLf);
    if (lineEnd == std::string::npos && rest.size() <= kMaxStartLine) return false;
    const size_t lineLength = lineEnd == std::string::npos || lineEnd > kMaxStartLine ? 0 : lineEnd;
    Cursor c(rest.data() + kMsrp.size(), rest.data() + (lineLength > kMsrp.size() ? lineLength : kMsrp.size()));
    const bool spaced = c.StartsWith(" ");
    c.SkipSpaces();
    const std::string_view id = c.TakeToken();
    if (lineLength == 0 || !spaced || id.empty()) {
      // No first line within its bound, or none at all: not a message we can frame.
      Drop(kMsrp.size());
      continue;
    }
    this->id.assign(id);
    keep = kCrLf.size() + kEndLineDashes.size() + id.size() + 2;
    scanFrom = 0;
    expectStart = false;
    partial = false;
    return true;
  }
}

void T_Qor_MsrpFramer::Deliver(T_Qor_MsrpDelivery* pDelivery, size_t length, bool endLine, char flag) {
  pDelivery->pBytes = Rest().data();
  pDelivery->uiLength = static_cast<T_Qor_UInt32>(length);
  pDelivery->bEndLineFound = endLine ? 1 : 0;
  pDelivery->bPartial = partial ? 1 : 0;
  pDelivery->cEndFlag = static_cast<T_Qor_UInt8>(flag);
  consumed = length;
}

// The message whole when its end line is here and it fits a part; else a
// part of it that holds no byte of its end line (the tail that may begin
// one stays for the next search).
bool T_Qor_MsrpFramer::Take(T_Qor_MsrpDelivery* pDelivery) {
  const std::string_view rest = Rest();
  const size_t found = FindEndLineIn(rest.substr(scanFrom), id);
  if (found == std::string::npos) scanFrom = rest.size() > keep ? rest.size() - keep : 0;
  const size_t end = found == std::string::npos ? std::string::npos : scanFrom + found;
  if (end != std::string::npos && end + keep + 1 <= kQorMsrpPartSize) {
    const size_t flagAt = end + keep - 2;
    Deliver(pDelivery, flagAt + 1 + kCrLf.size(), true, rest[flagAt]);
    expectStart = true;
    partial = false;
    return true;
  }
  // Parts are cut at the same places however the stream was segmented.
  const size_t room = end != std::string::npos ? end : (rest.size() > keep ? rest.size() - keep : 0);
  if (end == std::string::npos && room < kQorMsrpPartSize) return false;
  if (room == 0) return false;
  Deliver(pDelivery, room < kQorMsrpPartSize ? room : kQorMsrpPartSize, false, 0);
  partial = true;
  if (end != std::string::npos) scanFrom = end;
  return true;
}

T_Qor_Status Qor_MsrpFramerCreate(T_Qor_MsrpFramer** ppFramer) { return CreateObject(ppFramer, fnFramer); }

T_Qor_Status Qor_MsrpFramerDestroy(T_Qor_MsrpFramer** ppFramer) { return DestroyObject(ppFramer, fnFramer); }

T_Qor_Status Qor_MsrpFramerPut(T_Qor_MsrpFramer* pFramer, const void* pBytes, T_Qor_UInt32 uiLength) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr && uiLength != 0) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  pFramer->start += pFramer->consumed;
  pFramer->scanFrom -= pFramer->scanFrom < pFramer->consumed ? pFramer->scanFrom : pFramer->consumed;
  pFramer->consumed = 0;
  // What was handed over goes once it is the larger part, so each byte moves at most about once.
  if (pFramer->start > pFramer->bytes.size() / 2) {
    pFramer->bytes.erase(0, pFramer->start);
    pFramer->start = 0;
  }
  pFramer->bytes.append(static_cast<const char*>(pBytes), uiLength);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerNext(T_Qor_MsrpFramer* pFramer, T_Qor_MsrpDelivery* pDelivery) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (pDelivery == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(Qor_MsrpFramerPut(pFramer, nullptr, 0), fnFramer);
  if (pFramer->expectStart && !pFramer->ReadStartLine()) return e_Qor_Status_NotFound;
  return pFramer->Take(pDelivery) ? e_Qor_Status_Success : e_Qor_Status_NotFound;
}

T_Qor_Status Qor_MsrpFramerGetDropped(const T_Qor_MsrpFramer* pFramer, T_Qor_UInt64* puiDropped) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (puiDropped == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  *puiDropped = pFramer->dropped;
  return e_Qor_Status_Success;
}
