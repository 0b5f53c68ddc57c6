#include "rcsctrlchat.h"

#include <QDateTime>
#include <QTimer>
#include <vector>

#include "bare_sip_uri.h"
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
// The end reason of a chat the peer refused as one it cannot take at all.
constexpr T_Qor_Int32 kReasonNoChat = 16;

QString Text(const char* psz) { return QString::fromUtf8(psz != nullptr ? psz : ""); }

RcsCtrlChat* Controller(void* pUserData) { return static_cast<RcsCtrlChat*>(pUserData); }

void Ignore(void*, T_Qor_Status) {}

QStringList Uris(const T_Ims_UriList* pList) {
  QStringList uris;
  for (T_Qor_UInt16 i = 0; pList != nullptr && i < pList->usCount; ++i) uris << Text(pList->ppszUris[i]);
  return uris;
}

// Our is-composing document (RFC 3994): active while the user types, with
// how long it holds without a refresh (the core asks for one far sooner);
// idle with when the user last typed.
constexpr const char* kComposingType = "application/im-iscomposing+xml";
constexpr int kComposingRefreshS = 60;
QByteArray ComposingDocument(bool active) {
  const QString state =
      active ? QString("<state>active</state><contenttype>text/plain</contenttype>"
                       "<refresh>%1</refresh>")
                   .arg(kComposingRefreshS)
             : QString("<state>idle</state><lastactive>%1</lastactive>"
                       "<contenttype>text/plain</contenttype>")
                   .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">" +
          state + "</isComposing>\n")
      .toUtf8();
}

constexpr const char* kGroupKeyPrefix = "group-chat:";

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
  connect(this, &RcsCtrlChat::focusAnnounced, this, &RcsCtrlChat::becomeGroup);
  connect(this, &RcsCtrlChat::listNoticed, this, &RcsCtrlChat::finalReport);
  connect(this, &RcsCtrlChat::composingRefreshDue, this, &RcsCtrlChat::refreshComposing);
  connect(this, &RcsCtrlChat::receiptArrived, this, &RcsCtrlChat::sessionReceipt);
  connect(this, &RcsCtrlChat::messageReceiptArrived, this, &RcsCtrlChat::messageReceipt);
  connect(this, &RcsCtrlChat::displayAsked, this, &RcsCtrlChat::oweDisplay);
  connect(this, &RcsCtrlChat::chatRefused, this, &RcsCtrlChat::fallBackToMessages);
  connect(this, &RcsCtrlChat::messageFailedArrived, this, &RcsCtrlChat::messageFailed);
  connect(RCSCtrlRegister::instance(), &RCSCtrlRegister::RCSCtrl_RcsGetCsiCapabilitiesCBSgnl, this,
          &RcsCtrlChat::capabilitiesAnswered);
  connect(RCSCtrlRegister::instance(), &RCSCtrlRegister::capabilitiesAsked, this,
          &RcsCtrlChat::capabilitiesAsked);
  registerCallbacks();
}

void RcsCtrlChat::registerCallbacks() {
  if (m_sessionMode && m_registrationId == 0) {
    T_Ims_ChatCallbacks chat{};
    chat.fpMessageReceivedEx = &RcsCtrlChat::onMessageReceived;
    chat.fpMessageReceipt = &RcsCtrlChat::onMessageReceipt;
    chat.fpSessionStateChanged = &RcsCtrlChat::onSessionStateChanged;
    chat.fpIncomingSessionEx = &RcsCtrlChat::onIncomingSession;
    chat.fpIncomingGroupSessionEx = &RcsCtrlChat::onIncomingGroupSession;
    chat.fpIncomingSessionCancelled = &RcsCtrlChat::onOfferWithdrawn;
    chat.fpConferenceFocus = &RcsCtrlChat::onConferenceFocus;
    chat.fpParticipantsAdded = &RcsCtrlChat::onParticipantsAdded;
    chat.fpParticipantsRemoved = &RcsCtrlChat::onParticipantsRemoved;
    chat.fpListNotice = &RcsCtrlChat::onListNotice;
    chat.fpComposingState = &RcsCtrlChat::onComposingState;
    chat.fpComposingRefreshDue = &RcsCtrlChat::onComposingRefreshDue;
    if (Ims_ChatRegisterCallbacks(&chat, this, &m_registrationId) != e_Qor_Status_Success)
      m_registrationId = 0;
  }
  if (m_messagingRegistered) return;
  // Standalone messages are shown in session mode too: a peer may send
  // one whatever mode this side chose.
  T_Ims_MessagingCallbacks messaging{};
  messaging.fpMessageReceived = &RcsCtrlChat::onPageMessageReceived;
  messaging.fpEndUserConfirmation = &RcsCtrlChat::onEndUserConfirmation;
  messaging.fpReceiptReceived = &RcsCtrlChat::onReceiptReceived;
  messaging.fpMessageFailed = &RcsCtrlChat::onMessageFailed;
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
  if (!m_sessionMode) {
    // Each party keeps a handle of its own.
    hService = chats->chatHandle(to);
    if (hService == 0) hService = chats->unusedHandle();
    const int status =
        messageSubject.isEmpty() ? e_Qor_Status_Success : sendAsMessage(to, {messageSubject, 0});
    if (status == e_Qor_Status_Success) chats->setChatHandle(hService, to);
    return status;
  }
  const QByteArray from = localIdentity();
  const QByteArray recipient = to.toUtf8();
  const QByteArray subject = messageSubject.toUtf8();
  hService = 0;
  char* uris[] = {const_cast<char*>(recipient.constData())};
  const T_Ims_UriList list{uris, 1};
  const T_Qor_Status status = Ims_ChatInitiateSession(
      from.isEmpty() ? nullptr : from.constData(), &list, this, 0, nullptr,
      subject.isEmpty() ? nullptr : subject.constData(), &hService);
  if (status == e_Qor_Status_Success) chats->setChatHandle(hService, to);
  return Qor_StatusCode(status);
}

// A line as a page-mode message, known by the id its receipts, or its
// failure on the way, will name.
int RcsCtrlChat::sendAsMessage(const QString& uri, const Line& line) {
  const QByteArray from = localIdentity();
  const QByteArray recipient = uri.toUtf8();
  const QByteArray text = line.text.toUtf8();
  const char* recipients[] = {recipient.constData(), nullptr};
  char messageId[kMessageIdSize] = {};
  const int status = Qor_StatusCode(Ims_MessagingSendMessageWith(
      from.constData(), recipients, text.constData(), 0, this, &Ignore, messageId,
      sizeof messageId));
  if (status == e_Qor_Status_Success && line.key != 0)
    m_receipts.sent(QByteArray(messageId), uri, line.key);
  return status;
}

int RcsCtrlChat::sendChatMessage(quint32 hService, QString message) {
  return sendInSession(hService, QString(), {message, 0});
}

// A line ends our composing state at the peer (RFC 3994), so the next
// keystroke tells it again. A line of a page (key not 0) is followed by
// its message id, and a group line's id waits for its final report.
int RcsCtrlChat::sendInSession(quint32 hService, const QString& uri, const Line& line) {
  const QByteArray text = line.text.toUtf8();
  char messageId[kMessageIdSize] = {};
  const int status = Qor_StatusCode(Ims_ChatSendMessage(hService, text.constData(),
                                                        static_cast<T_Qor_UInt32>(text.size()),
                                                        "text/plain", messageId, sizeof messageId));
  if (status != e_Qor_Status_Success) return status;
  m_composing.remove(hService);
  const QByteArray id(messageId);
  if (line.key != 0) m_receipts.sent(id, uri, line.key);
  if (m_groups.contains(hService) && !id.isEmpty())
    m_groupLines[hService].insert(QString::fromUtf8(id), line.text);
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
  m_groups.remove(hService);
  m_composing.remove(hService);
}

int RcsCtrlChat::acceptGroupChat(quint32 hService) {
  const int status = Qor_StatusCode(Ims_ChatAcceptSession(hService));
  if (status != e_Qor_Status_Success) return status;
  m_groups.insert(hService);
  RcsModelChat::instance()->setChatHandle(hService, groupChatKey(hService));
  return status;
}

int RcsCtrlChat::initiateGroupChat(QStringList to, QString subject, quint32& hService) {
  hService = 0;
  QList<QByteArray> texts;
  std::vector<char*> uris;
  for (const QString& uri : to) texts << uri.toUtf8();
  for (QByteArray& text : texts) uris.push_back(text.data());
  const T_Ims_UriList list{uris.data(), static_cast<T_Qor_UInt16>(uris.size())};
  const QByteArray from = localIdentity();
  const QByteArray topic = subject.toUtf8();
  const int status = Qor_StatusCode(Ims_ChatInitiateSession(
      from.isEmpty() ? nullptr : from.constData(), &list, this, 0, nullptr,
      topic.isEmpty() ? nullptr : topic.constData(), &hService));
  if (status != e_Qor_Status_Success) {
    hService = 0;
    return status;
  }
  m_groups.insert(hService);
  RcsModelChat::instance()->setChatHandle(hService, groupChatKey(hService));
  return status;
}

QString RcsCtrlChat::groupChatKey(quint32 hService) {
  return kGroupKeyPrefix + QString::number(hService);
}

bool RcsCtrlChat::isGroupChatKey(const QString& key) { return key.startsWith(kGroupKeyPrefix); }

int RcsCtrlChat::sendLine(const QString& uri, const QString& text, quint64 key,
                          QString* pReason) {
  RcsModelChat* chats = RcsModelChat::instance();
  const Line line{text, key};
  const quint32 session = m_sessionMode ? chats->chatHandle(uri) : 0;
  // Lines that wait for a session go, in order, wherever its outcome sends
  // them (in it, or as messages once the party refused it): a later line
  // waits behind them, even for a party since found to take no chat.
  if (session != 0 && m_waitingLines.contains(session)) {
    m_waitingLines[session].lines.append(line);
    return e_Qor_Status_Success;
  }
  // A session the party took all the same goes on carrying its lines.
  if (m_sessionMode && m_messageOnly.contains(ChatPartyOf(uri)) &&
      !chats->containsChatHandle(session)) {
    const int status = sendAsMessage(uri, line);
    if (status != e_Qor_Status_Success && pReason != nullptr) *pReason = refusalReason(status);
    return status;
  }
  // The core refuses lines (14) while the session is set up, and a moment
  // after it connected, until its MSRP connection is ready: they wait.
  if (session != 0 && !chats->containsChatHandle(session)) {
    m_waitingLines[session].lines.append(line);
    return e_Qor_Status_Success;
  }
  int status = session != 0 ? sendInSession(session, uri, line) : e_Qor_Status_NotFound;
  if (status == e_Qor_Status_IllegalState) {
    m_waitingLines[session].lines.append(line);
    QTimer::singleShot(kRetryMs, this, [this, session] { sendWaitingLines(session); });
    return e_Qor_Status_Success;
  }
  // A group chat that ended is not started again by a line.
  if (status == e_Qor_Status_NotFound && isGroupChatKey(uri)) {
    if (pReason != nullptr) *pReason = tr("The group chat has ended.");
    return status;
  }
  // No session, or one the core no longer knows: a new one starts. Its
  // first line goes in the session like the rest, so that it too hears
  // whether it was delivered and read.
  if (status == e_Qor_Status_NotFound && m_sessionMode) {
    if (session != 0) chats->forgetChatHandle(session);
    quint32 handle = 0;
    status = initiateChatSesssion(uri, QString(), handle);
    if (status == e_Qor_Status_Success) m_waitingLines[handle].lines.append(line);
  } else if (status == e_Qor_Status_NotFound) {
    quint32 handle = 0;
    status = initiateChatSesssion(uri, QString(), handle);
    if (status == e_Qor_Status_Success) status = sendAsMessage(uri, line);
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
    case 52: return tr("Chat is switched off: turn IM on in the settings (Services).");
    case 14: return tr("Not signed in, or the chat session is not connected yet.");
    case 19: {
      const QString why = groupChatsRefusal();
      return why.isEmpty() ? tr("A group chat needs at least two people besides you.") : why;
    }
    default:
      return tr("%1 (%2)")
          .arg(QString::fromUtf8(Qor_StatusGetText(static_cast<T_Qor_Status>(status))))
          .arg(status);
  }
}

// As the core decides it: ad-hoc conferences exactly "YES" (the provider's
// setting) and a conference server set (its URI on the settings' Network page).
QString RcsCtrlChat::groupChatsRefusal() {
  if (Setting(e_Qor_Configuration_Chat_AdhocConference) != "YES")
    return tr("Group chats are switched off for this account by its provider's settings.");
  if (Setting(e_Qor_Configuration_MessagingUriListServiceUri).trimmed().isEmpty())
    return tr("Group chats need your provider's conference server: enter its URI in the "
              "settings (Network, Conference URI).");
  return QString();
}

QString RcsCtrlChat::failureReason(int code) {
  switch (code) {
    case 0: return tr("no answer came from the network.");
    case 404: return tr("the address is not known (404).");
    case 480: return tr("the peer is not reachable now (480).");
    default: return tr("the peer's side refused it (%1).").arg(code);
  }
}

void RcsCtrlChat::sessionConnected(quint32 hService) {
  RcsModelChat::instance()->addChatHandle(hService);
  sendWaitingLines(hService);
}

// The peer takes no chat session (no MSRP): the lines that waited for it,
// and the party's lines from now on, go as standalone messages, which ask
// for receipts as the session's lines did. A line that cannot go either
// is told lost with the reason.
void RcsCtrlChat::fallBackToMessages(quint32 hService) {
  const QString uri = RcsModelChat::instance()->chatUri(hService);
  if (uri.isEmpty() || m_groups.contains(hService)) return;
  setMessageOnly(uri, true);
  const QString party = ChatPartyOf(uri);
  m_refusals.insert(party, {false, m_unanswered.contains(party)});
  QStringList refused;
  QString reason;
  for (const Line& line : m_waitingLines.take(hService).lines) {
    const int status = sendAsMessage(uri, line);
    if (status == e_Qor_Status_Success) continue;
    refused << line.text;
    reason = refusalReason(status);
  }
  if (!refused.isEmpty()) emit linesNotSent(uri, refused, reason);
}

// A client whose answer to our OPTIONS names no chat takes no chat
// session: the party's lines go as standalone messages from now on,
// without an offer that could only be refused first. An answer that names
// chat lets them open sessions again, unless the party refused one after
// that answer was asked for: a remembered answer told again, or one whose
// query crossed the refusal, would only have the next line offered a
// session to be refused once more. With chat switched off a line says so,
// whatever the party takes.
void RcsCtrlChat::capabilitiesAnswered(CsiOptionsCapabilities answer) {
  const QString party = ChatPartyOf(answer.uri);
  m_unanswered.remove(party);
  const auto refusal = m_refusals.find(party);
  const Refusal before = refusal != m_refusals.end() ? refusal.value() : Refusal();
  if (refusal != m_refusals.end()) refusal.value().crossed = false;
  T_Qor_UInt8 chatOn = 0;
  if (!m_sessionMode || answer.iValue < 200 || answer.iValue >= 300 ||
      Ims_ChatIsEnabled(&chatOn) != e_Qor_Status_Success || chatOn == 0)
    return;
  if (answer.chat && refusal != m_refusals.end() &&
      (answer.ageSeconds > 0 || before.crossed || !before.askedSince))
    return;
  if (answer.chat) m_refusals.remove(party);
  setMessageOnly(answer.uri, !answer.chat);
}

void RcsCtrlChat::capabilitiesAsked(const QString& uri) {
  const QString party = ChatPartyOf(uri);
  m_unanswered.insert(party);
  const auto refusal = m_refusals.find(party);
  if (refusal != m_refusals.end()) refusal.value().askedSince = true;
}

// Told once per change, not at each refusal or answer that repeats it.
void RcsCtrlChat::setMessageOnly(const QString& uri, bool asMessages) {
  const QString party = ChatPartyOf(uri);
  if (m_messageOnly.contains(party) == asMessages) return;
  if (asMessages) {
    m_messageOnly.insert(party);
  } else {
    m_messageOnly.remove(party);
  }
  emit chatModeChanged(uri, asMessages);
}

bool RcsCtrlChat::goesAsMessages(const QString& uri) const {
  return m_messageOnly.contains(ChatPartyOf(uri));
}

void RcsCtrlChat::sessionTerminated(quint32 hService) {
  RcsModelChat* chats = RcsModelChat::instance();
  QStringList lost;
  for (const Line& line : m_waitingLines.take(hService).lines) lost << line.text;
  if (!lost.isEmpty()) emit waitingLinesLost(chats->chatUri(hService), lost);
  chats->forgetChatHandle(hService);
  m_groups.remove(hService);
  m_groupLines.remove(hService);
  m_composing.remove(hService);
}

// A focus took a one-to-one chat into its conference (for a group chat it
// only confirms what the chat is).
void RcsCtrlChat::becomeGroup(quint32 hService) {
  if (m_groups.contains(hService)) return;
  RcsModelChat* chats = RcsModelChat::instance();
  if (chats->chatUri(hService).isEmpty()) return;  // ended meanwhile
  const bool connected = chats->containsChatHandle(hService);
  chats->forgetChatHandle(hService);
  chats->setChatHandle(hService, groupChatKey(hService));
  if (connected) chats->addChatHandle(hService);
  m_groups.insert(hService);
  m_composing.remove(hService);
  emit chatBecameGroup(hService);
}

void RcsCtrlChat::finalReport(quint32 hService, QString messageId, QStringList delivered,
                              QStringList failed) {
  const QString line = m_groupLines[hService].take(messageId);
  emit chatFinalReport(hService, line, delivered, failed);
}

// The user typed: the peer hears active at once, unless it heard it since
// the last refresh. Only a connected one-to-one session carries it.
void RcsCtrlChat::userTyping(const QString& uri) {
  RcsModelChat* chats = RcsModelChat::instance();
  const quint32 session = m_sessionMode ? chats->chatHandle(uri) : 0;
  if (session == 0 || m_groups.contains(session) || !chats->containsChatHandle(session)) return;
  Composing& composing = m_composing[session];
  composing.typed = true;
  if (composing.told) return;
  composing.told = true;
  sendComposing(session, true);
}

// At each refresh the core asks for: active again while the user typed
// since the last one, idle once after typing stopped.
void RcsCtrlChat::refreshComposing(quint32 hService) {
  const auto found = m_composing.find(hService);
  if (found == m_composing.end() || !found->told) return;
  const bool typed = found->typed;
  found->typed = false;
  found->told = typed;
  sendComposing(hService, typed);
}

void RcsCtrlChat::sendComposing(quint32 hService, bool active) {
  const QByteArray document = ComposingDocument(active);
  Ims_ChatSendMessage(hService, document.constData(), static_cast<T_Qor_UInt32>(document.size()),
                      kComposingType, nullptr, 0);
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

void RcsCtrlChat::messageReceipt(QByteArray messageId, QString sender, int disposition,
                                 int status) {
  ChatReceipts::Sent line;
  if (m_receipts.messageReceipt(messageId, sender, disposition, status, &line))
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

void RcsCtrlChat::messageFailed(QByteArray messageId, int code) {
  ChatReceipts::Sent line;
  if (m_receipts.messageFailed(messageId, &line))
    emit lineNotDelivered(line.uri, line.key, failureReason(code));
}

void RcsCtrlChat::onMessageFailed(void* pUserData, const char* pszMessageId, T_Qor_Int32 iCode) {
  if (pszMessageId != nullptr)
    emit Controller(pUserData)->messageFailedArrived(QByteArray(pszMessageId), iCode);
}

void RcsCtrlChat::onReceiptReceived(void* pUserData, const char* pszMessageId,
                                    const char* pszRecipient, T_Qor_Int32 iDisposition,
                                    T_Qor_Int32 iStatus) {
  if (pszMessageId == nullptr) return;
  emit Controller(pUserData)->messageReceiptArrived(QByteArray(pszMessageId), Text(pszRecipient),
                                                    iDisposition, iStatus);
}

// States 0 idle, 1 connected, 2 suspended, 3 terminated; others are not
// told. A peer that takes no chat session hears of it before the end.
void RcsCtrlChat::onSessionStateChanged(void* pUserData, T_Qor_UInt32 hService, T_Qor_Int32 eState,
                                        T_Qor_Int32 iReason) {
  using StateSignal = void (RcsCtrlChat::*)(quint32, QString);
  static const StateSignal kSignals[] = {
      &RcsCtrlChat::chatSessionStateIdle, &RcsCtrlChat::chatSessionStateConnected,
      &RcsCtrlChat::chatSessionStateSuspended, &RcsCtrlChat::chatSessionStateTerminated};
  if (eState < 0 || eState > 3) return;
  if (eState == 3 && iReason == kReasonNoChat) emit Controller(pUserData)->chatRefused(hService);
  emit(Controller(pUserData)->*kSignals[eState])(hService, QString());
}

// Every offer is taken at once; its subject is the first line.
void RcsCtrlChat::onIncomingSession(T_Qor_UInt32 hService, const char* pszRemote, const char*,
                                    const char* pszOfferText, void* pUserData) {
  RcsCtrlChat* chat = Controller(pUserData);
  const QString offer = Text(pszOfferText);
  if (!offer.isEmpty())
    emit chat->chatSessionMessageReceivedWithSubject(hService, Text(pszRemote), offer, offer);
  if (Ims_ChatAcceptSession(hService) == e_Qor_Status_Success)
    emit chat->chatSessionAccepted(hService, Text(pszRemote));
}

// The page is the remote party's, whatever sender the message names. The
// message stays the core's: the display notification names it by the
// ticket the core gave, which names no other message, ever.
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

void RcsCtrlChat::onIncomingGroupSession(T_Qor_UInt32 hService,
                                         const T_Ims_UriList* pParticipants, const char*,
                                         const char* pszOfferText, void* pUserData) {
  emit Controller(pUserData)->groupChatOffered(hService, Uris(pParticipants), Text(pszOfferText));
}

void RcsCtrlChat::onOfferWithdrawn(T_Qor_UInt32 hService, const char*, void* pUserData) {
  emit Controller(pUserData)->chatOfferWithdrawn(hService);
}

void RcsCtrlChat::onConferenceFocus(T_Qor_UInt32 hService, void* pUserData) {
  emit Controller(pUserData)->focusAnnounced(hService);
}

void RcsCtrlChat::onParticipantsAdded(void* pUserData, T_Qor_UInt32 hService,
                                      const T_Ims_UriList* pParticipants) {
  emit Controller(pUserData)->chatParticipantsJoined(hService, Uris(pParticipants));
}

void RcsCtrlChat::onParticipantsRemoved(void* pUserData, T_Qor_UInt32 hService,
                                        const T_Ims_UriList* pParticipants) {
  emit Controller(pUserData)->chatParticipantsLeft(hService, Uris(pParticipants));
}

void RcsCtrlChat::onListNotice(void* pUserData, T_Qor_UInt32 hService, const char* pszMessageId,
                               const T_Ims_UriList* pDelivered, const T_Ims_UriList* pFailed) {
  emit Controller(pUserData)->listNoticed(hService, Text(pszMessageId), Uris(pDelivered),
                                          Uris(pFailed));
}

void RcsCtrlChat::onComposingState(T_Qor_UInt32 hService, T_Qor_UInt8 bIdle,
                                   const T_Ims_ComposingDetail*, void* pUserData) {
  emit Controller(pUserData)->chatComposing(hService, bIdle == 0);
}

void RcsCtrlChat::onComposingRefreshDue(void* pUserData, T_Qor_UInt32 hService) {
  emit Controller(pUserData)->composingRefreshDue(hService);
}
