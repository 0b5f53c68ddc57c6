/*
 * Sends file offers, answers and ends to the service API and brings the core's callbacks back as
 * Qt signals, each carrying the hService that names the transfer. The controller passes itself as
 * the context pointer, which is how the plain callback functions find it again. A withdrawal, a
 * termination, a local refusal and a local end are entered in m_book before their signals go out,
 * so a receiver that asks hasEnded from its slot already gets true. registerCallbacks has to
 * succeed before offers or progress can arrive.
 */
#include "rcsctrlfiletransfer.h"

#include "downloadfolder.h"
#include "rcsctrlvoip.h"
#include "rcsmodelfiletransfer.h"
#include "transfercallbacks.h"

namespace {

using Callbacks = TransferCallbacks<RcsCtrlFileTransfer>;

// Stands apart from the shared callback template: onResult exists in this controller but not in
// the image share controller, which uses the same template.
void ResultCB(T_Qor_UInt32 hService, T_Qor_Int32 iStatus, void* pController) {
  Callbacks::Of(pController)->onResult(hService, iStatus);
}

}  // namespace

// The history model connects to the controller, which must exist by then;
// both live on the thread of the first caller: the GUI thread.
RcsCtrlFileTransfer* RcsCtrlFileTransfer::instance() {
  static RcsCtrlFileTransfer* controller = nullptr;
  if (controller == nullptr) {
    controller = new RcsCtrlFileTransfer();
    // The static pointer is already set here, so a call to instance() while the model is being
    // made returns this controller and does not build a second one.
    RcsModelFileTransfer::instance();
  }
  return controller;
}

RcsCtrlFileTransfer::RcsCtrlFileTransfer() {
  // fileTransferError carries this type, and a queued connection can only copy arguments whose
  // type is registered with Qt.
  qRegisterMetaType<T_Ims_Error>("T_Ims_Error");
}

// Each Online registers again: the core drops the registration whenever its
// messaging controller leaves Online, and a registration of a table it still
// holds keeps the one it has, so no offer is handed over twice.
bool RcsCtrlFileTransfer::registerCallbacks() {
  // Comes before the registration because an offer may arrive as soon as the table is in place.
  DownloadFolder::useForReceivedFiles();
  const T_Ims_FileTransferCallbacks table{Callbacks::Offer,    Callbacks::Cancelled,
                                          Callbacks::Complete, ResultCB,
                                          Callbacks::Progress, Callbacks::State,
                                          nullptr};
  T_Qor_UInt16 id = 0;
  return Ims_FileTransferRegisterCallbacks(&table, this, &id) == e_Qor_Status_Success;
}

void RcsCtrlFileTransfer::initiateFileTransferRequest(QString to, QFileInfo fileInfo,
                                                      quint32& hService) {
  // The lambda borrows this buffer through constData(), so it must stay alive until TransferStart
  // returns.
  const QByteArray target = to.toUtf8();
  const TransferStarted started =
      TransferStart(fileInfo, [&](const T_Ims_FileDescription* pFile, T_Qor_UInt32* phService) {
        return Ims_FileTransferInitiate(target.constData(), nullptr, 0, pFile, nullptr, this,
                                        phService);
      });
  // Set before the signal, so the caller's variable already holds the handle when a directly
  // connected receiver runs.
  hService = started.hService;
  if (hService != 0)
    emit fileTransferStarted(hService, RcsCtrlVoip::trimUri(to), started.path, started.size, true);
}

// Recorded before the windows hear of it: a refusal that follows at once
// finds the row.
void RcsCtrlFileTransfer::onIncomingOffer(quint32 hService, const T_Ims_FileOffer* pOffer,
                                          const char* pszRemote) {
  TransferOffer offer;
  // An offer that cannot be read ends here without a signal: neither the history nor a window
  // hears of it.
  if (!TransferOfferRead(pOffer, pszRemote, &offer)) return;
  emit fileTransferStarted(hService, offer.remoteUri, offer.filePath,
                           static_cast<qint64>(offer.size), false);
  emit fileTransferRequestReceived(hService, offer.filePath, offer.size, offer.name, offer.from);
}

void RcsCtrlFileTransfer::onOfferCancelled(quint32 hService) {
  m_book.end(hService);
  emit fileTransferRequestCancelled(hService);
}

// Leaves m_book alone, so a completed transfer does not count as ended until it is also terminated
// or ended.
void RcsCtrlFileTransfer::onComplete(quint32 hService) { emit fileTransferCompleted(hService); }

void RcsCtrlFileTransfer::onResult(quint32 hService, T_Ims_Error status) {
  // A successful result is dropped, and a failing one is only reported: it does not mark the
  // transfer as ended.
  if (status != e_Qor_Status_Success) emit fileTransferError(hService, status);
}

void RcsCtrlFileTransfer::onProgress(quint32 hService, quint32 percent) {
  // Only the low byte is kept: 57 stays 57, while 356 (0x164) would be passed on as 100 (0x64).
  emit fileTransferUpdateProgress(hService, static_cast<quint16>(percent & 0xFFu));
}

void RcsCtrlFileTransfer::onState(quint32 hService, qint32 state, qint32 reason) {
  switch (state) {
    case TransferConnected:
      emit fileTransferConnected(hService);
      break;
    case TransferSuspended:
      emit fileTransferSuspended(hService);
      break;
    case TransferTerminated:
      m_book.end(hService);
      // Both overloads are emitted, the one without a reason first, so a receiver connected to
      // both runs twice for one termination.
      emit fileTransferTerminated(hService);
      emit fileTransferTerminated(hService, reason);
      break;
    default:
      break;
  }
}

void RcsCtrlFileTransfer::acceptFileTransferRequest(quint32 hService) {
  Ims_FileTransferAccept(hService);
}

void RcsCtrlFileTransfer::rejectFileTransferRequest(quint32 hService) {
  // If the service does not take the refusal, the offer stays open in m_book and no signal is
  // sent.
  if (Ims_FileTransferReject(hService, 486, "User has rejected your request") !=
      e_Qor_Status_Success)
    return;
  m_book.end(hService);
  emit fileTransferRejectedLocal(hService);
}

void RcsCtrlFileTransfer::endFileTransferRequest(quint32 hService) {
  if (Ims_FileTransferEnd(hService) != e_Qor_Status_Success) return;
  // Should the core also report Terminated for this handle, the book is told twice and
  // fileTransferTerminated follows fileTransferEnded.
  m_book.end(hService);
  emit fileTransferEnded(hService);
}
