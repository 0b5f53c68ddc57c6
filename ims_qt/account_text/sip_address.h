// Addresses as people type them: the account's own address in the wizard
// ("alice@example.net") and what they dial ("bob", "+49 30 1234",
// "bob@example.net", "sip:bob@example.net", "tel:+4930123"). Each is
// checked and made into what the core takes; what is wrong is said in
// words, never as a code.
#ifndef OSTREL_SIP_ADDRESS_H
#define OSTREL_SIP_ADDRESS_H

#include <string>
#include <string_view>

// Longest address taken, in bytes of its UTF-8 form.
constexpr size_t kTypedAddressMaxBytes = 256;

struct AccountAddress {
  std::string user;         // the user part as typed, blanks trimmed (the Digest user name)
  std::string escapedUser;  // the same escaped for the URI's user part
  std::string domain;       // host, or host:port
};

// The wizard's "name@domain" (a leading "sip:" is dropped): "" and
// *pAddress filled when it is one, else the problem in words.
std::string AccountAddressParse(std::string_view typed, AccountAddress* pAddress);

// What to call for the typed text: a bare number or name becomes
// "sip:<it>@<accountDomain>", "name@domain" becomes "sip:name@domain",
// sip: and tel: URIs are taken as they are (the scheme in lower case, the
// blanks of a telephone number dropped). "" and *pUri set when it can be
// called, else the problem in words.
std::string DialTargetUri(std::string_view typed, std::string_view accountDomain, std::string* pUri);

// The host part (with its port) of an identity or SIP URI:
// "sip:alice@example.net:5080;x=y" gives "example.net:5080"; "" when
// there is none.
std::string SipUriDomain(std::string_view uri);

// Whether text is a domain name, a dotted IPv4 address or a bracketed
// IPv6 address, with an optional ":port" of 1 to 65535.
bool IsSipHost(std::string_view text);

#endif
