// The product's name and version as the build made it: the project version
// and the commit of the sources (empty outside a git checkout). The SIP
// stack names the product in every request's User-Agent; the desktop shows
// the same text in its About box.
#ifndef QOR_VERSION_H
#define QOR_VERSION_H

// "0.9.0": the project version.
const char* Qor_ProductVersion();
// "3f2a1b9c0d": the commit the program was built from; "" when unknown.
const char* Qor_ProductCommit();
// "Ostrel/0.9.0 (3f2a1b9c0d)", or "Ostrel/0.9.0" without a commit: a
// User-Agent product of RFC 3261 (product "/" version, then a comment).
const char* Qor_ProductUserAgent();

#endif
