// Internals of server location shared with the transaction files.
#ifndef IFX_SIP_LOCATE_PRIV_H
#define IFX_SIP_LOCATE_PRIV_H

// True for an IPv4 or IPv6 literal, which needs no lookup.
bool IfxSipIsNumericHost(const char* pHost);

#endif
