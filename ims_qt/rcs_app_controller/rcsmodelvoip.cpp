/*
 * Turns the call controller's signals into history rows. A start inserts an event row and a
 * running call row, and the service handle keys both until the call ends. The connected and
 * refusal signals only leave marks that choose the final state, so they must arrive before the end
 * signal of the same call. The end writes the row, forgets the handle and announces the result.
 */
#include "rcsmodelvoip.h"

#include <QDateTime>

#include "history_text.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlvoip.h"

RcsModelVoIP* RcsModelVoIP::instance() {
  static RcsModelVoIP* model = new RcsModelVoIP();
  return model;
}

RcsModelVoIP::RcsModelVoIP() {
  RcsCtrlVoip* controller = RcsCtrlVoip::instance();
  connect(controller, &RcsCtrlVoip::voipCallStarted, this, &RcsModelVoIP::slotVoIPCallStarted);
  connect(controller, &RcsCtrlVoip::voipCallEndedDuration, this, &RcsModelVoIP::slotVoIPCallEnded);
  connect(controller, qOverload<quint32>(&RcsCtrlVoip::voipCallRejected), this,
          &RcsModelVoIP::slotVoIPCallRejected);
  connect(controller, qOverload<quint32>(&RcsCtrlVoip::voipCallRejectedBusy), this,
          &RcsModelVoIP::slotVoIPCallRejected);
  connect(controller, &RcsCtrlVoip::voipCallRefusedHere, this,
          &RcsModelVoIP::slotVoIPCallRejected);
  connect(controller, qOverload<quint32>(&RcsCtrlVoip::voipCallRemoteNotReachable), this,
          &RcsModelVoIP::slotVoipCallRemoteNotReachable);
  connect(controller, qOverload<quint32>(&RcsCtrlVoip::voipServiceConnected), this,
          &RcsModelVoIP::slotVoipCallConnected);
  connect(controller, &RcsCtrlVoip::voipCallRefusedWith, this,
          &RcsModelVoIP::slotVoIPCallRefusedWith);
}

void RcsModelVoIP::slotVoIPCallStarted(quint32 hService, QString remoteUri, bool outgoing) {
  CommunicationHistoryItem item;
  item.number = remoteUri;
  item.serviceType = HistoryVoiceCall;
  item.direction = outgoing;
  item.startTime = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  addVoipCall(item, hService);
}

bool RcsModelVoIP::addVoipCall(CommunicationHistoryItem item, quint32 hService) {
  if (m_historyIds.contains(hService)) return false;
  RCSCtrlDataProvider* store = RCSCtrlDataProvider::instance();
  // Trimmed before the lookup, because the store matches user IDs exactly.
  item.number = RcsCtrlVoip::trimUri(item.number);
  item.contactId = store->getContactByUserId(item.number).recordId;
  const int id = store->insertCommunicationHistory(item);
  // Nothing is remembered here, so later signals for this handle find no record and write nothing.
  if (id == -1) return false;
  const VoipVideoHistoryItem record{id, CallStateRunning, 0};
  store->insertVoipVideoHistory(record);
  m_historyIds.insert(hService, id);
  m_callRecords.insert(hService, record);
  return true;
}

void RcsModelVoIP::slotVoipCallConnected(quint32 hService) {
  if (!m_connectedCalls.contains(hService)) m_connectedCalls.append(hService);
}

void RcsModelVoIP::slotVoIPCallRefusedWith(quint32 hService, int sipStatus) {
  // A status for a call without a record is dropped, so no mark stays behind under its handle.
  if (m_callRecords.contains(hService)) m_refusals.insert(hService, sipStatus);
}

// A refused placed call keeps the far end's status, whichever end signal
// came with it.
void RcsModelVoIP::finish(quint32 hService, int state, const qulonglong* pDuration) {
  // take() clears the mark even if the call is unknown, and gives 0 when there was none.
  const int refusal = m_refusals.take(hService);
  if (!m_callRecords.contains(hService)) return;
  VoipVideoHistoryItem record = m_callRecords.value(hService);
  record.commHistoryId = m_historyIds.value(hService, 0);
  // Without a duration the record keeps the 0 from its start.
  if (pDuration != nullptr) record.duration = static_cast<int>(*pDuration & 0xFFFFFFFFu);
  // A refusal replaces the signal's own state unless the call was connected: status 486 with
  // CallStateRejected is stored as CallFailedState(486).
  record.state = refusal != 0 && state != CallStateEndedConnected ? CallFailedState(refusal) : state;
  RCSCtrlDataProvider::instance()->updateVoipVideoHistory(record);
  // Once the handle is forgotten, a second end signal stops at the check above, so a call is
  // written and announced once.
  m_historyIds.remove(hService);
  m_callRecords.remove(hService);
  emit callRecorded(hService, record.state, record.duration);
}

void RcsModelVoIP::slotVoIPCallEnded(quint32 hService, qulonglong duration) {
  // removeAll returns how many entries it removed, so one call both tests and clears the connected
  // mark.
  const bool connected = m_connectedCalls.removeAll(hService) > 0;
  finish(hService, connected ? CallStateEndedConnected : CallStateNotConnected, &duration);
}

void RcsModelVoIP::slotVoIPCallRejected(quint32 hService) {
  finish(hService, CallStateRejected, nullptr);
}

void RcsModelVoIP::slotVoipCallRemoteNotReachable(quint32 hService) {
  finish(hService, CallStateNotConnected, nullptr);
}
