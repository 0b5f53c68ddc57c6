// The file transfers' rows in the history (rcsmodelbasetransfer.h).
#ifndef OSTREL_RCSMODELFILETRANSFER_H
#define OSTREL_RCSMODELFILETRANSFER_H

#include "rcsmodelbasetransfer.h"

// The private constructor leaves instance() as the way to get the model. The base class keeps the
// rows; this class supplies the signals and the update call.
class RcsModelFileTransfer : public RcsModelBaseTransfer {
  Q_OBJECT
 public:
  static RcsModelFileTransfer* instance();

 private slots:
  void slotFileTransferCompleted(quint32 hService);
  void slotFileTransferTerminated(quint32 hService, int reason);

 private:
  RcsModelFileTransfer();
  bool writeUpdate(const FileImageHistoryItem& item) override;
};

#endif
