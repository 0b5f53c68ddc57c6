#include "rcsmodelimageshare.h"

#include "rcsctrldataprovider.h"
#include "rcsctrlimageshare.h"

RcsModelImageShare* RcsModelImageShare::instance() {
  static RcsModelImageShare* model = new RcsModelImageShare();
  return model;
}

// The controller tells an end by the handle alone: every way one ends
// (our or the peer's end, a termination, a refusal, a withdrawal) goes to
// the termination slot, so the row never keeps the state of its start.
RcsModelImageShare::RcsModelImageShare() : RcsModelBaseTransfer(HistoryImageShare) {
  RcsCtrlImageShare* controller = RcsCtrlImageShare::instance();
  connect(controller, &RcsCtrlImageShare::imageShareStarted, this, &RcsModelImageShare::record);
  connect(controller, &RcsCtrlImageShare::imageShareCompleted, this,
          &RcsModelImageShare::slotImageShareCompleted);
  for (auto ended : {&RcsCtrlImageShare::imageShareEnded, &RcsCtrlImageShare::imageShareTerminated,
                     &RcsCtrlImageShare::imageShareRejectedLocal,
                     qOverload<quint32>(&RcsCtrlImageShare::imageShareRequestCancelled)}) {
    connect(controller, ended, this, [this](quint32 hService) { slotImageShareTerminated(hService, 0); });
  }
}

void RcsModelImageShare::slotImageShareCompleted(quint32 hService) {
  finish(hService, FileStateCompleted);
}

void RcsModelImageShare::slotImageShareTerminated(quint32 hService, T_Ims_ServiceTerminateReason) {
  finish(hService, FileStateStartedOrFailed);
}

bool RcsModelImageShare::writeUpdate(const FileImageHistoryItem& item) {
  return RCSCtrlDataProvider::instance()->updateImageShareHistoryItem(item);
}
