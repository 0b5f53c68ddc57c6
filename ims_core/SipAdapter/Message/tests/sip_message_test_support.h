// Helpers of the SIP message tests: owned core strings, owned messages, and
// kit messages parsed from wire text.
#ifndef SIP_MESSAGE_TEST_SUPPORT_H
#define SIP_MESSAGE_TEST_SUPPORT_H

#include <string>

#include "core_text.h"
#include "ifx_sip_message.h"
#include "qor_sip_message.h"
#include "qor_string.h"

// Any non-null adapter handle: message creation only checks it is given.
inline T_Qor_HSipAdapter TestAdapter() {
  static int adapter;
  return reinterpret_cast<T_Qor_HSipAdapter>(&adapter);
}

// An unbound message owned by the test.
class Message {
 public:
  Message() { Qor_SipMessageCreate(TestAdapter(), &h_); }
  ~Message() { Qor_SipMessageDestroy(&h_); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  operator T_Qor_HSipMessage() const { return h_; }

 private:
  T_Qor_HSipMessage h_ = nullptr;
};

// A kit message owned by the test, parsed from wire text (CR LF line ends).
class Wire {
 public:
  explicit Wire(const std::string& text = "") {
    IFX_SIP_MsgAlloc(&p_);
    if (!text.empty())
      ok_ = IFX_SIP_MsgDecode(p_, text.data(), static_cast<uint32_t>(text.size())) == 0;
  }
  ~Wire() { IFX_SIP_MsgRelease(&p_); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  operator x_IFX_SIP_Message*() const { return p_; }
  bool Ok() const { return ok_; }
  std::string Encode() const {
    std::string out(IFX_SIP_MAX_MESSAGE + 1, '\0');
    uint32_t length = 0;
    if (IFX_SIP_MsgEncode(p_, out.data(), static_cast<uint32_t>(out.size()), &length) != 0)
      return "<encode failed>";
    out.resize(length);
    return out;
  }

 private:
  x_IFX_SIP_Message* p_ = nullptr;
  bool ok_ = true;
};

// Header lines with CR LF, a blank line and an optional body.
inline std::string WireText(const std::string& startLine, const std::string& headers,
                            const std::string& body = "") {
  std::string text = startLine + "\r\n";
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    text += headers.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

#endif
