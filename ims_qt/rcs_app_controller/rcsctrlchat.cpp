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
  registerCallbacks();
}

void RcsCtrlChat::registerCallbacks() {
  if (m_sessionMode && m_registrationId == 0) {
    T_Ims_ChatCallbacks chat{};
    chat.fpMessageReceived = &RcsCtrlChat::onMessageReceived;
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
  const QByteArray text = message.toUtf8();
  return Qor_StatusCode(Ims_ChatSendMessage(hService, text.constData(),
                                            static_cast<T_Qor_UInt32>(text.size()), "text/plain",
                                            nullptr, 0));
}

void RcsCtrlChat::endChatSession(quint32 hService) {
  Ims_ChatEndSession(hService);
  RcsModelChat::instance()->forgetChatHandle(hService);
}

int RcsCtrlChat::sendLine(const QString& uri, const QString& line, QString* pReason) {
  RcsModelChat* chats = RcsModelChat::instance();
  const quint32 session = m_sessionMode ? chats->chatHandle(uri) : 0;
  // The core refuses lines (14) while the session is set up, and a moment
  // after it connected, until its MSRP connection is ready: they wait, in
  // order behind any that wait already.
  if (session != 0 && (m_waitingLines.contains(session) || !chats->containsChatHandle(session))) {
    m_waitingLines[session].lines.append(line);
    return e_Qor_Status_Success;
  }
  int status = session != 0 ? sendChatMessage(session, line) : e_Qor_Status_NotFound;
  if (status == e_Qor_Status_IllegalState) {
    m_waitingLines[session].lines.append(line);
    QTimer::singleShot(kRetryMs, this, [this, session] { sendWaitingLines(session); });
    return e_Qor_Status_Success;
  }
  // No session, or one the core no longer knows: a new one starts.
  if (status == e_Qor_Status_NotFound) {
    if (session != 0) chats->forgetChatHandle(session);
    quint32 handle = 0;
    status = initiateChatSesssion(uri, line, handle);
  }
  if (status != e_Qor_Status_Success && pReason != nullptr) *pReason = refusalReason(status);
  return status;
}

// Sends what waits for a connected session, in order; lines the core is not
// ready for yet are tried again a little later, up to kRetries times.
void RcsCtrlChat::sendWaitingLines(quint32 hService) {
  if (!m_waitingLines.contains(hService)) return;
  Waiting& waiting = m_waitingLines[hService];
  QStringList refused;
  while (!waiting.lines.isEmpty()) {
    const int status = sendChatMessage(hService, waiting.lines.first());
    if (status == e_Qor_Status_IllegalState && ++waiting.tries <= kRetries) {
      QTimer::singleShot(kRetryMs, this, [this, hService] { sendWaitingLines(hService); });
      return;
    }
    if (status != e_Qor_Status_Success) refused << waiting.lines.first();
    waiting.lines.removeFirst();
  }
  m_waitingLines.remove(hService);
  if (!refused.isEmpty())
    emit waitingLinesLost(RcsModelChat::instance()->chatUri(hService), refused);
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
  const QStringList lost = m_waitingLines.take(hService).lines;
  if (!lost.isEmpty()) emit waitingLinesLost(chats->chatUri(hService), lost);
  chats->forgetChatHandle(hService);
}

// Under the party's bare URI, the key its page and its typed lines use.
void RcsCtrlChat::sessionAccepted(quint32 hService, QString remote) {
  RcsModelChat::instance()->setChatHandle(hService,
                                          QString::fromStdString(BareSipUri(remote.toStdString())));
}

void RcsCtrlChat::onMessageReceived(void* pUserData, T_Qor_UInt32 hService, const char* pszSender,
                                    const char* pText, T_Qor_UInt32 uiLength, const char*) {
  const QString text = QString::fromUtf8(pText, pText != nullptr ? static_cast<int>(uiLength) : 0);
  emit Controller(pUserData)->chatSessionMessageReceived(hService, Text(pszSender), text,
                                                         QString());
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

// The page is the remote party's, whatever sender the message names.
void RcsCtrlChat::onPageMessageReceived(void* pUserData, const char* pszSender,
                                        const char* pszRemote, const char* pszText, void*) {
  const QString party = Text(pszRemote != nullptr ? pszRemote : pszSender);
  const QString text = Text(pszText);
  emit Controller(pUserData)->chatSessionMessageReceivedWithSubject(0, party, text, text);
}

void RcsCtrlChat::onEndUserConfirmation(void* pUserData, const char* pszSubject,
                                        const char* pszText) {
  emit Controller(pUserData)->endUserConfirmationReceived(0, Text(pszSubject), Text(pszText));
}
