#include "singlechatview.h"

#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QWebFrame>

#include "chat_html.h"
#include "contactitemdialog.h"
#include "desktopconfig.h"
#include "enhancedlivinghistorytimeline.h"
#include "historyquerymodel.h"
#include "incomingimagesharedialog.h"
#include "livinghistoryitem.h"
#include "rcsctrldataprovider.h"
#include "thememanager.h"
#include "ui_singlechatview.h"

namespace {

ChatLineSender* g_lineSender = nullptr;
// Keys of sent lines, unique across the pages of a run.
quint64 g_lastLineKey = 0;

QPixmap themePixmap(int id) {
  return qvariant_cast<QPixmap>(ThemeManager::instance()->resource(id));
}

QString lineMarkup(const QString& line) {
  return QString::fromStdString(ChatLineHtml(line.toStdString()));
}

}  // namespace

void SingleChatView::setLineSender(ChatLineSender* sender) { g_lineSender = sender; }

SingleChatView::SingleChatView(const RCSCtrlContactInfo& contact, QWidget* parent)
    : QWidget(parent), ui(new Ui::SingleChatView) {
  ui->setupUi(this);
  applyThemeIcons();
  connect(ThemeManager::instance(), qOverload<>(&ThemeManager::themeChanged), this,
          &SingleChatView::slotThemeChanged, Qt::UniqueConnection);
  m_chatEntry.id = 0;
  m_timeline = ui->livingHistoryWidget;
  m_timeline->setStyleSheet("background-color: rgba(255, 255, 255, 0)");
  m_contact = contact;
  connect(m_timeline, &EnhancedLivingHistoryTimeline::rowsRead, this,
          &SingleChatView::historyRowsRead);
  showHistory(0);
  m_timeline->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAsNeeded);
  updateContactView(m_contact, false);
  if (g_lineSender != nullptr) showChatMode(g_lineSender->goesAsMessages(m_contact.userId));
  connectToController();
  connectToCallController();
  connectTransfers();
  connect(ui->chatTextEdit, &ChatTextEdit::textEntered, this, &SingleChatView::sendMessage);
  // Every character the user types tells the sender; clearing the input
  // after a line is no typing.
  connect(ui->chatTextEdit, &QTextEdit::textChanged, this, [this] {
    if (g_lineSender != nullptr && !ui->chatTextEdit->document()->isEmpty())
      g_lineSender->userTyping(m_contact.userId);
  });
  connectHistoryPeriods({ui->radioButton_today, ui->radioButton_yesterday, ui->radioButton_lastWeek,
                         ui->radioButton_lastMonth, ui->radioButton_all},
                        this, [this](int period) { showHistory(period); });
  // Closed from the keyboard as a dialog is: the page is only hidden (its
  // input keeps what was typed), and a call still up is asked about first.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
  }
}

// Lines still waiting for the timeline are kept all the same.
SingleChatView::~SingleChatView() {
  for (const WaitingLine& line : m_waitingLines) storeLine(line.outgoing, line.message, line.state);
  delete ui;
}

// The user by the account's display name; the contact by the name the
// page's header shows.
QString SingleChatView::senderName(bool outgoing) const {
  return outgoing ? ownChatName() : ui->remoteUserNameLabel->text();
}

void SingleChatView::connectToController() {
  m_dataProvider = RCSCtrlDataProvider::instance();
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactInserted, this,
          &SingleChatView::contactInserted);
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactUpdated, this,
          &SingleChatView::contactUpdated);
  connect(m_dataProvider, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactDeleted, this,
          &SingleChatView::contactDeleted);
}

// Names are plain text wherever they stand: the title is plain by nature,
// the name label is set to plain text in the form.
void SingleChatView::updateContactView(const RCSCtrlContactInfo& contact, bool takeOver) {
  if (takeOver) m_contact = contact;
  // A group chat is known by its title alone, never by its key.
  const QString party = m_groupChat ? m_contact.userName : partyShown(m_contact);
  setWindowTitle(party);
  QPixmap picture(m_contact.imagePath);
  if (picture.isNull()) picture = themePixmap(m_groupChat ? GroupChatImage : DefaultUserImage);
  ui->remoteUserImageLabel->setPixmap(fittedPicture(picture, 48));
  ui->remoteUserNameLabel->setText(party);
  if (m_timeline != nullptr) m_timeline->setChatNames(senderName(true), senderName(false));
  if (m_contact.favorite != 0) {
    ui->label_favorite->setPixmap(themePixmap(FavoriteOnImage));
  } else {
    ui->label_favorite->clear();
  }
  // Until the peer's client told its services, chat, files and images stay
  // open (an offer the peer cannot take ends as refused); the video
  // services follow the flags. An answer that names no RCS service at all
  // (a plain SIP client's) tells nothing of them either.
  const ContactCapabilities& can = m_contact.capabilities;
  const bool told = can.known && (can.chat || can.fileTransfer || can.imageShare || can.videoShare);
  const bool chat = !told || can.chat;
  ui->chatTextEdit->setEnabled(chat && !m_chatOver);
  ui->chatButton->setEnabled(chat && !m_chatOver);
  ui->fileShareButton->setEnabled(!told || can.fileTransfer);
  ui->imageShareButton->setEnabled(!told || can.imageShare);
  ui->videoCallButton->setEnabled(can.videoCall);
  ui->videoShareButton->setEnabled(can.videoShare);
  setButtonToolTips();
}

void SingleChatView::showLine(const WaitingLine& line, int rowId) {
  LiveChatLine shown;
  shown.when = QDateTime::currentDateTime();
  shown.outgoing = line.outgoing;
  shown.sender = senderName(line.outgoing);
  shown.markup = lineMarkup(line.message);
  shown.state = line.state;
  shown.lineId = rowId;
  shown.note = line.reason;
  m_timeline->appendChatLine(shown);
}

void SingleChatView::showHistory(int period) {
  m_timeline->setHistoryModel(new HistoryQueryModel(m_contact), period);
}

// A line stored while the timeline reads a period's rows, whichever way
// the period was picked, would be shown twice (as a stored row and a live
// one) or not at all (its live entry wiped by the rebuild, its row read
// before it was stored): until the rows are in, lines (a failed one too)
// wait.
void SingleChatView::historyRowsRead() {
  const QList<WaitingLine> waiting = m_waitingLines;
  m_waitingLines.clear();
  for (const WaitingLine& line : waiting) keepLine(line);
}

void SingleChatView::keepLine(const WaitingLine& line) {
  if (m_timeline->awaitingRows()) {
    m_waitingLines.append(line);
    return;
  }
  const int rowId = storeLine(line.outgoing, line.message, line.state);
  if (line.key != 0 && rowId > 0) m_lineRows.insert(line.key, rowId);
  showLine(line, rowId);
}

// Lines that arrive on a page that opened no session get a history row
// of their own, so that they are found again under this contact.
void SingleChatView::addMessage(bool outgoing, const QString& message) {
  keepLine({outgoing, message, outgoing ? ChatLineSent : ChatLineReceived, QString(), 0});
}

// A group chat's lines are not stored: its page is no party's.
int SingleChatView::storeLine(bool outgoing, const QString& message, ChatLineState state) {
  if (m_groupChat) return 0;
  if (m_chatEntry.id <= 0) startChatHistoryEntry(outgoing);
  ChatHistoryItem line;
  line.commHistoryId = m_chatEntry.id;
  line.message = message;
  line.direction = outgoing;
  line.time = static_cast<int>(QDateTime::currentDateTime().toSecsSinceEpoch());
  line.state = state;
  int rowId = 0;
  return m_dataProvider->insertChatHistory(line, &rowId) ? rowId : 0;
}

// A line still waiting for the stored rows takes its state with it; one
// shown is changed where it is shown and where it is stored.
void SingleChatView::lineStateChanged(quint64 key, int state) {
  changeLineState(key, state, QString());
}

void SingleChatView::lineNotDelivered(quint64 key, const QString& reason) {
  changeLineState(key, ChatLineNotDelivered, reason);
}

void SingleChatView::changeLineState(quint64 key, int state, const QString& reason) {
  for (WaitingLine& line : m_waitingLines) {
    if (line.key == key) {
      line.state = static_cast<ChatLineState>(state);
      line.reason = reason;
      return;
    }
  }
  const int rowId = m_lineRows.value(key, 0);
  if (rowId <= 0) return;
  m_dataProvider->setChatLineState(rowId, state);
  m_timeline->showChatLineState(rowId, state, reason);
}

void SingleChatView::awaitDisplay(quint64 ticket) {
  m_owedDisplays.append(ticket);
  tellShownLines();
}

// On the screen: shown, and not minimized.
void SingleChatView::tellShownLines() {
  if (!isVisible() || isMinimized() || g_lineSender == nullptr) return;
  for (quint64 ticket : m_owedDisplays) g_lineSender->lineShown(ticket);
  m_owedDisplays.clear();
}

void SingleChatView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tellShownLines();
}

void SingleChatView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) tellShownLines();
}

// A line counts as sent only when the sender took it; a refused one is
// shown with its reason, stored as failed (so that after a restart it
// still reads as not sent), and stays in the input.
void SingleChatView::sendMessage(const QString& message) {
  QString reason = tr("Chat is not available.");
  const quint64 key = ++g_lastLineKey;
  const int status = g_lineSender != nullptr
                         ? g_lineSender->sendLine(m_contact.userId, message, key, &reason)
                         : -1;
  if (status != e_Qor_Status_Success) {
    keepLine({true, message, ChatLineFailed, reason, 0});
    return;
  }
  ui->chatTextEdit->clear();
  keepLine({true, message, ChatLineSent, QString(), key});
}

// A lost line still waiting for the stored rows turns failed there (the
// latest sent one of that text); one already stored turns failed in the
// store, and is shown again with the reason. The reason is shown, not
// stored: the chat table has no column for it, and data.db's tables are
// what older runs and every reader of the file share.
void SingleChatView::lineLost(const QString& message, const QString& reason) {
  for (auto line = m_waitingLines.rbegin(); line != m_waitingLines.rend(); ++line) {
    if (line->outgoing && line->state == ChatLineSent && line->message == message) {
      line->state = ChatLineFailed;
      line->reason = reason;
      return;
    }
  }
  if (m_chatEntry.id > 0) m_dataProvider->markChatLineFailed(m_chatEntry.id, message);
  showLine({true, message, ChatLineFailed, reason, 0}, 0);
}

void SingleChatView::on_chatButton_clicked() {
  const QString text = ui->chatTextEdit->toPlainText();
  if (!text.isEmpty()) sendMessage(text);
}

void SingleChatView::startChatHistoryEntry(bool outgoing) {
  m_chatEntry.direction = outgoing;
  m_chatEntry.contactId = m_contact.recordId;
  m_chatEntry.serviceType = HistoryChat;
  m_chatEntry.number = m_contact.userId;
  m_chatEntry.startTime = static_cast<quint32>(QDateTime::currentDateTime().toSecsSinceEpoch());
  m_chatEntry.id = m_dataProvider->insertCommunicationHistory(m_chatEntry);
}

void SingleChatView::on_editSaveButton_clicked() {
  auto* dialog = new ContactItemDialog(this);
  dialog->setModal(true);
  connect(dialog, &ContactItemDialog::addContact, this, &SingleChatView::insertContact,
          Qt::UniqueConnection);
  connect(dialog, &ContactItemDialog::editContact, this, &SingleChatView::updateContact,
          Qt::UniqueConnection);
  dialog->setContactInfo(m_contact, !m_contactStored);
  dialog->show();
  dialog->raise();
}

void SingleChatView::insertContact(RCSCtrlContactInfo contactInfo) {
  stored(m_dataProvider->insertContact(contactInfo), contactInfo, tr("Add Contact: %1"),
         tr("Database Error: Could not add contact."));
}

void SingleChatView::updateContact(RCSCtrlContactInfo contactInfo) {
  stored(m_dataProvider->updateContact(contactInfo), contactInfo, tr("Edit Contact: %1"),
         tr("Database Error: Could not edit contact."));
}

// After a store write from the page's dialog: a stored contact of another
// URI becomes the page's; a refused write is said and changes nothing.
void SingleChatView::stored(bool written, const RCSCtrlContactInfo& contact, const QString& title,
                            const QString& failure) {
  if (!written) {
    QMessageBox::warning(this, title.arg(contact.recordId), failure, QMessageBox::Ok);
  } else if (contact.userId != m_contact.userId) {
    updateContactView(contact, true);
  }
}

void SingleChatView::contactInserted(RCSCtrlContactInfo contactInfo) {
  if (contactInfo.userId != m_contact.userId) return;
  m_contactStored = true;
  updateContactView(contactInfo, true);
}

void SingleChatView::contactUpdated(RCSCtrlContactInfo contactInfo) {
  contactInserted(contactInfo);
}

void SingleChatView::contactDeleted(RCSCtrlContactInfo contactInfo) {
  if (contactInfo.userId != m_contact.userId) return;
  contactInfo.userName.clear();
  contactInfo.imagePath.clear();
  m_contactStored = false;
  updateContactView(contactInfo, true);
}

void SingleChatView::paintEvent(QPaintEvent*) { paintThemeBackground(this); }

void SingleChatView::slotThemeChanged() {
  applyThemeIcons();
  update();
}

void SingleChatView::applyThemeIcons() {
  const struct {
    QPushButton* button;
    int image;
  } icons[] = {{ui->editSaveButton, AddEditContactImage}, {ui->voiceCallButton, VoipCallImage},
               {ui->videoCallButton, VideoCallImage},     {ui->videoShareButton, VideoShareImage},
               {ui->imageShareButton, ImageShareImage},   {ui->fileShareButton, FileTransferImage}};
  for (const auto& icon : icons) icon.button->setIcon(ThemeManager::icon(icon.image));
}

// A button the contact's client does not support says so.
void SingleChatView::setButtonToolTips() {
  const bool known = m_contact.capabilities.known;
  const auto tip = [known](QPushButton* button, const QString& text) {
    button->setToolTip(known && !button->isEnabled()
                           ? tr("%1: the contact's client does not offer it").arg(text)
                           : text);
  };
  ui->voiceCallButton->setToolTip(tr("VoIP"));
  tip(ui->videoCallButton, tr("Video Call [Premium]"));
  tip(ui->videoShareButton, tr("Video Share [Premium]"));
  tip(ui->imageShareButton, tr("Image Share [Premium]"));
  tip(ui->fileShareButton, tr("File Transfer [Premium]"));
  tip(ui->chatButton, tr("Chat"));
}

void SingleChatView::leaveGroupChat() {
  if (m_groupChat && !m_chatOver && g_lineSender != nullptr) g_lineSender->leave(m_contact.userId);
}

// What the program tells of the conversation (who joined or left a group,
// how a line fared) is its own notice on the timeline, not a line of the
// party's.
void SingleChatView::showNotice(const QString& text) {
  m_timeline->appendNotice(QDateTime::currentDateTime(), text);
}

void SingleChatView::showChatMode(bool asMessages) {
  const bool named = !m_contact.userName.trimmed().isEmpty();
  ui->label_chatMode->setText(
      asMessages ? tr("%1 takes no chat sessions: your lines go to it as standalone messages.")
                       .arg(named ? m_contact.userName : m_contact.userId)
                 : QString());
  ui->label_chatMode->setVisible(asMessages);
}

void SingleChatView::showPeerTyping(bool active) {
  const bool named = !m_contact.userName.trimmed().isEmpty();
  ui->typingLabel->setText(active ? tr("%1 is typing…").arg(named ? m_contact.userName
                                                                     : m_contact.userId)
                                  : QString());
}
