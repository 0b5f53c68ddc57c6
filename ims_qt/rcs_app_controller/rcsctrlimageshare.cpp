/*
 * Runs image shares through the service API and turns the core's callbacks into signals for the
 * windows and the history. An incoming offer is read, announced as started and then as a request;
 * progress and states follow under the same hService. A termination takes one of two ways: the
 * ordinary end is signalled at once, while any other reason goes through terminationReported to
 * the controller's own thread and is signalled after a delay. m_book is told of an end before the
 * signal, so hasEnded is already true for the receivers.
 */
#include "rcsctrlimageshare.h"

#include <QDebug>
#include <QTimer>

#include "downloadfolder.h"
#include "rcsctrlvoip.h"
#include "rcsmodelimageshare.h"
#include "transfercallbacks.h"

namespace {

using Callbacks = TransferCallbacks<RcsCtrlImageShare>;

// The image share has no error signal: its outcome shows in its states.
void ResultCB(T_Qor_UInt32, T_Qor_Int32, void*) {}

// The peer's or our own end of the session.
constexpr qint32 kReasonEnded = 13;

}  // namespace

RcsCtrlImageShare* RcsCtrlImageShare::instance() {
  static RcsCtrlImageShare* controller = nullptr;
  if (controller == nullptr) {
    controller = new RcsCtrlImageShare();
    // Made only after the pointer is set, so a model that asks for the controller while being
    // built gets this one.
    RcsModelImageShare::instance();
  }
  return controller;
}

// The termination's delay runs on the controller's (the GUI) thread.
RcsCtrlImageShare::RcsCtrlImageShare() {
  qRegisterMetaType<T_Ims_Error>("T_Ims_Error");
  qRegisterMetaType<T_Ims_ServiceTerminateReason>("T_Ims_ServiceTerminateReason");
  // The queued connection makes the lambda run from the controller's event loop whichever thread
  // emitted, so onState returns at once. Giving this as the context of both the connection and the
  // timer drops a pending signal if the controller is destroyed first, and hService is captured by
  // value because it is used 3000 ms later.
  connect(
      this, &RcsCtrlImageShare::terminationReported, this,
      [this](quint32 hService) {
        // A coarse timer may fire 5 % early.
        QTimer::singleShot(kTerminationDelayMs, Qt::PreciseTimer, this,
                           [this, hService] { emit imageShareTerminated(hService); });
      },
      Qt::QueuedConnection);
}

bool RcsCtrlImageShare::registerCallbacks() {
  DownloadFolder::useForReceivedFiles();
  T_Ims_ImageShareCallbacks table{Callbacks::Offer,    Callbacks::Cancelled, Callbacks::Complete,
                                  ResultCB,            Callbacks::Progress,  Callbacks::State,
                                  nullptr,             nullptr};
  T_Qor_UInt16 id = 0;
  return Ims_ImageShareRegisterCallbacks(&table, this, &id) == e_Qor_Status_Success;
}

void RcsCtrlImageShare::initiateImageShare(QString to, QFileInfo fileToSend, quint32& hService) {
  // Must outlive the TransferStart call, because the lambda passes on a pointer into it.
  const QByteArray target = to.toUtf8();
  const TransferStarted started =
      TransferStart(fileToSend, [&](const T_Ims_FileDescription* pFile, T_Qor_UInt32* phService) {
        return Ims_ImageShareInitiate(target.constData(), nullptr, pFile, nullptr, this, phService);
      });
  hService = started.hService;
  // A zero handle means that no share was started: the caller sees the 0 and nothing is announced.
  if (hService != 0)
    emit imageShareStarted(hService, RcsCtrlVoip::trimUri(to), started.path, started.size, true);
}

void RcsCtrlImageShare::onIncomingOffer(quint32 hService, const T_Ims_FileOffer* pOffer,
                                        const char* pszRemote) {
  TransferOffer offer;
  if (!TransferOfferRead(pOffer, pszRemote, &offer)) return;
  // Sent ahead of the request signal, so the history can record the share before a window answers
  // it.
  emit imageShareStarted(hService, offer.remoteUri, offer.filePath,
                         static_cast<qint64>(offer.size), false);
  emit imageShareRequestReceived(hService, offer.filePath, offer.size, offer.name, offer.from);
}

void RcsCtrlImageShare::onOfferCancelled(quint32 hService) {
  m_book.end(hService);
  emit imageShareRequestCancelled(hService);
}

// Completion does not touch m_book; the share counts as ended only when it is terminated,
// cancelled, refused or ended.
void RcsCtrlImageShare::onComplete(quint32 hService) { emit imageShareCompleted(hService); }

void RcsCtrlImageShare::onProgress(quint32 hService, quint32 percent) {
  qDebug() << "[RcsCtrlImageShare] progress" << percent;
  // Keeps the low byte, so values from 0 to 255 pass unchanged.
  emit imageShareUpdateProgress(hService, static_cast<quint16>(percent & 0xFFu));
}

void RcsCtrlImageShare::onState(quint32 hService, qint32 state, qint32 reason) {
  switch (state) {
    case TransferConnected:
      emit imageShareConnected(hService);
      break;
    case TransferSuspended:
      emit imageShareSuspended(hService);
      break;
    case TransferTerminated:
      // Done before the reason is looked at: during the 3000 ms before imageShareTerminated,
      // hasEnded already answers true.
      m_book.end(hService);
      if (reason == kReasonEnded) {
        emit imageShareEnded(hService);
      } else {
        emit terminationReported(hService);
      }
      break;
    default:
      break;
  }
}

void RcsCtrlImageShare::acceptImageShareRequest(quint32 hService) { Ims_ImageShareAccept(hService); }

void RcsCtrlImageShare::rejectImageShareRequest(quint32 hService) {
  // A refusal that the service does not take changes nothing here, and the offer stays open.
  if (Ims_ImageShareReject(hService, 603, "Image Share Request Rejected") != e_Qor_Status_Success)
    return;
  m_book.end(hService);
  emit imageShareRejectedLocal(hService);
}

void RcsCtrlImageShare::endImageShare(quint32 hService) {
  if (Ims_ImageShareEnd(hService) != e_Qor_Status_Success) return;
  m_book.end(hService);
  // onState emits this signal too when the core reports a termination with reason 13, so receivers
  // must cope with hearing it twice for one share.
  emit imageShareEnded(hService);
}
