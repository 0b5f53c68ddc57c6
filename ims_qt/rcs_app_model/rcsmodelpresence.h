// Presence as the desktop would follow it: the service API offers none, so
// nothing reports to this model yet. It keeps the local identity last
// seen and passes each status on with a copy of the party's record.
//
// The records travel by value: a record handed over by pointer for the
// receiver to free would be lost whenever nobody listens, which is always
// today.
#ifndef OSTREL_RCSMODELPRESENCE_H
#define OSTREL_RCSMODELPRESENCE_H

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace rcs_app_model {

// A party's presence as reported: two numbers, six flags, four texts and
// two further numbers.
struct CPresentity {
  int iStatus = 0;
  int iActivity = 0;
  bool bVoice = false, bVideo = false, bChat = false;
  bool bFileTransfer = false, bImageShare = false, bVideoShare = false;
  QString note, displayName, homePage, iconUri;
  int iMood = 0;
  int iPlace = 0;
};

// The same with the subscription's status it came under.
struct SPresentity : CPresentity {
  int eSubscriptionStatus = 0;
};

class RCSModelPresence : public QObject {
  Q_OBJECT
 public:
  explicit RCSModelPresence(QObject* parent = nullptr);

  // The first identity online becomes the local one; an empty list changes nothing.
  void setOnlinePuids(const QStringList& puids);
  QString localPuid() const { return m_localPuid; }

 public slots:
  void T_Ims_PresenceWatcherAuthorizationEvent(QString sLocalPuid, QString sRemotePuid);
  // A missing record passes on as an empty one.
  void T_Ims_PresenceUserStatusEvent(QString sLocalPuid, QString sRemotePuid,
                                     CPresentity* pPresentity, int eSubscriptionStatus,
                                     int ePresenceChangedInfo, int ePresenceSubState);
  void T_Ims_PresenceSelfStatusEvent(QString sLocalPuid, int ePresenceChangedInfo,
                                     CPresentity* pPresentity, int eSubscriptionStatus);
  void T_Ims_PresenceStandardCallback(int iUserdata, QString sLocalPuid, QString sRemotePuid,
                                      int eCalledAPI, int eError, int iSubsId);
  void T_Ims_SPresenceRequestCompleteForSetOwnPrCB(QString pLocalPuid, QString pRemotePuid,
                                                   int eCalledAPI, int eError, int iSubsId);

 signals:
  void RCSModel_PresenceUserStatusCB(QString sLocalPuid, QString sRemotePuid,
                                     rcs_app_model::SPresentity presentity,
                                     int eSubscriptionStatus, int ePresenceChangedInfo,
                                     int ePresenceSubState);
  void RCSModel_PresenceSelfStatusCB(QString sLocalPuid, int ePresenceChangedInfo,
                                     rcs_app_model::SPresentity presentity,
                                     int eSubscriptionStatus);
  void RCSModel_PresenceStandardCB(int iUserdata, QString sLocalPuid, QString sRemotePuid,
                                   int eCalledAPI, int eError, int iSubsId);
  void RCSModel_PresenceWatcherAuthorizationCB(QString sLocalPuid, QString sRemotePuid);
  void RCSModel_PresenceRequestCompleteForSetOwnPrCB(QString pLocalPuid, QString pRemotePuid,
                                                     int eCalledAPI, int eError, int iSubsId);

 private:
  QString m_localPuid;
};

}  // namespace rcs_app_model

Q_DECLARE_METATYPE(rcs_app_model::SPresentity)

#endif
