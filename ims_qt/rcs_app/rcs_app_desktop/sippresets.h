// The public SIP services the account wizard offers, read from the one
// data resource that holds their servers, sorted by display text without
// regard to case.
#ifndef OSTREL_SIPPRESETS_H
#define OSTREL_SIPPRESETS_H

#include <QList>
#include <QMap>
#include <QString>

// One preset: "icon", "text", "sipuri" ("sip:%1@domain"), "username"
// ("%1@domain"), "homedomain" ("sip:domain"), "proxyip", "proxyport".
typedef QMap<QString, QString> SipPreset;

QList<SipPreset> loadSipPresets();

#endif
