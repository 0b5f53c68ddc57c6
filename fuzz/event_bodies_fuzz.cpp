// Arbitrary bytes as a NOTIFY body part: a Content-Type (the first line)
// and the body after it. A single-part body is read by its type (sipfrag,
// external body, message summary, text); the same bytes as the part of an
// RLMI body at the index of the first byte. Every reader stays inside its
// input; a text body is kept byte for byte and an RLMI part keeps its bytes.
#include <cstdint>
#include <string>

#include "qor_event_manager_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Types the reader treats differently, chosen by the first byte; other
// values take the Content-Type from the input.
const char* const kTypes[] = {"message/sipfrag",
                              "message/external-body;access-type=URL;URL=\"http://x\"",
                              "application/simple-message-summary",
                              "application/reginfo+xml",
                              "multipart/related;type=\"application/rlmi+xml\"",
                              "application/pidf+xml;charset=UTF-8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t uiLine = input.find('\n');
  std::string contentType = uiLine == std::string::npos ? input : input.substr(0, uiLine);
  const std::string body = uiLine == std::string::npos ? std::string() : input.substr(uiLine + 1);
  if (data[0] < sizeof kTypes / sizeof kTypes[0]) contentType = kTypes[data[0]];

  std::unique_ptr<T_Qor_EventBody> event;
  const T_Qor_Status status = Qor_EventManagerReadNotifyBody(body, contentType, &event);
  Require(Qor_IsSuccess(status) == (event != nullptr));
  if (event != nullptr) {
    Require(event->eBodyType >= e_Qor_EventBody_RegInfo &&
            event->eBodyType <= e_Qor_EventBody_Other);
    Require(event->sContentType == contentType);
    if (event->text) Require(*event->text == body);
    if (event->eBodyType == e_Qor_EventBody_ExternalBody) Require(event->external != nullptr);
    if (event->eBodyType == e_Qor_EventBody_MessageSummary) Require(event->summary != nullptr);
  }

  std::vector<T_Qor_RlmiPart> parts;
  const T_Qor_Status partStatus =
      Qor_EventManagerReadRlmiPartText(contentType, static_cast<T_Qor_UInt8>(data[0] & 1),
                                       std::nullopt, std::string(body), body, &parts);
  Require(Qor_IsSuccess(partStatus) == (parts.size() == 1));
  if (!parts.empty()) {
    Require(parts[0].sText == body);
    if (parts[0].charset) Require(contentType.find(*parts[0].charset) != std::string::npos);
  }
  return 0;
}
