/*
 * Ties the file transfer controller's signals to the rows the base class keeps. A start goes
 * straight to record, and each kind of end is reduced to one of two final states and passed to
 * finish.
 */
#include "rcsmodelfiletransfer.h"

#include "rcsctrldataprovider.h"
#include "rcsctrlfiletransfer.h"

RcsModelFileTransfer* RcsModelFileTransfer::instance() {
  // The first call builds the model and makes its connections, so it has to come from the GUI
  // thread and before the first transfer starts.
  static RcsModelFileTransfer* model = new RcsModelFileTransfer();
  return model;
}

// Every way a transfer ends reaches the row: a refusal, an end or a
// withdrawal may come without a termination report.
RcsModelFileTransfer::RcsModelFileTransfer() : RcsModelBaseTransfer(HistoryFileTransfer) {
  RcsCtrlFileTransfer* controller = RcsCtrlFileTransfer::instance();
  connect(controller, &RcsCtrlFileTransfer::fileTransferStarted, this,
          &RcsModelFileTransfer::record);
  connect(controller, qOverload<quint32, int>(&RcsCtrlFileTransfer::fileTransferTerminated), this,
          &RcsModelFileTransfer::slotFileTransferTerminated);
  connect(controller, &RcsCtrlFileTransfer::fileTransferCompleted, this,
          &RcsModelFileTransfer::slotFileTransferCompleted);
  for (auto ended : {&RcsCtrlFileTransfer::fileTransferEnded,
                     &RcsCtrlFileTransfer::fileTransferRejectedLocal,
                     qOverload<quint32>(&RcsCtrlFileTransfer::fileTransferRequestCancelled)}) {
    // The signals carry only a handle, so the lambda adds the state. Passing this as context makes
    // it run on the model's thread.
    connect(controller, ended, this, [this](quint32 hService) { finish(hService, FileStateStartedOrFailed); });
  }
}

void RcsModelFileTransfer::slotFileTransferCompleted(quint32 hService) {
  finish(hService, FileStateCompleted);
}

void RcsModelFileTransfer::slotFileTransferTerminated(quint32 hService, int) {
  // The row has no place for a reason, so each termination is stored with the same state.
  finish(hService, FileStateStartedOrFailed);
}

bool RcsModelFileTransfer::writeUpdate(const FileImageHistoryItem& item) {
  return RCSCtrlDataProvider::instance()->updateFileShareHistoryItem(item);
}
