// Arbitrary bytes through the To-Path/From-Path reader. A path that reads
// writes out in a form that reads again to the same URLs (a transport we
// do not know is written as "tls"), and writing that gives the same bytes.
#include <cstdint>
#include <string>

#include "msrp_fuzz_common.h"

using namespace msrp_fuzz;

namespace {

// Flattens a URL into one text for comparison. The written flag tells whether the URL was read
// from our own output, which decides how its transport is shown.
std::string Describe(const T_Qor_MsrpUrl* p, bool written) {
  std::string params;
  T_Qor_UInt32 count = 0;
  if (p->hParams != nullptr) Qor_VectorGetSize(p->hParams, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hParams, i, &item);
    auto* f = static_cast<T_Qor_MsrpHeaderField*>(item);
    // A parameter without a value gives ";name" and one with an empty value ";name=", so the two
    // stay distinct.
    params += ";" + Utf8(f->hName) + (f->hValue != nullptr ? "=" + Utf8(f->hValue) : "");
  }
  // Applies the expected change to a first reading: transport 2 stays 2 and any other value
  // becomes 1. With written set the number is shown as it is, so a first reading of 0 must come
  // back as 1.
  const T_Qor_UInt32 transport = written || p->uiTransport == 2 ? p->uiTransport : 1;
  return std::to_string(p->uiScheme) + "|" + Utf8(p->hUser) + "|" + Utf8(p->hHost) + "|" +
         std::to_string(p->iPort) + "|" + Utf8(p->hSessionId) + "|" + std::to_string(transport) +
         params;
}

std::string DescribePath(const T_Qor_MsrpPath* pPath, bool written) {
  std::string out;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPath->hUrls, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pPath->hUrls, i, &item);
    // URLs are joined in path order, so a changed order or count fails the comparison.
    out += Describe(static_cast<const T_Qor_MsrpUrl*>(item), written) + " ";
  }
  return out;
}

// Reads a path from exactly these bytes; null when they are refused.
T_Qor_MsrpPath* ReadPath(const char* pText, size_t size) {
  // On success the caller owns the path and must destroy it; on failure it is destroyed here.
  T_Qor_MsrpPath* pPath = nullptr;
  Require(Qor_MsrpPathCreate(&pPath) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  if (Qor_IsFailure(Qor_MsrpPathParse(pPath, pText, pText + size, &pNext))) {
    Qor_MsrpPathDestroy(&pPath);
    return nullptr;
  }
  // A successful read must consume at least one byte and stop within the input.
  Require(pNext > pText && pNext <= pText + size);
  return pPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* pText = reinterpret_cast<const char*>(data);
  T_Qor_MsrpPath* pPath = ReadPath(pText, size);
  if (pPath == nullptr) return 0;
  const std::string text = Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
    return Qor_MsrpPathHeaderWrite(pPath, 1, b, c, l);
  });
  T_Qor_MsrpPath* pAgain = ReadPath(text.data(), text.size());
  Require(pAgain != nullptr);
  // The flags differ on purpose: the original gets the transport change applied, the reread path
  // is taken literally.
  Require(DescribePath(pAgain, true) == DescribePath(pPath, false));
  Require(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
            return Qor_MsrpPathHeaderWrite(pAgain, 1, b, c, l);
          }) == text);
  T_Qor_VectorItem first = nullptr;
  Qor_VectorGetItemAt(pPath->hUrls, 0, &first);
  T_Qor_MsrpUrl* pCopy = nullptr;
  // The copy must match the original field by field, and it is destroyed separately from the path.
  Require(Qor_MsrpUrlCopy(static_cast<T_Qor_MsrpUrl*>(first), &pCopy) == e_Qor_Status_Success);
  Require(Describe(pCopy, false) == Describe(static_cast<T_Qor_MsrpUrl*>(first), false));
  Qor_MsrpUrlDestroy(&pCopy);
  Qor_MsrpPathDestroy(&pAgain);
  Qor_MsrpPathDestroy(&pPath);
  return 0;
}
