// Helpers of the authentication tests: kit messages from wire text, the
// items of a credentials header, and Python's hashlib as the MD5 oracle.
#ifndef AUTH_TEST_SUPPORT_H
#define AUTH_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ifx_sip_message.h"
#include "oracle_run.h"

// A kit message parsed from wire text (lines joined with CR LF), released
// with the object.
class KitMessage {
 public:
  explicit KitMessage(const std::string& text) {
    IFX_SIP_MsgAlloc(&m_p);
    m_ok = IFX_SIP_MsgDecode(m_p, text.data(), static_cast<uint32_t>(text.size())) == 0;
  }
  ~KitMessage() { IFX_SIP_MsgRelease(&m_p); }
  KitMessage(const KitMessage&) = delete;
  KitMessage& operator=(const KitMessage&) = delete;
  x_IFX_SIP_Message* Get() const { return m_p; }
  bool Ok() const { return m_ok; }
  // The value of the first instance of the named header, "" when none.
  std::string Header(const char* pcName) const {
    x_IFX_SIP_Header hdr;
    char acValue[4096];
    if (IFX_SIP_GetHeaderByName(m_p, pcName, 1, &hdr) != 0) return "";
    return IFX_SIP_HdrGetValue(&hdr, acValue, sizeof acValue) == 0 ? acValue : "";
  }
  uint32_t Count(const char* pcName) const {
    return IFX_SIP_HeaderCount(m_p, IFX_SIP_HeaderIdByName(pcName));
  }

 private:
  x_IFX_SIP_Message* m_p = nullptr;
  bool m_ok = false;
};

inline std::string Crlf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* pc : lines) text.append(pc).append("\r\n");
  return text;
}

// The items of a Digest credentials text, quotes removed.
inline std::map<std::string, std::string> Items(const std::string& text) {
  std::map<std::string, std::string> items;
  std::string rest = text.substr(text.find(' ') + 1);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find(", ", pos);
    if (end == std::string::npos) end = rest.size();
    const std::string item = rest.substr(pos, end - pos);
    const size_t eq = item.find('=');
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    name.erase(0, name.find_first_not_of(' '));
    value.erase(0, value.find_first_not_of(' '));
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    items[name] = value;
    pos = end + 2;
  }
  return items;
}

// The request digest of RFC 2617 as Python's hashlib computes it; the
// password is given as hexadecimal bytes so that any byte can be in it.
inline std::string HashlibResponse(const std::string& user, const std::string& realm,
                                   const std::string& passwordHex, const std::string& nonce,
                                   const std::string& nc, const std::string& cnonce,
                                   const std::string& qop, const std::string& method,
                                   const std::string& uri, const std::string& bodyHex) {
  static const char kScript[] =
      "import hashlib,sys\n"
      "u,r,p,n,nc,cn,q,m,uri,b=sys.argv[1:]\n"
      "h=lambda x: hashlib.md5(x).hexdigest().encode()\n"
      "ha1=h(u.encode()+b':'+r.encode()+b':'+bytes.fromhex(p))\n"
      "a2=m.encode()+b':'+uri.encode()\n"
      "if q=='auth-int': a2+=b':'+h(bytes.fromhex(b))\n"
      "mid=(n+':'+nc+':'+cn+':'+q if q else n).encode()\n"
      "print(h(ha1+b':'+mid+b':'+h(a2)).decode())\n";
  std::string out;
  if (!Oracle_Run({"/usr/bin/python3", "-c", kScript, user, realm, passwordHex, nonce, nc, cnonce,
                   qop, method, uri, bodyHex},
                  &out)) {
    ADD_FAILURE() << "python3 did not run";
    return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

#endif
