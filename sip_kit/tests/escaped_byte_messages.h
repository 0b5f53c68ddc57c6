// Requests carrying bytes osip cannot hold in its C texts, each valid: a
// quoted-pair of a control byte (NUL, BEL, DEL) in a display name, and an
// escaped NUL in a URI user, password or parameter. The kit takes them,
// answers them, and writes them back as they came. Each is written as the
// kit writes a request, so that its writing is the same bytes.
#ifndef SIP_KIT_TESTS_ESCAPED_BYTE_MESSAGES_H
#define SIP_KIT_TESTS_ESCAPED_BYTE_MESSAGES_H

#include <string>
#include <vector>

struct EscapedByteMessage {
  const char* what;
  std::string from;  // the From value, the Request-URI and Contact given below
  std::string requestUri;
  std::string contact;
};

inline std::vector<EscapedByteMessage> EscapedByteMessages() {
  using namespace std::string_literals;
  return {
      {"escaped NUL in a display name", "\"a\\\0b\" <sip:a@h>;tag=1"s, "sip:b@h", "<sip:a@h>"},
      {"escaped NUL at the end of a display name", "\"ab\\\0\" <sip:a@h>;tag=1"s, "sip:b@h",
       "<sip:a@h>"},
      {"escaped BEL and DEL in a display name", "\"a\\\x07 \\\x7f" "b\" <sip:a@h>;tag=1", "sip:b@h",
       "<sip:a@h>"},
      {"escaped NUL in the From URI user", "<sip:a%00b@h>;tag=1", "sip:b@h", "<sip:a@h>"},
      {"escaped NUL in the Request-URI user", "<sip:a@h>;tag=1", "sip:b%00c@h", "<sip:a@h>"},
      {"escaped NUL in a password and a URI parameter", "<sip:a@h>;tag=1", "sip:b:p%00w@h;x=%00",
       "<sip:a@h>"},
      {"escaped NUL in a Contact user beside a display name with one", "\"a\\\0\" <sip:a@h>;tag=1"s,
       "sip:b@h", "\"c\\\0\" <sip:null-%00-null@h>"s},
      {"%01 beside an escaped NUL reads as itself", "\"%01%01%02\\\0\" <sip:a%01%00@h>;tag=1"s,
       "sip:b%01%02@h", "<sip:c%01%01%03@h>"},
  };
}

// The request as the kit writes one: Via, From, To, Call-ID, CSeq, Contact,
// Content-Length.
inline std::string EscapedByteRequest(const EscapedByteMessage& message, const std::string& via) {
  return "OPTIONS " + message.requestUri + " SIP/2.0\r\nVia: " + via + "\r\nFrom: " + message.from +
         "\r\nTo: <sip:b@h>\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\nContact: " + message.contact +
         "\r\nContent-Length: 0\r\n\r\n";
}

#endif
