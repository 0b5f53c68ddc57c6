// What a contact's client was last seen to support, as a capability
// query (SIP OPTIONS, RCSModelRegister::QueryCapabilities) reports it for
// one contact: uri its bare URI, iValue the answer's SIP status (0: no
// answer), ageSeconds how old the answer is (0: just asked; more:
// remembered from an earlier query); flag5 and flag6 carry nothing. The
// main window keeps the last record per address.
#ifndef OSTREL_CSIOPTIONSCAPABILITIES_H
#define OSTREL_CSIOPTIONSCAPABILITIES_H

#include <QMetaType>
#include <QString>

struct CsiOptionsCapabilities {
  bool chat = false;
  bool fileTransfer = false;
  bool imageShare = false;
  bool videoShare = false;
  bool voiceCall = false;
  bool flag5 = false;
  bool flag6 = false;
  int iValue = 0;
  int ageSeconds = 0;
  QString uri;
};
Q_DECLARE_METATYPE(CsiOptionsCapabilities)

#endif
