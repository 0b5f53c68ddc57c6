// The conversation page's calls: placing one to the contact, the ringing
// question for an offered one, and the page following every call's state
// (its buttons, its timeline entry, and the line under the timeline that
// says why a call failed where the entry cannot: one never placed, or a
// fault without a refusal's status).
#include <QCloseEvent>
#include <QDateTime>
#include <QMessageBox>
#include <QRadioButton>

#include "enhancedlivinghistorytimeline.h"
#include "incomingservicerequestdialog.h"
#include "livinghistoryitem.h"
#include "livinghistorywidget.h"
#include "rcsctrlvoip.h"
#include "rcsmodelvoip.h"
#include "singlechatview.h"
#include "soundcue.h"
#include "ui_singlechatview.h"

namespace {

constexpr int kIncoming = 0;
constexpr int kOutgoing = 1;

}  // namespace

// The page's own ringing and busy tones; its timeline says when, as the
// entry of the call it shows follows the call.
void SingleChatView::makeCallSounds() {
  const auto cue = [this](const char* name, const char* source, bool looping,
                          PageSoundFacade& facade) {
    auto* sound = new SoundCue(QUrl(source), looping, this);
    sound->setObjectName(name);
    facade.setSink([sound](bool play) { play ? sound->play() : sound->stop(); });
  };
  cue("ringingSound", "qrc:/ringing.wav", true, m_timeline->ringingSound());
  cue("busySound", "qrc:/busy.wav", false, m_timeline->busySound());
}

void SingleChatView::connectToCallController() {
  makeCallSounds();
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipServiceCreated), this,
          &SingleChatView::slotOnCallCreated, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipServiceConnected), this,
          &SingleChatView::slotOnCallConnected, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32, quint32>(&RcsCtrlVoip::voipCallEnded), this,
          &SingleChatView::slotOnCallEnded, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRejected), this,
          &SingleChatView::slotOnCallRejected, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRejectedBusy), this,
          &SingleChatView::slotOnCallRejectedBusy, Qt::UniqueConnection);
  connect(calls, qOverload<QString, quint32>(&RcsCtrlVoip::voipCallRemoteNotReachable), this,
          &SingleChatView::slotVoipCallRemoteNotReachable, Qt::UniqueConnection);
  connect(calls, &RcsCtrlVoip::voipCallFailed, this, &SingleChatView::slotOnCallFailed,
          Qt::UniqueConnection);
  // A refusal's status the entry says itself ("Failed: Busy (486)").
  connect(calls, &RcsCtrlVoip::voipCallRefusedWith, this, [this](quint32 hService, int) {
    if (hService == m_entryCall) m_entryRefused = true;
  });
  // What only the timeline entry shows.
  PageCallFacade* page = &m_timeline->callFacade();
  connect(calls, &RcsCtrlVoip::voipCallRemoteRinging, page,
          [page](quint32 hService) { page->report(hService, "ringing"); });
  connect(calls, &RcsCtrlVoip::voipCallCancelled, page,
          [page](quint32 hService) { page->report(hService, "cancelled"); });
  connect(calls, &RcsCtrlVoip::voipCallCarriesSilence, page,
          [page](quint32 hService) { page->report(hService, "silent"); });
  connect(calls, qOverload<quint32>(&RcsCtrlVoip::voipCallOnLocalHold), page,
          [page](quint32 hService) { page->report(hService, "hold"); });
  connect(calls, qOverload<quint32>(&RcsCtrlVoip::voipCallOnRemoteHold), page,
          [page](quint32 hService) { page->report(hService, "remoteHold"); });
  connect(calls, qOverload<quint32>(&RcsCtrlVoip::voipCallResumed), page,
          [page](quint32 hService) { page->report(hService, "resumed"); });
  connect(calls, &RcsCtrlVoip::voipCallKeySent, page, [page](quint32 hService, quint32 code) {
    page->report(hService, "key", static_cast<int>(code));
  });
  // What the call came to, as stored: the entry reads as it will after a
  // restart.
  connect(RcsModelVoIP::instance(), &RcsModelVoIP::callRecorded, page,
          [page](quint32 hService, int state, int durationMs) {
            if (state == CallStateEndedConnected) page->report(hService, "duration", durationMs);
            page->report(hService, "outcome", state);
          });
  page->setSink([calls](const char* request, quint32 hService) {
    const QString asked = QString::fromLatin1(request);
    if (asked == "end") calls->endVoIPCall(hService);
    else if (asked == "hold") calls->holdVoIPCall(hService);
    else if (asked == "resume") calls->resumeVoIPCall(hService);
    else if (asked == "mute") calls->muteVoIPCall(hService);
    else if (asked == "unmute") calls->unmuteVoIPCall(hService);
  });
}

void SingleChatView::on_voiceCallButton_clicked() { startCall(); }

// Placed at once, even while the page's stored rows are still being read:
// a call over before they are read is among them, and its live entry
// stands for that row (see addCallEntry). Call is off from here on, so
// that a second press places no second call.
void SingleChatView::startCall() {
  showCallProblem(QString());
  const quint32 hService = RcsCtrlVoip::instance()->initiateVoIPCall("<" + m_contact.userId + ">");
  if (hService != 0) callButtonOff(hService);
}

// One call at a time: Call stays off until the call that turned it off
// ends; another one's end (an offer refused as busy meanwhile) leaves it.
void SingleChatView::callButtonOff(quint32 hService) {
  m_buttonCall = hService;
  ui->voiceCallButton->setEnabled(false);
}

// Why this page's call failed, once: a refusal's status is on the call's
// entry, anything else (a call never placed, a fault) under the timeline.
// Nothing waits for the user: the call's end came first and has put the
// buttons back; a call never placed changed none.
void SingleChatView::slotOnCallFailed(QString sipUrl, quint32 hService, QString reason) {
  if (RcsCtrlVoip::trimUri(sipUrl) != m_contact.userId) return;
  if (hService == m_entryCall && m_entryRefused) return;
  showCallProblem(reason);
}

// The line under the timeline, in red; hidden when empty.
void SingleChatView::showCallProblem(const QString& text) {
  ui->label_callProblem->setText(text);
  ui->label_callProblem->setVisible(!text.isEmpty());
}

// A new call of the page's: what the line said of the one before is over.
void SingleChatView::followCall(quint32 hService) {
  m_entryCall = hService;
  m_entryRefused = false;
  showCallProblem(QString());
  setHistoryPeriodEnabled(false);
}

// The entry names the call's stored row, recorded as the call began.
void SingleChatView::addCallEntry(quint32 hService, int direction) {
  LivingHistoryItem item;
  item.setServiceType(HistoryVoiceCall);
  item.setDirection(direction);
  item.setServiceHandle(hService);
  item.setHistoryId(RcsModelVoIP::instance()->historyIdOf(hService));
  item.setDateTime(QDateTime::currentDateTime());
  VoipCallLivingHistoryWidget widget(item, nullptr);
  m_timeline->addServiceWidget(&widget);
}

void SingleChatView::showIncomingCallDialog(quint32 hService, RCSCtrlContactInfo remoteUserInfo) {
  auto* dialog =
      new IncomingServiceRequestDialog(hService, HistoryVoiceCall, QString(), remoteUserInfo, this);
  connect(dialog, qOverload<quint32>(&IncomingServiceRequestDialog::rejected), this,
          &SingleChatView::slotRejectCall);
  connect(dialog, qOverload<quint32>(&IncomingServiceRequestDialog::accepted), this,
          &SingleChatView::slotAcceptCall);
  dialog->setModal(true);
  dialog->show();
  dialog->raise();
  addCallEntry(hService, kIncoming);
  followCall(hService);
}

void SingleChatView::slotRejectCall(quint32 hService) {
  RcsCtrlVoip::instance()->rejectVoIPCall(hService, 603, tr("User rejected"));
  RcsCtrlVoip::instance()->endVoIPCall(hService);
}

void SingleChatView::slotAcceptCall(quint32 hService) {
  RcsCtrlVoip::instance()->acceptVoIPCall(hService);
}

// Another period rebuilds the timeline from the stored rows, and the live
// entry of the page's call, with its Hold, Mute and End, would go with it:
// the periods wait for the call's end, and say so.
void SingleChatView::setHistoryPeriodEnabled(bool enabled) {
  const QString why = enabled ? QString()
                              : tr("The period can be changed once the call ends: its entry "
                                   "holds the call's buttons.");
  for (QRadioButton* button : {ui->radioButton_today, ui->radioButton_yesterday,
                               ui->radioButton_lastWeek, ui->radioButton_lastMonth,
                               ui->radioButton_all}) {
    button->setEnabled(enabled);
    button->setToolTip(why);
  }
}

void SingleChatView::slotOnCallCreated(QString sipUrl, quint32 hService) {
  if (RcsCtrlVoip::trimUri(sipUrl) == m_contact.userId) {
    addCallEntry(hService, kOutgoing);
    followCall(hService);
  }
  m_timeline->callFacade().report(hService, "created");
  callButtonOff(hService);
  RcsCtrlVoip::instance()->setCallActive(true);
}

void SingleChatView::slotOnCallConnected(QString sipUrl, quint32 hService) {
  if (RcsCtrlVoip::trimUri(sipUrl) == m_contact.userId) m_hCall = hService;
  m_timeline->callFacade().report(hService, "connected");
  callButtonOff(hService);
}

void SingleChatView::closeEvent(QCloseEvent* event) {
  if (m_hCall == 0) {
    leaveGroupChat();
    event->accept();
    return;
  }
  QMessageBox box(QMessageBox::Question, QString(),
                  tr("A VoIP call is still active. Closing the window will terminate the "
                     "call.\nDo you want to close?"),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  RcsCtrlVoip::instance()->endVoIPCall(m_hCall);
  event->accept();
}

void SingleChatView::callOver(const QString& sipUrl, quint32 hService, const QString& what,
                              int value) {
  if (RcsCtrlVoip::trimUri(sipUrl) == m_contact.userId) m_hCall = 0;
  m_timeline->callFacade().report(hService, what, value);
  if (hService == m_buttonCall) {
    m_buttonCall = 0;
    ui->voiceCallButton->setEnabled(true);
  }
  if (hService == m_entryCall) setHistoryPeriodEnabled(true);
}

void SingleChatView::slotOnCallEnded(QString sipUrl, quint32 hService, quint32 terminationReason) {
  callOver(sipUrl, hService, "ended", static_cast<int>(terminationReason));
}

void SingleChatView::slotOnCallRejected(QString sipUrl, quint32 hService) {
  callOver(sipUrl, hService, "rejected");
}

void SingleChatView::slotOnCallRejectedBusy(QString sipUrl, quint32 hService) {
  callOver(sipUrl, hService, "busy");
}

void SingleChatView::slotVoipCallRemoteNotReachable(QString sipUrl, quint32 hService) {
  callOver(sipUrl, hService, "unreachable");
}
