// The contact record, passed by value in signals, models and QVariants.
#ifndef OSTREL_RCSCTRLCONTACTINFO_H
#define OSTREL_RCSCTRLCONTACTINFO_H

#include <QMetaType>
#include <QString>

// What the contact's client was last seen to support; never stored. known:
// a capability query answered (until then nothing is ruled out).
struct ContactCapabilities {
  bool chat = false;
  bool fileTransfer = false;
  bool imageShare = false;
  bool videoShare = false;
  bool voiceCall = false;
  bool videoCall = false;
  bool known = false;
};

struct RCSCtrlContactInfo {
  int recordId = -1;  // Contacts.RecordId; -1 not stored or not found
  QString userId = QString("");
  QString userName = QString("");
  QString lastUpdateDateTime = QString("");
  QString imagePath = QString("");
  int subscriptionState = 0;
  ContactCapabilities capabilities{};
  int favorite = 0;
};

Q_DECLARE_METATYPE(RCSCtrlContactInfo)

#endif
