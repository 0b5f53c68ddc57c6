// Arbitrary bytes as a peer's Replaces header value. What is read is written
// back in the header's form and read again: the second reading gives the
// same Call-ID, tags and early-only flag as the first.
#include <cstdint>
#include <string>

#include "qor_session_text.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Read {
  std::string callId, toTag, fromTag;
  bool bToTag, bFromTag, bEarly;
};

bool ReadValue(const std::string& text, Read* pOut) {
  T_Qor_ReplacesValue value{};
  if (Qor_IsFailure(Qor_SessionManagerParseReplaces(text.data(), text.size(), &value))) {
    Require(value.hCallId == nullptr && value.hToTag == nullptr && value.hFromTag == nullptr);
    return false;
  }
  Require(value.hCallId != nullptr);
  *pOut = {QorSessionText(value.hCallId), QorSessionText(value.hToTag), QorSessionText(value.hFromTag),
           value.hToTag != nullptr, value.hFromTag != nullptr, value.bEarlyOnly != 0};
  Qor_SessionManagerFreeReplaces(&value);
  return true;
}

std::string Write(const Read& r) {
  std::string text = r.callId;
  if (r.bToTag) text += ";to-tag=" + r.toTag;
  if (r.bFromTag) text += ";from-tag=" + r.fromTag;
  if (r.bEarly) text += ";early-only";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize) {
  Read first{}, second{};
  if (!ReadValue(std::string(reinterpret_cast<const char*>(pData), uiSize), &first)) return 0;
  // A Call-ID cut at a NUL or made of blanks only has nothing to write back.
  if (first.callId.empty()) return 0;
  Require(ReadValue(Write(first), &second));
  Require(first.callId == second.callId && first.toTag == second.toTag &&
          first.fromTag == second.fromTag && first.bToTag == second.bToTag &&
          first.bFromTag == second.bFromTag && first.bEarly == second.bEarly);
  return 0;
}
