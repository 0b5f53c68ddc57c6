#include "callsinprogress.h"

#include "rcsctrlvoip.h"

// Every way a call ends has its own signal; a refusal here may come
// before the core's end event, and a failure without a handle was never
// placed.
CallsInProgress::CallsInProgress(QObject* parent) : QObject(parent) {
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  connect(calls, &RcsCtrlVoip::voipCallStarted, this,
          [this](quint32 hService, const QString&, bool) { started(hService); });
  connect(calls, qOverload<quint32, quint32>(&RcsCtrlVoip::voipCallEnded), this,
          [this](quint32 hService, quint32) { ended(hService); });
  for (void (RcsCtrlVoip::*end)(quint32) :
       {qOverload<quint32>(&RcsCtrlVoip::voipCallRejected),
        qOverload<quint32>(&RcsCtrlVoip::voipCallRejectedBusy),
        qOverload<quint32>(&RcsCtrlVoip::voipCallRemoteNotReachable),
        &RcsCtrlVoip::voipCallCancelled, &RcsCtrlVoip::voipCallRefusedHere}) {
    connect(calls, end, this, &CallsInProgress::ended);
  }
  connect(calls, &RcsCtrlVoip::voipCallFailed, this,
          [this](const QString&, quint32 hService, const QString&) { ended(hService); });
}

// The start is queued from a core thread and may arrive after the end
// reported on another: a call the controller knows ended is not counted.
void CallsInProgress::started(quint32 hService) {
  if (hService != 0 && !RcsCtrlVoip::instance()->hasEnded(hService)) m_calls.insert(hService);
}

void CallsInProgress::ended(quint32 hService) {
  if (m_calls.remove(hService) && m_calls.isEmpty()) emit allEnded();
}
