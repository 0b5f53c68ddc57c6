// The voice calls in the communication history: one event row and one
// call row when a call is placed or offered, its final state and duration
// when it ends (a refused placed call with the far end's status). Lives and writes on the GUI thread; the controller's
// signals reach it queued from the core threads.
#ifndef OSTREL_RCSMODELVOIP_H
#define OSTREL_RCSMODELVOIP_H

#include <QList>
#include <QMap>
#include <QObject>

#include "historyitems.h"

class RcsModelVoIP : public QObject {
  Q_OBJECT
 public:
  static RcsModelVoIP* instance();

  // Records a new call once; false when it is known or the store refused.
  virtual bool addVoipCall(CommunicationHistoryItem item, quint32 hService);
  // The history row of a call recorded and not yet over; 0 for none.
  int historyIdOf(quint32 hService) const { return m_historyIds.value(hService, 0); }

 signals:
  // A call's row written with its final state and duration (milliseconds),
  // for the page that shows it live to say what it came to in the stored
  // entry's words.
  void callRecorded(quint32 hService, int state, int durationMs);

 private slots:
  void slotVoIPCallStarted(quint32 hService, QString remoteUri, bool outgoing);
  void slotVoIPCallEnded(quint32 hService, qulonglong duration);
  void slotVoIPCallRejected(quint32 hService);
  void slotVoipCallRemoteNotReachable(quint32 hService);
  void slotVoipCallConnected(quint32 hService);
  void slotVoIPCallRefusedWith(quint32 hService, int sipStatus);

 private:
  RcsModelVoIP();
  void finish(quint32 hService, int state, const qulonglong* pDuration);

  QMap<quint32, int> m_historyIds;
  QMap<quint32, VoipVideoHistoryItem> m_callRecords;
  QList<quint32> m_connectedCalls;
  // The far end's refusal of a placed call, until its end is recorded.
  QMap<quint32, int> m_refusals;
};

#endif
