// The main window's part in files and images: the controllers behind the
// conversation pages' sending, answering and Cancel, each offer to us
// taken to its sender's page, and what becomes of every transfer handed
// to the pages' live entries.
#include "mainwindow.h"
#include "rcsctrlfiletransfer.h"
#include "rcsctrlimageshare.h"
#include "singlechatview.h"

namespace {

// Stateless switch between the pages and the two controllers: Image goes to the image share
// controller, any other kind to the file transfer one. A handle therefore means something only
// together with its kind, and both must be passed on as a pair.
class ControllerTransfers : public TransferRequests {
 public:
  // The handle starts at 0, so the caller gets 0 back when the controller sets none.
  quint32 offer(Kind kind, const QString& remoteUri, const QFileInfo& file) override {
    quint32 hService = 0;
    if (kind == Image) {
      RcsCtrlImageShare::instance()->initiateImageShare(remoteUri, file, hService);
    } else {
      RcsCtrlFileTransfer::instance()->initiateFileTransferRequest(remoteUri, file, hService);
    }
    return hService;
  }
  void answer(Kind kind, quint32 hService, bool accept) override {
    if (kind == Image) {
      RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
      accept ? images->acceptImageShareRequest(hService) : images->rejectImageShareRequest(hService);
    } else {
      RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
      accept ? files->acceptFileTransferRequest(hService)
             : files->rejectFileTransferRequest(hService);
    }
  }
  void cancel(Kind kind, quint32 hService) override {
    if (kind == Image) {
      RcsCtrlImageShare::instance()->endImageShare(hService);
    } else {
      RcsCtrlFileTransfer::instance()->endFileTransferRequest(hService);
    }
  }
  // Asked of the controller each time; nothing is remembered here that could differ from its
  // answer.
  bool hasEnded(Kind kind, quint32 hService) const override {
    return kind == Image ? RcsCtrlImageShare::instance()->hasEnded(hService)
                         : RcsCtrlFileTransfer::instance()->hasEnded(hService);
  }
};

// Lives as long as the program, so the address given to SingleChatView stays valid however often
// the window connects again.
ControllerTransfers g_transfers;

}  // namespace

// The registrations are made again on every call (the core drops them when
// its messaging controller leaves Online); the connections once, as a
// second set would show each offer twice.
void MainWindow::connectTransferControllers() {
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  files->registerCallbacks();
  images->registerCallbacks();
  SingleChatView::setTransferRequests(&g_transfers);
  // A flag rather than Qt::UniqueConnection, because Qt cannot recognise a repeated connection to
  // a lambda. What stands above this line runs at each call, what stands below it once.
  if (m_transfersConnected) return;
  m_transfersConnected = true;
  // Builds a slot with the kind and the word already bound, since the signals carry just a handle.
  // The word is captured as a bare pointer, so pass string literals, which outlive the connection.
  const auto report = [this](int kind, const char* what) {
    return [this, kind, what](quint32 hService) { reportTransfer(kind, hService, what); };
  };
  // With progress(file), a signal of handle 7 at 40 percent becomes reportTransfer(File, 7,
  // "progress", 40).
  const auto progress = [this](int kind) {
    return [this, kind](quint32 hService, quint16 percent) {
      reportTransfer(kind, hService, "progress", percent);
    };
  };
  // Both controllers' offer signals must keep this order of arguments, as one lambda serves the
  // two.
  const auto offered = [this](int kind) {
    return [this, kind](quint32 hService, QString path, qulonglong size, QString type,
                        QString from) { transferOffered(kind, hService, path, size, type, from); };
  };
  const int file = TransferRequests::File;
  // The window is the context object of these connections, so Qt drops them when it is destroyed
  // and no lambda runs with a dead this.
  connect(files, &RcsCtrlFileTransfer::fileTransferConnected, this, report(file, "started"));
  connect(files, &RcsCtrlFileTransfer::fileTransferCompleted, this, report(file, "completed"));
  // qOverload picks the form that carries the handle alone, which is what report's slot takes.
  connect(files, qOverload<quint32>(&RcsCtrlFileTransfer::fileTransferTerminated), this,
          report(file, "terminated"));
  connect(files, &RcsCtrlFileTransfer::fileTransferEnded, this, report(file, "ended"));
  connect(files, &RcsCtrlFileTransfer::fileTransferRejectedLocal, this, report(file, "rejected"));
  connect(files, qOverload<quint32>(&RcsCtrlFileTransfer::fileTransferRequestCancelled), this,
          report(file, "cancelled"));
  // The error code is dropped here: the pages learn that the transfer failed, not why.
  connect(files, &RcsCtrlFileTransfer::fileTransferError, this,
          [this](quint32 hService, T_Ims_Error) { reportTransfer(TransferRequests::File, hService, "error"); });
  connect(files, &RcsCtrlFileTransfer::fileTransferUpdateProgress, this, progress(file));
  connect(files, &RcsCtrlFileTransfer::fileTransferRequestReceived, this, offered(file));
  const int image = TransferRequests::Image;
  connect(images, &RcsCtrlImageShare::imageShareConnected, this, report(image, "started"));
  connect(images, &RcsCtrlImageShare::imageShareCompleted, this, report(image, "completed"));
  connect(images, &RcsCtrlImageShare::imageShareTerminated, this, report(image, "terminated"));
  connect(images, &RcsCtrlImageShare::imageShareEnded, this, report(image, "ended"));
  connect(images, &RcsCtrlImageShare::imageShareRejectedLocal, this, report(image, "rejected"));
  connect(images, &RcsCtrlImageShare::imageShareRejectedRemote, this,
          report(image, "rejectedRemote"));
  connect(images, qOverload<quint32>(&RcsCtrlImageShare::imageShareRequestCancelled), this,
          report(image, "cancelled"));
  connect(images, &RcsCtrlImageShare::imageShareUpdateProgress, this, progress(image));
  connect(images, &RcsCtrlImageShare::imageShareRequestReceived, this, offered(image));
}

// Every page hears it; only the page that shows the transfer acts on it.
void MainWindow::reportTransfer(int kind, quint32 hService, const QString& what, int value) {
  for (SingleChatView* page : m_chatViews) {
    if (page != nullptr) page->transferChanged(kind, hService, what, value);
  }
}

// The page is made ready and placed before the offer is put on it, so an offer from someone
// without an open conversation still has a place to be answered. findOrCreateChatView must give a
// page for whatever sender arrives.
void MainWindow::transferOffered(int kind, quint32 hService, const QString& path,
                                 qulonglong size, const QString& type, const QString& from) {
  SingleChatView* page = findOrCreateChatView(from);
  placePage(page);
  if (kind == TransferRequests::Image) {
    page->showIncomingImageShareCaptureDialog(hService, path, size, page->contact());
  } else {
    page->showFileTransferDialog(hService, path, size, type);
  }
  // The text is passed with its %1 still open and the sender beside it.
  trayNotice(kind == TransferRequests::Image ? tr("%1 offers an image") : tr("%1 offers a file"),
             from);
}
