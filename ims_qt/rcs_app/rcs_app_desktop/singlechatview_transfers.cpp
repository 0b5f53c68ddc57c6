// The conversation page's files and images: choosing one and offering it
// within the size limits, the question for one offered to us, and each
// transfer's live timeline entry with its progress and Cancel.
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>

#include "desktopconfig.h"
#include "enhancedlivinghistorytimeline.h"
#include "imagesharecapturedialog.h"
#include "incomingfiletransferdialog.h"
#include "livinghistoryitem.h"
#include "livinghistorywidget.h"
#include "offer_names.h"
#include "singlechatview.h"

namespace {

// One pointer for all pages, set through setTransferRequests and not deleted here. It may be null,
// so every use checks it first: cancelling and answering then do nothing, and an offer counts as
// failed.
TransferRequests* g_transfers = nullptr;

// The words of each kind: its settings and what the user is told.
struct KindTexts {
  T_Qor_eConfigurationParams maximum, warning;
  const char* refused;   // %1 the size, %2 the maximum, both in KB
  const char* question;  // %1 the size, %2 the warning limit
  const char* aboveMaximum;  // %1 the maximum
  const char* aboveWarning;  // %1 the warning limit
};
// Indexed directly by TransferRequests::Kind, so the rows must keep the order of that enum: the
// file texts first, then the image texts. A new kind needs its own row here, or the lookups in
// sendChosen and askAboutOffer read past the end.
const KindTexts kTexts[] = {
    {e_Qor_Configuration_FileTransferMaxSize, e_Qor_Configuration_FileTransferWarnSize,
     "File size (%1 KB) exceeded file sharing maximum size of(%2 KB). Please choose a file "
     "within the limit.",
     "File size (%1 KB) exceeded file sharing warning size of(%2 KB). Do you want to proceed?",
     "Note: File is larger than your file sharing maximum limit of %1 KB.",
     "Note: File is larger than your file sharing limit of %1 KB."},
    {e_Qor_Configuration_ImageShareMaxSize, e_Qor_Configuration_ImageShareWarnSize,
     "Image size (%1 KB) exceeded image sharing maximum size of(%2 KB). Please choose an image "
     "within the limit.",
     "Image size (%1 KB) exceeded image sharing warning size of(%2 KB). Do you want to proceed?",
     "Note: Image is larger than your image sharing maximum limit of %1 KB.",
     "Note: Image is larger than your image sharing warning limit of %1 KB."},
};

// A size limit's text as read; an unreadable one reads "0", no limit.
QString limitText(T_Qor_eConfigurationParams id) {
  const QString text = configValue(id);
  return text.isEmpty() ? QString("0") : text;
}

// Hands back both limits as the text that was compared, so that a message quotes the very values
// behind the decision. Both are read anew on each call, so a changed setting counts from the next
// file or offer.
OfferSizeCheck checkSize(const KindTexts& texts, quint64 bytes, QString* pMaximum,
                         QString* pWarning) {
  *pMaximum = limitText(texts.maximum);
  *pWarning = limitText(texts.warning);
  return OfferCheckSize(bytes, pMaximum->toStdString(), pWarning->toStdString());
}

int historyType(TransferRequests::Kind kind) {
  return kind == TransferRequests::Image ? HistoryImageShare : HistoryFileTransfer;
}

}  // namespace

void SingleChatView::setTransferRequests(TransferRequests* requests) { g_transfers = requests; }

// Cancel on a live entry reaches the transfer through the facade, which
// passes on only the handles this page shows.
void SingleChatView::connectTransfers() {
  // The request's name is ignored: whatever a transfer's entry asks for is taken as cancel. The
  // kind is fixed by the facade the request came through, since the handle is passed on without
  // it.
  m_timeline->fileTransferFacade().setSink([](const char*, quint32 hService) {
    if (g_transfers != nullptr) g_transfers->cancel(TransferRequests::File, hService);
  });
  m_timeline->imageShareFacade().setSink([](const char*, quint32 hService) {
    if (g_transfers != nullptr) g_transfers->cancel(TransferRequests::Image, hService);
  });
}

// The toolkit's own chooser, opened without a loop of its own.
void SingleChatView::on_fileShareButton_clicked() {
  // open() returns at once, so the choice arrives later through fileSelected; a dismissed chooser
  // sends nothing. The chooser deletes itself on closing, and each press of the button makes a new
  // one.
  auto* chooser = new QFileDialog(this, tr("Select File"), chooserFolder());
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  connect(chooser, &QFileDialog::fileSelected, this,
          [this](const QString& path) {
            rememberChosen(path);
            sendChosen(TransferRequests::File, path);
          });
  chooser->open();
}

void SingleChatView::on_imageShareButton_clicked() {
  auto* dialog = new ImageShareCaptureDialog(this);
  connect(dialog, &ImageShareCaptureDialog::imageChosen, this, &SingleChatView::slotImageChosen);
  dialog->show();
  dialog->raise();
}

// An image that has gone from disk since it was chosen is not sent.
void SingleChatView::slotImageChosen(QString imagePath) {
  // Returns without a word, whereas sendChosen would put up its "File does not exist." warning for
  // the same path.
  if (imagePath.isEmpty() || !QFileInfo::exists(imagePath)) return;
  sendChosen(TransferRequests::Image, imagePath);
}

// Every outgoing file or image passes through here: existence, size limits, the user's consent
// where needed, the offer, and last the timeline entry. Each step that fails returns before
// anything is offered or shown on the timeline.
void SingleChatView::sendChosen(TransferRequests::Kind kind, const QString& path) {
  const QFileInfo file(path);
  if (!file.exists()) {
    QMessageBox::warning(this, tr("Error"), tr("File does not exist."), QMessageBox::Ok);
    return;
  }
  const KindTexts& texts = kTexts[kind];
  const quint64 size = static_cast<quint64>(file.size());
  // Only for the messages; the limits are checked against the size in bytes.
  const QString kilobytes = QString::number(OfferKilobytes(size));
  QString maximum, warning;
  const OfferSizeCheck check = checkSize(texts, size, &maximum, &warning);
  if (check == OfferSizeCheck::AboveMaximum) {
    QMessageBox::warning(this, tr("Error"), tr(texts.refused).arg(kilobytes, maximum),
                         QMessageBox::Ok);
    return;
  }
  if (check == OfferSizeCheck::AboveWarning) {
    QMessageBox ask;
    ask.setText(tr(texts.question).arg(kilobytes, warning));
    ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    ask.setDefaultButton(QMessageBox::No);
    // Closing the box counts as No, as does its default button, so only an explicit Yes sends a
    // file above the warning limit.
    if (ask.exec() != QMessageBox::Yes) return;
  }
  // An offer that did not go out gets no entry that would wait for it.
  const quint32 hService =
      g_transfers == nullptr ? 0 : g_transfers->offer(kind, "<" + m_contact.userId + ">", file);
  // Zero stands for no handle, whether the offer failed or there was nothing to make it through;
  // the user gets the same message for both.
  if (hService == 0) {
    QMessageBox::warning(this, tr("Error"), tr("%1 could not be offered.").arg(file.fileName()),
                         QMessageBox::Ok);
    return;
  }
  // The absolute path keeps the entry pointing at the same file whatever the working directory is
  // later.
  addTransferEntry(kind, hService, file.absoluteFilePath(), size, true);
}

void SingleChatView::showIncomingImageShareCaptureDialog(quint32 hService, QString fileName,
                                                         qulonglong fileSize,
                                                         const RCSCtrlContactInfo& remoteUserInfo) {
  auto* dialog = new IncomingImageShareDialog(hService, fileName, fileSize, remoteUserInfo, this);
  connect(dialog, &IncomingImageShareDialog::imageShareRequestAccepted, this,
          &SingleChatView::slotImageShareRequestAccepted);
  connect(dialog, &IncomingImageShareDialog::imageShareRequestRejected, this,
          &SingleChatView::slotImageShareRequestRejected);
  askAboutOffer(TransferRequests::Image, dialog);
}

void SingleChatView::showFileTransferDialog(quint32 hService, QString filePath,
                                            qulonglong fileSize, QString) {
  // The caller's last argument is unused: the question names this page's own contact as the
  // sender.
  auto* dialog = new IncomingFileTransferDialog(hService, filePath, fileSize, m_contact, this);
  connect(dialog, &IncomingFileTransferDialog::fileTransferRequestAccepted, this,
          &SingleChatView::slotFileTransferRequestAccepted);
  connect(dialog, &IncomingFileTransferDialog::fileTransferRequestRejected, this,
          &SingleChatView::slotFileTransferRequestRejected);
  // The page comes forward before askAboutOffer shows and raises the question, so that the
  // question ends up on top of it.
  activateWindow();
  raise();
  askAboutOffer(TransferRequests::File, dialog);
}

// The limits' note, the entry, and the question shown; an offer that was
// over before its question opened closes it at once.
void SingleChatView::askAboutOffer(TransferRequests::Kind kind, IncomingImageShareDialog* dialog) {
  const KindTexts& texts = kTexts[kind];
  QString maximum, warning;
  const OfferSizeCheck check = checkSize(texts, dialog->fileSize(), &maximum, &warning);
  // Above the maximum the offer can only be refused, as Accept is switched off; above the warning
  // limit the note is shown and the choice stays open.
  if (check == OfferSizeCheck::AboveMaximum) {
    dialog->setInfoText(tr(texts.aboveMaximum).arg(maximum));
    dialog->setAcceptEnabled(false);
  } else if (check == OfferSizeCheck::AboveWarning) {
    dialog->setInfoText(tr(texts.aboveWarning).arg(warning));
  }
  const quint32 hService = dialog->serviceHandle();
  // Entered before hasEnded is asked, so that an end reported from here on finds the dialog in
  // transferChanged. An end reported earlier found none there, which is why it has to be asked
  // for.
  m_openOffers[kind].insert(hService, dialog);
  if (g_transfers != nullptr && g_transfers->hasEnded(kind, hService)) {
    dialog->slotTransferRequestCancelled(hService);
  }
  addTransferEntry(kind, hService, dialog->filePath(), dialog->fileSize(), false);
  dialog->show();
  dialog->raise();
}

// The entry says which way the file goes: its end reads "sent" or "received".
void SingleChatView::addTransferEntry(TransferRequests::Kind kind, quint32 hService,
                                      const QString& path, quint64 size, bool outgoing) {
  LivingHistoryItem item;
  item.setServiceType(historyType(kind));
  item.setDirection(outgoing ? 1 : 0);
  item.setServiceHandle(hService);
  item.setDateTime(QDateTime::currentDateTime());
  if (kind == TransferRequests::Image) {
    // The widget lives only to the end of this block and serves to carry the values into
    // addServiceWidget, so the timeline must not keep its address. The same holds for the file
    // widget below.
    ImageShareLivingHistoryWidget image(item, nullptr);
    image.setImagePath(path);
    image.setImageSize(size);
    m_timeline->addServiceWidget(&image);
  } else {
    FileTransferLivingHistoryWidget file(item, nullptr);
    file.setFilePath(path);
    file.setFileSize(size);
    m_timeline->addServiceWidget(&file);
  }
}

void SingleChatView::transferChanged(int kind, quint32 hService, QString what, int value) {
  // The kind arrives as a plain int and indexes m_openOffers below, so any other value is turned
  // away first.
  if (kind != TransferRequests::File && kind != TransferRequests::Image) return;
  // The two facades are of different types; the cast gives both branches the common base that the
  // conditional needs.
  PageFacade& facade = kind == TransferRequests::Image
                                   ? static_cast<PageFacade&>(m_timeline->imageShareFacade())
                                   : m_timeline->fileTransferFacade();
  facade.report(hService, what, value);
  // Any word other than these two counts as the transfer's end and closes a question still open
  // for it.
  if (what == "started" || what == "progress") return;
  // Yields null for our own offers, for those already answered and for a dialog already destroyed,
  // so there is then nothing to close.
  QPointer<IncomingImageShareDialog> open = m_openOffers[kind].take(hService);
  if (open) open->slotTransferRequestCancelled(hService);
}

void SingleChatView::answerOffer(TransferRequests::Kind kind, quint32 hService, bool accept) {
  // Forgotten before the answer goes out, so that an end reported in response does not try to
  // close a question the user has just answered.
  m_openOffers[kind].remove(hService);
  if (g_transfers != nullptr) g_transfers->answer(kind, hService, accept);
}

void SingleChatView::slotImageShareRequestAccepted(quint32 hService) {
  answerOffer(TransferRequests::Image, hService, true);
}

void SingleChatView::slotImageShareRequestRejected(quint32 hService) {
  answerOffer(TransferRequests::Image, hService, false);
}

// The dialogs signal only a handle, so each of these four slots adds the kind, which selects the
// right set of open offers and the right transfer.
void SingleChatView::slotFileTransferRequestAccepted(quint32 hService) {
  answerOffer(TransferRequests::File, hService, true);
}

void SingleChatView::slotFileTransferRequestRejected(quint32 hService) {
  answerOffer(TransferRequests::File, hService, false);
}
