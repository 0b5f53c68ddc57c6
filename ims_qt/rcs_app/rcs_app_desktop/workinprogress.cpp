#include "workinprogress.h"

#include <QStringList>

#include "rcsctrlfiletransfer.h"
#include "rcsctrlimageshare.h"
#include "rcsctrlvoip.h"

WorkInProgress::WorkInProgress(QObject* parent) : QObject(parent) {
  listenToCalls();
  listenToTransfers();
}

// Every way a call ends has its own signal; a refusal here may come
// before the core's end event, and a failure without a handle was never
// placed.
void WorkInProgress::listenToCalls() {
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  connect(calls, &RcsCtrlVoip::voipCallStarted, this,
          [this](quint32 hService, const QString&, bool) { started(Call, hService); });
  const auto end = [this](quint32 hService) { ended(Call, hService); };
  connect(calls, qOverload<quint32, quint32>(&RcsCtrlVoip::voipCallEnded), this,
          [end](quint32 hService, quint32) { end(hService); });
  for (void (RcsCtrlVoip::*signal)(quint32) :
       {qOverload<quint32>(&RcsCtrlVoip::voipCallRejected),
        qOverload<quint32>(&RcsCtrlVoip::voipCallRejectedBusy),
        qOverload<quint32>(&RcsCtrlVoip::voipCallRemoteNotReachable),
        &RcsCtrlVoip::voipCallCancelled, &RcsCtrlVoip::voipCallRefusedHere}) {
    connect(calls, signal, this, end);
  }
  connect(calls, &RcsCtrlVoip::voipCallFailed, this,
          [end](const QString&, quint32 hService, const QString&) { end(hService); });
}

// A transfer starts with its offer, ours or the peer's, and ends with the
// last byte acknowledged, its failure, its termination, our end or
// refusal, or the peer's withdrawal, whichever the controller tells first.
void WorkInProgress::listenToTransfers() {
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  connect(files, &RcsCtrlFileTransfer::fileTransferStarted, this,
          [this](quint32 hService) { started(File, hService); });
  const auto fileEnd = [this](quint32 hService) { ended(File, hService); };
  for (void (RcsCtrlFileTransfer::*signal)(quint32) :
       {&RcsCtrlFileTransfer::fileTransferCompleted,
        qOverload<quint32>(&RcsCtrlFileTransfer::fileTransferTerminated),
        &RcsCtrlFileTransfer::fileTransferEnded, &RcsCtrlFileTransfer::fileTransferRejectedLocal,
        qOverload<quint32>(&RcsCtrlFileTransfer::fileTransferRequestCancelled)}) {
    connect(files, signal, this, fileEnd);
  }
  connect(files, &RcsCtrlFileTransfer::fileTransferError, this,
          [fileEnd](quint32 hService, T_Ims_Error) { fileEnd(hService); });

  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  connect(images, &RcsCtrlImageShare::imageShareStarted, this,
          [this](quint32 hService) { started(Image, hService); });
  for (void (RcsCtrlImageShare::*signal)(quint32) :
       {&RcsCtrlImageShare::imageShareCompleted, &RcsCtrlImageShare::imageShareTerminated,
        &RcsCtrlImageShare::imageShareEnded, &RcsCtrlImageShare::imageShareRejectedLocal,
        &RcsCtrlImageShare::imageShareRejectedRemote,
        qOverload<quint32>(&RcsCtrlImageShare::imageShareRequestCancelled)}) {
    connect(images, signal, this, [this](quint32 hService) { ended(Image, hService); });
  }
}

int WorkInProgress::count() const {
  int total = 0;
  for (const QSet<quint32>& under : m_under) total += under.size();
  return total;
}

// A start is queued from a core thread and may arrive after the end
// reported on another: one the controller knows ended is not counted.
void WorkInProgress::started(Kind kind, quint32 hService) {
  if (hService == 0) return;
  const bool over = kind == Call    ? RcsCtrlVoip::instance()->hasEnded(hService)
                    : kind == File  ? RcsCtrlFileTransfer::instance()->hasEnded(hService)
                                    : RcsCtrlImageShare::instance()->hasEnded(hService);
  if (!over) m_under[kind].insert(hService);
}

void WorkInProgress::ended(Kind kind, quint32 hService) {
  if (m_under[kind].remove(hService) && !any()) emit allEnded();
}

QString WorkInProgress::sentence() const {
  static const char* const one[Kinds] = {QT_TR_NOOP("a call"), QT_TR_NOOP("a file transfer"),
                                         QT_TR_NOOP("an image share")};
  static const char* const many[Kinds] = {QT_TR_NOOP("%1 calls"), QT_TR_NOOP("%1 file transfers"),
                                          QT_TR_NOOP("%1 image shares")};
  QStringList parts;
  for (int kind = Call; kind < Kinds; ++kind) {
    const int n = m_under[kind].size();
    if (n == 1) parts << tr(one[kind]);
    if (n > 1) parts << tr(many[kind]).arg(n);
  }
  if (parts.isEmpty()) return QString();
  QString named = parts.takeLast();
  if (!parts.isEmpty()) named = tr("%1 and %2").arg(parts.join(tr(", ")), named);
  named[0] = named[0].toUpper();
  return (count() == 1 ? tr("%1 is in progress.") : tr("%1 are in progress.")).arg(named);
}
