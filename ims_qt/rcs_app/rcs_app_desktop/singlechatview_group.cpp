// The conversation page of a group chat: who takes part, as the
// conference tells it, each change and each line's final delivery report
// said on the timeline, and leaving the chat by closing the page.
#include "bare_sip_uri.h"
#include "desktopconfig.h"
#include "enhancedlivinghistorytimeline.h"
#include "singlechatview.h"
#include "ui_singlechatview.h"

namespace {

// Listing, the duplicate check, the check for ourselves and removal all use this one form, so an
// address given in another form on leaving can still match the entry made on joining.
QString BareUri(const QString& address) {
  return QString::fromStdString(BareSipUri(address.toStdString()));
}

}  // namespace

void SingleChatView::makeGroupChat(const QString& title, const QStringList& participants) {
  m_groupChat = true;
  m_contact.userName = title;
  updateContactView(m_contact, false);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{ui->frame, ui->editSaveButton, ui->label_favorite,
                                       ui->radioButton_today, ui->radioButton_yesterday,
                                       ui->radioButton_lastWeek, ui->radioButton_lastMonth,
                                       ui->radioButton_all}) {
    widget->hide();
  }
  setWindowTitle(title);
  m_timeline->showLiveOnly();
  ui->participantList->show();
  // The first participants take the same path as later ones, so they are filtered alike and
  // announced in a "Joined" notice.
  participantsJoined(participants);
}

// Ourselves are not listed: the list says whom we talk to.
void SingleChatView::participantsJoined(const QStringList& participants) {
  const QString self = BareUri(configValue(e_Qor_Configuration_AutoLoginPuidList));
  QStringList joined;
  for (const QString& participant : participants) {
    const QString uri = BareUri(participant);
    // m_participants grows inside the loop, so an address given twice in one call is listed once:
    // a, b, a adds a and b. A repeated full list adds nobody and causes no notice.
    if (uri.isEmpty() || uri == self || m_participants.contains(uri)) continue;
    m_participants << uri;
    joined << uri;
  }
  if (joined.isEmpty()) return;
  showParticipants();
  showNotice(tr("Joined: %1").arg(joined.join(", ")));
}

void SingleChatView::participantsLeft(const QStringList& participants) {
  QStringList left;
  for (const QString& participant : participants) {
    const QString uri = BareUri(participant);
    // The removal count tells whether the address was listed. Ourselves, strangers and a second
    // mention in the same call remove nothing and stay out of the notice.
    if (m_participants.removeAll(uri) > 0) left << uri;
  }
  if (left.isEmpty()) return;
  showParticipants();
  showNotice(tr("Left: %1").arg(left.join(", ")));
}

void SingleChatView::showParticipants() {
  ui->participantList->clear();
  ui->participantList->addItems(m_participants);
}

void SingleChatView::lineReported(const QString& line, const QStringList& delivered,
                                  const QStringList& failed) {
  const QString none = tr("nobody");
  // The three texts go into one arg call, which fills all places in a single pass; with chained
  // calls a "%2" typed in the chat line would itself be replaced.
  showNotice(tr("Delivery report for \"%1\": delivered to %2; not delivered to %3")
                 .arg(line, delivered.isEmpty() ? none : delivered.join(", "),
                      failed.isEmpty() ? none : failed.join(", ")));
}

void SingleChatView::groupChatConnected() {
  if (m_chatConnected) return;
  m_chatConnected = true;
  showNotice(tr("Connected to the group chat."));
}

void SingleChatView::chatEnded() {
  // Only the first end is announced. Which notice it gives depends on whether groupChatConnected
  // ran before it.
  if (m_chatOver) return;
  m_chatOver = true;
  showNotice(m_chatConnected ? tr("The group chat has ended.")
                             : tr("The group chat could not be set up."));
  updateContactView(m_contact, false);
}
