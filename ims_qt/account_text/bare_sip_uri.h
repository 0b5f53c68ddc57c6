// The bare SIP URI of an address as a party or the configuration gives it
// ("Bob <sip:bob@example.net;transport=tcp>"): past a quoted display name,
// the text inside "<" and ">", before any ";" or "?", from the last "sip:".
#ifndef OSTREL_BARE_SIP_URI_H
#define OSTREL_BARE_SIP_URI_H

#include <string>
#include <string_view>

std::string BareSipUri(std::string_view address);
// The user part: the bare URI without "sip:", before the first "@".
std::string SipUserPart(std::string_view address);

#endif
