// The main window's group chats: the question an offer asks (who invites,
// whom the offer names, its subject), the page each accepted or started
// chat opens, and what the chat's conference and session tell that page.
#include <QMessageBox>

#include "groupchatdialog.h"
#include "incomingservicerequestdialog.h"
#include "mainwindow.h"
#include "rcsctrlchat.h"
#include "singlechatview.h"

namespace {

// How much of a peer's subject a question or a title shows.
constexpr int kSubjectLength = 60;

// The group chat service type of the request dialog's icons.
constexpr int kGroupChatService = 5;

QString GroupTitle(const QString& subject) {
  return subject.isEmpty() ? QObject::tr("Group chat")
                           : QObject::tr("Group chat: %1").arg(subject.left(kSubjectLength));
}

}  // namespace

// Made once: the connections go to functions, which a unique connection
// cannot tell apart.
void MainWindow::connectGroupChats() {
  if (m_groupChatsConnected) return;
  m_groupChatsConnected = true;
  RcsCtrlChat* chat = RcsCtrlChat::instance();
  connect(chat, &RcsCtrlChat::groupChatOffered, this, &MainWindow::groupChatOffered,
          Qt::UniqueConnection);
  connect(
      chat, &RcsCtrlChat::chatParticipantsJoined, this,
      [this](quint32 hService, QStringList uris) {
        if (SingleChatView* page = m_groupViews.value(hService)) page->participantsJoined(uris);
      });
  connect(
      chat, &RcsCtrlChat::chatParticipantsLeft, this,
      [this](quint32 hService, QStringList uris) {
        if (SingleChatView* page = m_groupViews.value(hService)) page->participantsLeft(uris);
      });
  connect(
      chat, &RcsCtrlChat::chatFinalReport, this,
      [this](quint32 hService, QString line, QStringList delivered, QStringList failed) {
        if (SingleChatView* page = m_groupViews.value(hService))
          page->lineReported(line, delivered, failed);
      });
  // A one-to-one chat the peer took into a conference goes on in a page
  // of its own; its participants come from the conference.
  connect(
      chat, &RcsCtrlChat::chatBecameGroup, this,
      [this](quint32 hService) { placePage(openGroupChat(hService, QString(), {})); });
  connect(
      chat, &RcsCtrlChat::chatSessionStateConnected, this,
      [this](quint32 hService) { groupChatState(hService, true); });
  connect(
      chat, &RcsCtrlChat::chatSessionStateTerminated, this,
      [this](quint32 hService) { groupChatState(hService, false); });
}

// The question names the inviter (a contact by name) and whom the offer
// names; closing it declines, and it goes when the focus withdraws.
void MainWindow::groupChatOffered(quint32 hService, QStringList participants, QString subject) {
  m_groupOffers.insert(hService, {subject, participants});
  RCSCtrlContactInfo inviter;
  inviter.userId = extractSipUri(participants.value(0));
  for (const RCSCtrlContactInfo& contact : m_contacts)
    if (contact.userId == inviter.userId) inviter = contact;
  QStringList named;
  for (const QString& participant : participants) named << extractSipUri(participant);
  const QString question =
      tr("invites you to a group chat.\nSubject: %1\nParticipants: %2")
          .arg(subject.isEmpty() ? tr("(none)") : subject.left(kSubjectLength),
               named.isEmpty() ? tr("(not named)") : named.join(", "));
  auto* dialog =
      new IncomingServiceRequestDialog(hService, kGroupChatService, question, inviter, this);
  dialog->setWindowTitle(tr("Group Chat Invitation"));
  connect(dialog, &IncomingServiceRequestDialog::accepted, this,
          [this](quint32 h) { answerGroupChat(h, true); });
  connect(dialog, &IncomingServiceRequestDialog::rejected, this,
          [this](quint32 h) { answerGroupChat(h, false); });
  connect(RcsCtrlChat::instance(), &RcsCtrlChat::chatOfferWithdrawn, dialog,
          &IncomingServiceRequestDialog::slotVoIPRequestCancelled);
  dialog->show();
  dialog->raise();
  trayNotice(tr("Group chat invitation from %1"), inviter.userId);
}

void MainWindow::answerGroupChat(quint32 hService, bool accept) {
  const GroupOffer offer = m_groupOffers.take(hService);
  RcsCtrlChat* chat = RcsCtrlChat::instance();
  if (!accept) {
    chat->endChatSession(hService);
    return;
  }
  const int status = chat->acceptGroupChat(hService);
  if (status != e_Qor_Status_Success) {
    QMessageBox::warning(this, tr("Group Chat"),
                         tr("The group chat could not be joined: %1")
                             .arg(RcsCtrlChat::refusalReason(status)),
                         QMessageBox::Ok);
    return;
  }
  placePage(openGroupChat(hService, offer.subject, offer.participants));
}

SingleChatView* MainWindow::openGroupChat(quint32 hService, const QString& subject,
                                          const QStringList& participants) {
  SingleChatView*& page = m_groupViews[hService];
  if (page != nullptr) return page;
  RCSCtrlContactInfo chat;
  chat.userId = RcsCtrlChat::groupChatKey(hService);
  page = new SingleChatView(chat);
  page->makeGroupChat(GroupTitle(subject), participants);
  return page;
}

// A connected group chat says so; an ended one says so too, and its page
// goes once nobody looks at it.
void MainWindow::groupChatState(quint32 hService, bool connected) {
  SingleChatView* page = m_groupViews.value(hService);
  if (page == nullptr) return;
  if (connected) {
    page->groupChatConnected();
    return;
  }
  page->chatEnded();
  if (page->isHidden()) {
    m_groupViews.remove(hService);
    page->deleteLater();
  }
}

// An account that can start none is told so before anyone is picked.
void MainWindow::newGroupChatClicked() {
  const QString refusal = RcsCtrlChat::groupChatsRefusal();
  if (!refusal.isEmpty()) {
    QMessageBox::information(this, tr("Group Chat"), refusal, QMessageBox::Ok);
    return;
  }
  auto* dialog = new GroupChatDialog(m_contacts, this);
  dialog->setModal(true);
  connect(dialog, &GroupChatDialog::groupChatChosen, this, &MainWindow::startGroupChat,
          Qt::UniqueConnection);
  dialog->show();
  dialog->raise();
}

void MainWindow::startGroupChat(QStringList uris, QString subject) {
  quint32 hService = 0;
  const int status = RcsCtrlChat::instance()->initiateGroupChat(uris, subject, hService);
  if (status != e_Qor_Status_Success) {
    QMessageBox::warning(this, tr("Group Chat"),
                         tr("The group chat could not be started: %1")
                             .arg(RcsCtrlChat::refusalReason(status)),
                         QMessageBox::Ok);
    return;
  }
  placePage(openGroupChat(hService, subject, uris));
}
