// The bare SIP URI of an address as a party or the configuration gives it
// ("Bob <sip:bob@example.net;transport=tcp>"): past a quoted display name,
// the text inside "<" and ">", before any ";" or "?", from the last "sip:".
#ifndef OSTREL_BARE_SIP_URI_H
#define OSTREL_BARE_SIP_URI_H

#include <string>
#include <string_view>

std::string BareSipUri(std::string_view address);
// The user part as a person reads it: the bare URI without "sip:", before
// the first "@", its escapes undone ("alice%40h2.test" reads
// "alice@h2.test"); kept escaped when undoing them breaks or gives a
// control character.
std::string SipUserPart(std::string_view address);
// The bare URI with its user part as SipUserPart reads it, for showing.
std::string SipAddressShown(std::string_view address);
// The display name before the address (quoted, its escapes undone, or a
// bare token), blanks around it trimmed; "" when none came or it holds a
// control character.
std::string SipDisplayName(std::string_view address);
// A party as people read it: its display name with the address beside,
// "Carol (sip:carol@example.net)", or the address alone.
std::string SipPartyShown(std::string_view address);
// A name kept apart from its address (a contact's, a stored party's) as
// it says more than the address: blanks around it trimmed; "" when it is
// blank or is the address itself.
std::string SipPartyName(std::string_view name, std::string_view address);
// The same for a name kept apart from its address (a contact's, a stored
// party's): the name, blanks around it trimmed, with the address beside;
// the address alone when the name is blank or is the address itself,
// the name alone when no address came.
std::string SipPartyNamed(std::string_view name, std::string_view address);

#endif
