/*
 * Turns presence reports into signals, each slot emitting one with the arguments it got. Status
 * reports pass through Copied first, so receivers get a record of their own instead of the
 * caller's pointer. The three event slots also store their local identity, replacing what
 * setOnlinePuids took; the two request results leave it as it is.
 */
#include "rcsmodelpresence.h"

namespace rcs_app_model {

namespace {

// Assigns through the base type, which fills the CPresentity fields; the status has no place there
// and is set on its own. A null record leaves the defaults: zeros, false and empty texts. The
// caller's record is only read, never freed.
SPresentity Copied(const CPresentity* pPresentity, int eSubscriptionStatus) {
  SPresentity copy;
  if (pPresentity != nullptr) static_cast<CPresentity&>(copy) = *pPresentity;
  copy.eSubscriptionStatus = eSubscriptionStatus;
  return copy;
}

}  // namespace

// Registered so that a receiver on another thread gets the record queued.
RCSModelPresence::RCSModelPresence(QObject* parent) : QObject(parent) {
  // The text has to match the type as the signals spell it, namespace included, since a queued
  // connection made by signature finds the type by that name.
  qRegisterMetaType<SPresentity>("rcs_app_model::SPresentity");
}

void RCSModelPresence::setOnlinePuids(const QStringList& puids) {
  if (!puids.isEmpty()) m_localPuid = puids.first();
}

void RCSModelPresence::T_Ims_PresenceWatcherAuthorizationEvent(QString sLocalPuid,
                                                               QString sRemotePuid) {
  // Stored before the emit, so a directly connected receiver that asks localPuid() gets this
  // identity.
  m_localPuid = sLocalPuid;
  emit RCSModel_PresenceWatcherAuthorizationCB(sLocalPuid, sRemotePuid);
}

void RCSModelPresence::T_Ims_PresenceUserStatusEvent(QString sLocalPuid, QString sRemotePuid,
                                                     CPresentity* pPresentity,
                                                     int eSubscriptionStatus,
                                                     int ePresenceChangedInfo,
                                                     int ePresenceSubState) {
  m_localPuid = sLocalPuid;
  // The status travels twice with one value, inside the record and as an argument.
  emit RCSModel_PresenceUserStatusCB(sLocalPuid, sRemotePuid,
                                     Copied(pPresentity, eSubscriptionStatus), eSubscriptionStatus,
                                     ePresenceChangedInfo, ePresenceSubState);
}

void RCSModelPresence::T_Ims_PresenceSelfStatusEvent(QString sLocalPuid, int ePresenceChangedInfo,
                                                     CPresentity* pPresentity,
                                                     int eSubscriptionStatus) {
  m_localPuid = sLocalPuid;
  emit RCSModel_PresenceSelfStatusCB(sLocalPuid, ePresenceChangedInfo,
                                     Copied(pPresentity, eSubscriptionStatus), eSubscriptionStatus);
}

void RCSModelPresence::T_Ims_PresenceStandardCallback(int iUserdata, QString sLocalPuid,
                                                      QString sRemotePuid, int eCalledAPI,
                                                      int eError, int iSubsId) {
  emit RCSModel_PresenceStandardCB(iUserdata, sLocalPuid, sRemotePuid, eCalledAPI, eError, iSubsId);
}

void RCSModelPresence::T_Ims_SPresenceRequestCompleteForSetOwnPrCB(QString pLocalPuid,
                                                                   QString pRemotePuid,
                                                                   int eCalledAPI, int eError,
                                                                   int iSubsId) {
  emit RCSModel_PresenceRequestCompleteForSetOwnPrCB(pLocalPuid, pRemotePuid, eCalledAPI, eError,
                                                     iSubsId);
}

}  // namespace rcs_app_model
