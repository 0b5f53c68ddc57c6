// The image shares' rows in the history (rcsmodelbasetransfer.h). Every
// end updates the row: a completion with 4, an end or a termination with 5.
#ifndef OSTREL_RCSMODELIMAGESHARE_H
#define OSTREL_RCSMODELIMAGESHARE_H

#include "rcsctrlvoip.h"
#include "rcsmodelbasetransfer.h"

class RcsModelImageShare : public RcsModelBaseTransfer {
  Q_OBJECT
 public:
  static RcsModelImageShare* instance();

 private slots:
  void slotImageShareCompleted(quint32 hService);
  void slotImageShareTerminated(quint32 hService, T_Ims_ServiceTerminateReason reason);

 private:
  RcsModelImageShare();
  bool writeUpdate(const FileImageHistoryItem& item) override;
};

#endif
