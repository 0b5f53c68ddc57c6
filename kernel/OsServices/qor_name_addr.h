// Name-addr and bare address texts as SIP headers (From, To,
// P-Asserted-Identity, Referred-By, Contact) and CPIM envelopes write them
// (RFC 3261 sections 20.10 and 25.1): a display name, tokens or a quoted
// string whose quoted pairs may hold quotes and angle brackets, before the
// URI in angle brackets; or a bare address, whose ";" parameters belong
// to the header and not to the URI.
#ifndef QOR_NAME_ADDR_H
#define QOR_NAME_ADDR_H

#include <string>
#include <string_view>

#include "qor_types.h"

struct T_Qor_NameAddr {
  std::string display;      // unquoted, quoted pairs undone, blanks around it dropped; may be empty
  std::string uri;          // without its angle brackets, blanks around it dropped
  std::string parameters;   // the header's, after ">" or the bare URI's first ";", without that ";"
  bool bBracketed = false;  // the URI stood in angle brackets
};

// Reads one name-addr or bare address (a list's first, when "," follows its
// ">"). e_Qor_Status_InvalidUri with *pParts empty when the text holds no
// URI, a quoted string or "<" is never closed, a display name has no "<"
// after it, or a "<" or ">" stands where no address can have one.
T_Qor_Status Qor_NameAddrRead(std::string_view text, T_Qor_NameAddr* pParts);
// The URI a text names: a name-addr's bracketed URI, or a text without
// brackets whole (a URI as an application or a setting writes it, its
// parameters its own, as a tel: URI's phone-context); empty when the
// text is no address.
std::string Qor_NameAddrUri(std::string_view text);
// A display name as a quoted string: its quotes and backslashes as quoted pairs.
std::string Qor_NameAddrQuoted(std::string_view display);
// "display"<uri>; with no display, the URI alone unless a reader would take
// part of it for the header's (";", "?", ",") or for a quote.
std::string Qor_NameAddrWrite(std::string_view display, std::string_view uri);

#endif
