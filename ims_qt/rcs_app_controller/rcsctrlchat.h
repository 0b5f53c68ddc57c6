// The chat controller: it chooses once, from the messaging mode setting,
// between session-mode chat (MSRP sessions; "SESSION") and page-mode
// messages (anything else), registers for the core's chat events, and
// turns each into a signal emitted on the core thread that reports it;
// receivers in the GUI thread get them queued. The windows call its
// slots on the GUI thread, where it also keeps the chat handle registry
// and the lines' receipts (chatreceipts.h). Texts cross as UTF-8 both ways.
//
// Group chats: one a conference focus offers waits for the user's answer
// (acceptGroupChat, or endChatSession to decline); one the user starts
// goes to the conference factory with everyone invited. A group chat is
// known to the registry under groupChatKey(its handle), and what its
// conference tells (who joined and left, each line's final report) is
// signalled by handle. While the user types in a one-to-one session our
// is-composing state (RFC 3994) goes out: active at once, again at each
// refresh the core asks for, idle at the first refresh after typing
// stopped; the peer's state is signalled as chatComposing.
#ifndef OSTREL_RCSCTRLCHAT_H
#define OSTREL_RCSCTRLCHAT_H

#include <QHash>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

#include "chatreceipts.h"
#include "csioptionscapabilities.h"
#include "ims_chat.h"
#include "qor_types.h"

class RcsCtrlChat : public QObject {
  Q_OBJECT
 public:
  static RcsCtrlChat* instance();
  // Whether the party's lines go as standalone messages, as far as known.
  bool goesAsMessages(const QString& uri) const;

  bool isSessionMode() const { return m_sessionMode; }
  // Registers with the chat and page-mode services unless that is done;
  // the windows call it on every sign-in, since a registration made before
  // the framework was up failed.
  void registerCallbacks();
  // A line typed for a party, known to the page by key: 10 when the core
  // took it, else the status with the reason in words. Session mode sends
  // it in the party's session or starts one with it as the subject (a
  // subject asks for no receipt), or as a message to a party that takes
  // no session (it refused one, or its capabilities named no chat); page
  // mode sends it as a message. A line
  // for a session still being set up, or not yet ready to send, waits for
  // it; lines no session took are reported lost. Its receipts come as
  // lineStateChanged.
  int sendLine(const QString& uri, const QString& line, quint64 key, QString* pReason);
  // Whether the lines sent from now on ask for delivery and display
  // notifications (chats whose peer reads CPIM, and page-mode messages).
  void askForReceipts(bool ask);
  // A received line that asked to hear when it was read is on the screen
  // (its ticket from lineAwaitsDisplay): the peer is told, once.
  void lineShown(quint64 ticket);
  // The user typed on the page of uri (a party or a group chat's key).
  void userTyping(const QString& uri);
  // The registry's key of a group chat, and whether a text is one.
  static QString groupChatKey(quint32 hService);
  static bool isGroupChatKey(const QString& key);
  bool isGroupChat(quint32 hService) const { return m_groups.contains(hService); }
  // What a user is told of a refused line.
  static QString refusalReason(int status);
  // Why this account can start no group chat; empty when it can.
  static QString groupChatsRefusal();
  // What a user is told of a line that went as a message and was refused
  // on its way: the final answer's code (0: none came).
  static QString failureReason(int code);

 signals:
  void chatSessionStateConnected(quint32 hService, QString sipUrl);
  void chatSessionStateTerminated(quint32 hService, QString sipUrl);
  void chatSessionStateIdle(quint32 hService, QString sipUrl);
  void chatSessionStateSuspended(quint32 hService, QString sipUrl);
  void chatSessionMessageReceived(quint32 hService, QString from, QString message, QString subject);
  void chatSessionMessageReceivedWithSubject(quint32 hService, QString from, QString message,
                                             QString subject);
  void endUserConfirmationReceived(quint32 hService, QString subject, QString message);
  void chatSessionIncomingImdnProcessingEvent();
  void chatSessionIncomingImdnDeliveryEvent();
  void chatSessionIncomingImdnDisplayEvent();
  // An offer the controller accepted, with its remote party; the registry
  // maps it on the GUI thread.
  void chatSessionAccepted(quint32 hService, QString remote);
  // Lines that waited for a session that ended before it connected: they
  // never went out. On the GUI thread.
  void waitingLinesLost(QString uri, QStringList lines);
  // Whether the party's lines go as standalone messages (it takes no chat
  // session) or in sessions changed. On the GUI thread.
  void chatModeChanged(QString uri, bool asMessages);
  // Lines of the party's page that could not go at all, and why. On the GUI thread.
  void linesNotSent(QString uri, QStringList lines, QString reason);
  // A conference focus invites us: the participants the offer names (the
  // inviter first) and the offer's subject. The offer waits for an answer.
  void groupChatOffered(quint32 hService, QStringList participants, QString subject);
  // The party withdrew an offer before it was answered.
  void chatOfferWithdrawn(quint32 hService);
  // A one-to-one chat the peer took into a conference: a group chat from
  // now on, under its group key. On the GUI thread.
  void chatBecameGroup(quint32 hService);
  // Who joined or left a group chat, as its conference tells.
  void chatParticipantsJoined(quint32 hService, QStringList participants);
  void chatParticipantsLeft(quint32 hService, QStringList participants);
  // A group line's final delivery report: the line as sent, who had it and
  // who did not. On the GUI thread.
  void chatFinalReport(quint32 hService, QString line, QStringList delivered, QStringList failed);
  // The peer of a one-to-one chat started or stopped typing.
  void chatComposing(quint32 hService, bool active);
  // From core threads to the controller's own slots on the GUI thread.
  void focusAnnounced(quint32 hService);
  void listNoticed(quint32 hService, QString messageId, QStringList delivered,
                   QStringList failed);
  void composingRefreshDue(quint32 hService);
  // A line of the party's page (its key) reached a new state (ChatLineState)
  // by a receipt. On the GUI thread.
  void lineStateChanged(QString uri, quint64 key, int state);
  // A line of ours that went as a message will not arrive, and why. On the GUI thread.
  void lineNotDelivered(QString uri, quint64 key, QString reason);
  // A line the party's page shows asked to hear when it was read: the
  // page hands the ticket back (lineShown) once it is on the screen. On
  // the GUI thread, after the line's own signal.
  void lineAwaitsDisplay(QString uri, quint64 ticket);
  // From the core threads, for the GUI thread's slots below.
  void receiptArrived(quint32 hService, QByteArray messageId, int disposition, int status);
  void messageReceiptArrived(QByteArray messageId, QString sender, int disposition, int status);
  void displayAsked(quint32 hService, QString party, QByteArray imdnId, quint64 hMessage);
  void chatRefused(quint32 hService);
  void messageFailedArrived(QByteArray messageId, int code);

 public slots:
  // Opens a conversation with to and sends messageSubject with it, when
  // not empty (the invitation's subject, or the page-mode message); writes
  // the handle.
  int initiateChatSesssion(QString to, QString messageSubject, quint32& hService);
  int sendChatMessage(quint32 hService, QString message);
  void endChatSession(quint32 hService);
  // Accepts an offered group chat; 10 when the core took the answer.
  int acceptGroupChat(quint32 hService);
  // Starts a group chat with everyone in to, under the subject; writes the
  // handle (0 when refused).
  int initiateGroupChat(QStringList to, QString subject, quint32& hService);

 private slots:
  void sessionConnected(quint32 hService);
  void sessionTerminated(quint32 hService);
  void sessionAccepted(quint32 hService, QString remote);
  void sendWaitingLines(quint32 hService);
  void becomeGroup(quint32 hService);
  void finalReport(quint32 hService, QString messageId, QStringList delivered,
                   QStringList failed);
  void refreshComposing(quint32 hService);
  void sessionReceipt(quint32 hService, QByteArray messageId, int disposition, int status);
  void messageReceipt(QByteArray messageId, QString sender, int disposition, int status);
  void messageFailed(QByteArray messageId, int code);
  void oweDisplay(quint32 hService, QString party, QByteArray imdnId, quint64 hMessage);
  void fallBackToMessages(quint32 hService);
  void setMessageOnly(const QString& uri, bool asMessages);
  void capabilitiesAnswered(CsiOptionsCapabilities answer);
  void capabilitiesAsked(const QString& uri);

 private:
  // A typed line and its page's key.
  struct Line {
    QString text;
    quint64 key = 0;
  };

  RcsCtrlChat();
  QByteArray localIdentity() const;
  int sendInSession(quint32 hService, const QString& uri, const Line& line);
  int sendAsMessage(const QString& uri, const Line& line);
  void sendComposing(quint32 hService, bool active);

  static void onMessageReceived(void* pUserData, T_Qor_UInt32 hService, const char* pszSender,
                                const char* pText, T_Qor_UInt32 uiLength,
                                const char* pszContentType, const char* pszImdnId,
                                T_Qor_UInt32 uiAsk);
  static void onMessageReceipt(void* pUserData, T_Qor_UInt32 hService, const char* pszMessageId,
                               T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus);
  static void onMessageFailed(void* pUserData, const char* pszMessageId, T_Qor_Int32 iCode);
  static void onReceiptReceived(void* pUserData, const char* pszMessageId,
                                const char* pszRecipient, T_Qor_Int32 iDisposition,
                                T_Qor_Int32 iStatus);
  static void onSessionStateChanged(void* pUserData, T_Qor_UInt32 hService, T_Qor_Int32 eState,
                                    T_Qor_Int32 iReason);
  static void onIncomingSession(T_Qor_UInt32 hService, const char* pszRemote,
                                const char* pszServiceText, const char* pszOfferText,
                                void* pUserData);
  static void onPageMessageReceived(void* pUserData, const char* pszSender, const char* pszRemote,
                                    const char* pszText, void* hMessage);
  static void onEndUserConfirmation(void* pUserData, const char* pszSubject, const char* pszText);
  static void onMessagingRegistered(void* pUserData, T_Qor_Status eStatus, T_Qor_UInt16 usId);
  static void onIncomingGroupSession(T_Qor_UInt32 hService, const T_Ims_UriList* pParticipants,
                                     const char* pszServiceText, const char* pszOfferText,
                                     void* pUserData);
  static void onOfferWithdrawn(T_Qor_UInt32 hService, const char* pszRemote, void* pUserData);
  static void onConferenceFocus(T_Qor_UInt32 hService, void* pUserData);
  static void onParticipantsAdded(void* pUserData, T_Qor_UInt32 hService,
                                  const T_Ims_UriList* pParticipants);
  static void onParticipantsRemoved(void* pUserData, T_Qor_UInt32 hService,
                                    const T_Ims_UriList* pParticipants);
  static void onListNotice(void* pUserData, T_Qor_UInt32 hService, const char* pszMessageId,
                           const T_Ims_UriList* pDelivered, const T_Ims_UriList* pFailed);
  static void onComposingState(T_Qor_UInt32 hService, T_Qor_UInt8 bIdle,
                               const T_Ims_ComposingDetail* pDetail, void* pUserData);
  static void onComposingRefreshDue(void* pUserData, T_Qor_UInt32 hService);

  bool m_sessionMode = false;
  // Lines waiting for their session to take them, by handle (GUI thread),
  // with how often the connected session refused the first.
  struct Waiting {
    QList<Line> lines;
    int tries = 0;
  };
  QMap<quint32, Waiting> m_waitingLines;
  // The group chats (GUI thread), and their lines by message id until
  // their final report.
  QSet<quint32> m_groups;
  // Bare URIs of parties that take no chat session: they refused one, or
  // their client's capabilities named no chat.
  QSet<QString> m_messageOnly;
  // Of those, the ones that refused a session. Only a fresh answer to a
  // query asked since can undo the refusal: the core sends no second
  // OPTIONS while one is unanswered, so the first answer after a refusal
  // that a query crossed is that query's, however often it was asked since.
  struct Refusal {
    bool askedSince = false;
    bool crossed = false;  // a query was unanswered at the refusal, and still is
  };
  QHash<QString, Refusal> m_refusals;
  // Parties asked about with no answer told since.
  QSet<QString> m_unanswered;
  QHash<quint32, QHash<QString, QString>> m_groupLines;
  // Our is-composing state per one-to-one session (GUI thread).
  struct Composing {
    bool typed = false;  // since the last refresh
    bool told = false;   // the peer was told active
  };
  QHash<quint32, Composing> m_composing;
  ChatReceipts m_receipts;
  T_Qor_UInt16 m_registrationId = 0;
  std::atomic<bool> m_messagingRegistered{false};
};

#endif
