#include "rcsctrlchat.h"

#include <QTimer>

#include "bare_sip_uri.h"
#include "ims_chat.h"
#include "ims_page_mode.h"
#include "qor_status.h"
#include "rcsctrlregister.h"
#include "rcsmodelchat.h"

namespace {

// How often and how long a line waits for a session's connection to be ready.
constexpr int kRetryMs = 200;
constexpr int kRetries = 50;
// Room for a message id the core gives a line (at most 32 characters).
constexpr int kMessageIdSize = 64;

QString Text(const char* psz) { return QString::fromUtf8(psz != nullptr ? psz : ""); }

RcsCtrlChat* Controller(void* pUserData) { return static_cast<RcsCtrlChat*>(pUserData); }

void Ignore(void*, T_Qor_Status) {}

QString Setting(T_Qor_eConfigurationParams name) {
  QString value;
  if (RCSCtrlRegister::instance()->ConfigurationGetParam(name, value) != e_Qor_Status_Success)
    value.clear();
  return value;
}

}  // namespace

RcsCtrlChat* RcsCtrlChat::instance() {
  static RcsCtrlChat* controller = new RcsCtrlChat;
  return controller;
}

// The registry follows the sessions on the GUI thread: these connections
// come first, so the windows hear of a session after the registry did.
RcsCtrlChat::RcsCtrlChat()
    : m_sessionMode(Setting(e_Qor_Configuration_ImMessagingMode) == "SESSION") {
  connect(this, &RcsCtrlChat::chatSessionStateConnected, this, &RcsCtrlChat::sessionConnected);
  connect(this, &RcsCtrlChat::chatSessionStateTerminated, this, &RcsCtrlChat::sessionTerminated);
  connect(this, &RcsCtrlChat::chatSessionAccepted, this, &RcsCtrlChat::sessionAccepted);
  connect(this, &RcsCtrlChat::receiptArrived, this, &RcsCtrlChat::sessionReceipt);
  connect(this, &RcsCtrlChat::messageReceiptArrived, this, &RcsCtrlChat::messageReceipt);
  connect(this, &RcsCtrlChat::displayAsked, this, &RcsCtrlChat::oweDisplay);
  registerCallbacks();
}

void RcsCtrlChat::registerCallbacks() {
  if (m_sessionMode && m_registrationId == 0) {
    T_Ims_ChatCallbacks chat{};
    chat.fpMessageReceivedEx = &RcsCtrlChat::onMessageReceived;
    chat.fpMessageReceipt = &RcsCtrlChat::onMessageReceipt;
    chat.fpSessionStateChanged = &RcsCtrlChat::onSessionStateChanged;
    chat.fpIncomingSessionEx = &RcsCtrlChat::onIncomingSession;
    if (Ims_ChatRegisterCallbacks(&chat, this, &m_registrationId) != e_Qor_Status_Success)
      m_registrationId = 0;
  }
  if (m_messagingRegistered) return;
  // Standalone messages are shown in session mode too: a peer may send
  // one whatever mode this side chose.
  T_Ims_MessagingCallbacks messaging{};
  messaging.fpMessageReceived = &RcsCtrlChat::onPageMessageReceived;
  messaging.fpEndUserConfirmation = &RcsCtrlChat::onEndUserConfirmation;
  messaging.fpImdnReceived = &RcsCtrlChat::onImdnReceived;
  Ims_MessagingRegisterCallbacks(&messaging, this, &RcsCtrlChat::onMessagingRegistered);
}

void RcsCtrlChat::onMessagingRegistered(void* pUserData, T_Qor_Status eStatus, T_Qor_UInt16) {
  Controller(pUserData)->m_messagingRegistered = eStatus == e_Qor_Status_Success;
}

QByteArray RcsCtrlChat::localIdentity() const {
  return Setting(e_Qor_Configuration_AutoLoginPuidList).toUtf8();
}

int RcsCtrlChat::initiateChatSesssion(QString to, QString messageSubject, quint32& hService) {
  RcsModelChat* chats = RcsModelChat::instance();
  const QByteArray from = localIdentity();
  const QByteArray recipient = to.toUtf8();
  const QByteArray subject = messageSubject.toUtf8();
  T_Qor_Status status;
  if (m_sessionMode) {
    hService = 0;
    char* uris[] = {const_cast<char*>(recipient.constData())};
    const T_Ims_UriList list{uris, 1};
    status = Ims_ChatInitiateSession(from.isEmpty() ? nullptr : from.constData(), &list, this, 0,
                                     nullptr, subject.constData(), &hService);
  } else {
    // Each party keeps a handle of its own.
    hService = chats->chatHandle(to);
    if (hService == 0) hService = chats->unusedHandle();
    const char* recipients[] = {recipient.constData(), nullptr};
    status = Ims_MessagingSendMessage(from.constData(), recipients, subject.constData(), 0, this,
                                      &Ignore);
  }
  if (status == e_Qor_Status_Success) chats->setChatHandle(hService, to);
  return Qor_StatusCode(status);
}

int RcsCtrlChat::sendChatMessage(quint32 hService, QString message) {
  return sendInSession(hService, QString(), {message, 0});
}

// A line of a page (key not 0) is followed by its message id.
int RcsCtrlChat::sendInSession(quint32 hService, const QString& uri, const Line& line) {
  const QByteArray text = line.text.toUtf8();
  char messageId[kMessageIdSize] = {};
  const int status = Qor_StatusCode(Ims_ChatSendMessage(hService, text.constData(),
                                                        static_cast<T_Qor_UInt32>(text.size()),
                                                        "text/plain", messageId, sizeof messageId));
  if (status == e_Qor_Status_Success && line.key != 0)
    m_receipts.sentInSession(QByteArray(messageId), uri, line.key);
  return status;
}

void RcsCtrlChat::askForReceipts(bool ask) {
  const T_Qor_UInt32 wanted = ask ? e_Ims_Notify_Delivery | e_Ims_Notify_Display : 0;
  Ims_ChatRequestNotifications(wanted);
  Ims_MessagingRequestNotifications(wanted);
}

void RcsCtrlChat::endChatSession(quint32 hService) {
  Ims_ChatEndSession(hService);
  RcsModelChat::instance()->forgetChatHandle(hService);
}

int RcsCtrlChat::sendLine(const QString& uri, const QString& text, quint64 key,
                          QString* pReason) {
  RcsModelChat* chats = RcsModelChat::instance();
  const quint32 session = m_sessionMode ? chats->chatHandle(uri) : 0;
  const Line line{text, key};
  // The core refuses lines (14) while the session is set up, and a moment
  // after it connected, until its MSRP connection is ready: they wait, in
  // order behind any that wait already.
  if (session != 0 && (m_waitingLines.contains(session) || !chats->containsChatHandle(session))) {
    m_waitingLines[session].lines.append(line);
    return e_Qor_Status_Success;
  }
  int status = session != 0 ? sendInSession(session, uri, line) : e_Qor_Status_NotFound;
  if (status == e_Qor_Status_IllegalState) {
    m_waitingLines[session].lines.append(line);
    QTimer::singleShot(kRetryMs, this, [this, session] { sendWaitingLines(session); });
    return e_Qor_Status_Success;
  }
  // No session, or one the core no longer knows: a new one starts.
  if (status == e_Qor_Status_NotFound) {
    if (session != 0) chats->forgetChatHandle(session);
    quint32 handle = 0;
    status = initiateChatSesssion(uri, text, handle);
    if (status == e_Qor_Status_Success && !m_sessionMode) m_receipts.sentAsMessage(uri, key);
  }
  if (status != e_Qor_Status_Success && pReason != nullptr) *pReason = refusalReason(status);
  return status;
}

// Sends what waits for a connected session, in order; lines the core is not
// ready for yet are tried again a little later, up to kRetries times.
void RcsCtrlChat::sendWaitingLines(quint32 hService) {
  if (!m_waitingLines.contains(hService)) return;
  Waiting& waiting = m_waitingLines[hService];
  const QString uri = RcsModelChat::instance()->chatUri(hService);
  QStringList refused;
  while (!waiting.lines.isEmpty()) {
    const int status = sendInSession(hService, uri, waiting.lines.first());
    if (status == e_Qor_Status_IllegalState && ++waiting.tries <= kRetries) {
      QTimer::singleShot(kRetryMs, this, [this, hService] { sendWaitingLines(hService); });
      return;
    }
    if (status != e_Qor_Status_Success) refused << waiting.lines.first().text;
    waiting.lines.removeFirst();
  }
  m_waitingLines.remove(hService);
  if (!refused.isEmpty()) emit waitingLinesLost(uri, refused);
}

QString RcsCtrlChat::refusalReason(int status) {
  switch (status) {
    case 52:
      return tr(
          "Chat is switched off; turn on ImServiceEnabled and ChatEnabled in the "
          "configuration.");
    case 14: return tr("Not signed in, or the chat session is not connected yet.");
    default:
      return tr("%1 (%2)")
          .arg(QString::fromUtf8(Qor_StatusGetText(static_cast<T_Qor_Status>(status))))
          .arg(status);
  }
}

void RcsCtrlChat::sessionConnected(quint32 hService) {
  RcsModelChat::instance()->addChatHandle(hService);
  sendWaitingLines(hService);
}

void RcsCtrlChat::sessionTerminated(quint32 hService) {
  RcsModelChat* chats = RcsModelChat::instance();
  QStringList lost;
  for (const Line& line : m_waitingLines.take(hService).lines) lost << line.text;
  if (!lost.isEmpty()) emit waitingLinesLost(chats->chatUri(hService), lost);
  chats->forgetChatHandle(hService);
}

// Under the party's bare URI, the key its page and its typed lines use.
void RcsCtrlChat::sessionAccepted(quint32 hService, QString remote) {
  RcsModelChat::instance()->setChatHandle(hService,
                                          QString::fromStdString(BareSipUri(remote.toStdString())));
}

void RcsCtrlChat::sessionReceipt(quint32, QByteArray messageId, int disposition, int status) {
  ChatReceipts::Sent line;
  if (m_receipts.sessionReceipt(messageId, disposition, status, &line))
    emit lineStateChanged(line.uri, line.key, line.state);
}

void RcsCtrlChat::messageReceipt(QString recipient, int disposition, int status) {
  ChatReceipts::Sent line;
  if (m_receipts.messageReceipt(recipient, disposition, status, &line))
    emit lineStateChanged(line.uri, line.key, line.state);
}

// The party a session's line belongs to is the session's, as the
// registry knows it, like the line's own page.
void RcsCtrlChat::oweDisplay(quint32 hService, QString party, QByteArray imdnId,
                             quint64 hMessage) {
  const QString known = RcsModelChat::instance()->chatUri(hService);
  const quint64 ticket = m_receipts.owe({hService, imdnId, hMessage});
  emit lineAwaitsDisplay(known.isEmpty() ? party : known, ticket);
}

// A page-mode message is told of whether it asked or not: the core
// answers 30 for one that did not, and that is no failure of the user's.
void RcsCtrlChat::lineShown(quint64 ticket) {
  ChatReceipts::Owed owed;
  if (!m_receipts.take(ticket, &owed)) return;
  if (owed.hMessage != 0) {
    Ims_MessagingSendDisplayNotification(reinterpret_cast<void*>(static_cast<quintptr>(owed.hMessage)));
  } else {
    Ims_ChatSendDisplayNotification(owed.hService, owed.imdnId.constData());
  }
}

void RcsCtrlChat::onMessageReceived(void* pUserData, T_Qor_UInt32 hService, const char* pszSender,
                                    const char* pText, T_Qor_UInt32 uiLength, const char*,
                                    const char* pszImdnId, T_Qor_UInt32 uiAsk) {
  RcsCtrlChat* chat = Controller(pUserData);
  const QString text = QString::fromUtf8(pText, pText != nullptr ? static_cast<int>(uiLength) : 0);
  emit chat->chatSessionMessageReceived(hService, Text(pszSender), text, QString());
  if (pszImdnId != nullptr && (uiAsk & e_Ims_Notify_Display) != 0)
    emit chat->displayAsked(hService, Text(pszSender), QByteArray(pszImdnId), 0);
}

void RcsCtrlChat::onMessageReceipt(void* pUserData, T_Qor_UInt32 hService,
                                   const char* pszMessageId, T_Qor_Int32 iDisposition,
                                   T_Qor_Int32 iStatus) {
  if (pszMessageId == nullptr) return;
  emit Controller(pUserData)->receiptArrived(hService, QByteArray(pszMessageId), iDisposition,
                                             iStatus);
}

void RcsCtrlChat::onImdnReceived(void* pUserData, const char* pszRecipient, const char*,
                                 const char*, T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus) {
  emit Controller(pUserData)->messageReceiptArrived(Text(pszRecipient), iDisposition, iStatus);
}

// States 0 idle, 1 connected, 2 suspended, 3 terminated; others are not told.
void RcsCtrlChat::onSessionStateChanged(void* pUserData, T_Qor_UInt32 hService, T_Qor_Int32 eState,
                                        T_Qor_Int32) {
  using StateSignal = void (RcsCtrlChat::*)(quint32, QString);
  static const StateSignal kSignals[] = {
      &RcsCtrlChat::chatSessionStateIdle, &RcsCtrlChat::chatSessionStateConnected,
      &RcsCtrlChat::chatSessionStateSuspended, &RcsCtrlChat::chatSessionStateTerminated};
  if (eState < 0 || eState > 3) return;
  emit(Controller(pUserData)->*kSignals[eState])(hService, QString());
}

// Every offer is taken at once; its subject is the first line.
void RcsCtrlChat::onIncomingSession(T_Qor_UInt32 hService, const char* pszRemote, const char*,
                                    const char* pszOfferText, void* pUserData) {
  RcsCtrlChat* chat = Controller(pUserData);
  const QString offer = Text(pszOfferText);
  emit chat->chatSessionMessageReceivedWithSubject(hService, Text(pszRemote), offer, offer);
  if (Ims_ChatAcceptSession(hService) == e_Qor_Status_Success)
    emit chat->chatSessionAccepted(hService, Text(pszRemote));
}

// The page is the remote party's, whatever sender the message names. The
// message stays the core's: the display notification names it by its
// handle, which the core checks is still one of its messages.
void RcsCtrlChat::onPageMessageReceived(void* pUserData, const char* pszSender,
                                        const char* pszRemote, const char* pszText,
                                        void* hMessage) {
  RcsCtrlChat* chat = Controller(pUserData);
  const QString party = Text(pszRemote != nullptr ? pszRemote : pszSender);
  const QString text = Text(pszText);
  emit chat->chatSessionMessageReceivedWithSubject(0, party, text, text);
  if (hMessage != nullptr)
    emit chat->displayAsked(0, party, QByteArray(), static_cast<quint64>(reinterpret_cast<quintptr>(hMessage)));
}

void RcsCtrlChat::onEndUserConfirmation(void* pUserData, const char* pszSubject,
                                        const char* pszText) {
  emit Controller(pUserData)->endUserConfirmationReceived(0, Text(pszSubject), Text(pszText));
}
