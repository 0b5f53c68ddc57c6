// The conversation page of one remote user: a top-level window with the
// contact's picture, name and favourite mark, the history timeline of
// everything exchanged with that user, the chat input and the call and
// share buttons. Lines are shown with their smileys, their sender's name
// and time, and stored; a line the sender refuses is shown as failed and
// stays in the input; the receipts of a line sent show on it as they come,
// and a received line that asked is told read once the page is on screen.
#ifndef OSTREL_SINGLECHATVIEW_H
#define OSTREL_SINGLECHATVIEW_H

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "historyitems.h"
#include "rcsctrlcontactinfo.h"

class EnhancedLivingHistoryTimeline;
class IncomingImageShareDialog;
class QFileInfo;
class RCSCtrlDataProvider;
namespace Ui {
class SingleChatView;
}

// What takes a typed line to the network for a page: 10 when the line
// went out, else the status with the reason in words; the line's receipts
// come back by its key (lineStateChanged). It is also told when a line
// that asked to hear so was shown (lineShown, the line's ticket). The chat
// controller stands behind it once the service API carries chat.
class ChatLineSender {
 public:
  virtual ~ChatLineSender() = default;
  virtual int sendLine(const QString& remoteUri, const QString& line, quint64 key,
                       QString* pReason) = 0;
  virtual void lineShown(quint64 ticket) = 0;
  // The user typed a character on the page of remoteUri.
  virtual void userTyping(const QString& /*remoteUri*/) {}
  // The user left the group chat of that page (closed it).
  virtual void leave(const QString& /*remoteUri*/) {}
  // Whether the party's lines go as standalone messages, as far as known.
  virtual bool goesAsMessages(const QString& /*remoteUri*/) const { return false; }
};

// What offers, answers and cancels a page's files and images; the file
// transfer and image share controllers stand behind it.
class TransferRequests {
 public:
  enum Kind { File, Image };
  virtual ~TransferRequests() = default;
  // The new offer's handle, 0 when none went out.
  virtual quint32 offer(Kind kind, const QString& remoteUri, const QFileInfo& file) = 0;
  virtual void answer(Kind kind, quint32 hService, bool accept) = 0;
  virtual void cancel(Kind kind, quint32 hService) = 0;
  // True once an offer to us was withdrawn, failed or ended.
  virtual bool hasEnded(Kind kind, quint32 hService) const = 0;
};

class SingleChatView : public QWidget {
  Q_OBJECT
 public:
  explicit SingleChatView(const RCSCtrlContactInfo& contact, QWidget* parent = nullptr);
  ~SingleChatView() override;

  QSize sizeHint() const override { return QSize(300, 400); }
  RCSCtrlContactInfo contact() const { return m_contact; }
  void setContactStored(bool stored) { m_contactStored = stored; }
  bool isContactStored() const { return m_contactStored; }
  // The sender of every page's lines; none leaves each line failed.
  static void setLineSender(ChatLineSender* sender);
  // What every page's transfers go through; none sends and answers nothing.
  static void setTransferRequests(TransferRequests* requests);
  // Shows the page's contact again; with takeOver the given one becomes it.
  // Chat, files and images follow the contact's capabilities once known.
  void updateContactView(const RCSCtrlContactInfo& contact, bool takeOver);

  // Group chats (singlechatview_group.cpp). The page of a group chat is
  // made one right after construction: its contact is the chat (the
  // registry's key and its title), its participants are listed (ourselves
  // left out), its lines are shown but not stored, it offers no calls,
  // files or history periods, and closing it leaves the chat.
  void makeGroupChat(const QString& title, const QStringList& participants);
  bool isGroupChat() const { return m_groupChat; }
  void participantsJoined(const QStringList& participants);
  void participantsLeft(const QStringList& participants);
  // A line's final delivery report: the line, who had it, who did not.
  void lineReported(const QString& line, const QStringList& delivered,
                    const QStringList& failed);
  // The group chat connected, or ended (the input closed): said on the page.
  void groupChatConnected();
  void chatEnded();
  // The peer's typing, shown under the timeline while it lasts.
  void showPeerTyping(bool active);

 public slots:
  // One line, shown and stored; outgoing true for a line sent from here.
  void addMessage(bool outgoing, const QString& message);
  // A line sent from here that its session ended without taking: stored
  // as failed and shown with the reason.
  void lineLost(const QString& message, const QString& reason);
  // Whether the party takes no chat session: the page then says, in a
  // quiet note of its own (not a line on the timeline), that the lines go
  // to it as standalone messages; else the note goes.
  void showChatMode(bool asMessages);
  // A receipt of a line sent from here (its key): its new state, shown on
  // the line and stored.
  void lineStateChanged(quint64 key, int state);
  // A line sent from here (its key) will not arrive: shown so, with the reason, and stored so.
  void lineNotDelivered(quint64 key, const QString& reason);
  // A line shown here asked to hear when it was read: told (its ticket)
  // once the page is on the screen, at once when it is.
  void awaitDisplay(quint64 ticket);

  // Calls (singlechatview_calls.cpp). startCall places one to the
  // contact at once; one that cannot be placed, the page says why.
  void startCall();
  void on_voiceCallButton_clicked();
  void showIncomingCallDialog(quint32 hService, RCSCtrlContactInfo remoteUserInfo);
  void slotRejectCall(quint32 hService);
  void slotAcceptCall(quint32 hService);
  void slotOnCallCreated(QString sipUrl, quint32 hService);
  void slotOnCallConnected(QString sipUrl, quint32 hService);
  void slotOnCallEnded(QString sipUrl, quint32 hService, quint32 terminationReason);
  void slotOnCallRejected(QString sipUrl, quint32 hService);
  void slotOnCallRejectedBusy(QString sipUrl, quint32 hService);
  void slotVoipCallRemoteNotReachable(QString sipUrl, quint32 hService);
  void slotOnCallFailed(QString sipUrl, quint32 hService, QString reason);

  // Files and images (singlechatview_transfers.cpp).
  void on_imageShareButton_clicked();
  void slotImageChosen(QString imagePath);
  void on_fileShareButton_clicked();
  void showIncomingImageShareCaptureDialog(quint32 hService, QString fileName, qulonglong fileSize,
                                           const RCSCtrlContactInfo& remoteUserInfo);
  void showFileTransferDialog(quint32 hService, QString filePath, qulonglong fileSize,
                              QString fileType);
  void slotImageShareRequestAccepted(quint32 hService);
  void slotImageShareRequestRejected(quint32 hService);
  void slotFileTransferRequestAccepted(quint32 hService);
  void slotFileTransferRequestRejected(quint32 hService);
  // What the controllers report of a transfer (kind: TransferRequests::Kind;
  // what: the words of the timeline's transfer facade) reaches its entry,
  // and an end closes the question still open for it.
  void transferChanged(int kind, quint32 hService, QString what, int value);

 private slots:
  void sendMessage(const QString& message);
  void on_chatButton_clicked();
  void on_editSaveButton_clicked();
  void insertContact(RCSCtrlContactInfo contactInfo);
  void updateContact(RCSCtrlContactInfo contactInfo);
  void contactInserted(RCSCtrlContactInfo contactInfo);
  void contactUpdated(RCSCtrlContactInfo contactInfo);
  void contactDeleted(RCSCtrlContactInfo contactInfo);
  void slotThemeChanged();
  void historyRowsRead();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Closing the page during a connected call with its contact asks first;
  // Yes ends the call, anything else keeps page and call.
  void closeEvent(QCloseEvent* event) override;

 private:
  // A line that came or went while the stored rows were being read; a
  // failed one carries the reason it is shown with.
  struct WaitingLine {
    bool outgoing;
    QString message;
    ChatLineState state;
    QString reason;
    quint64 key;  // a sent line's, for its receipts; 0 for none
  };

  void changeLineState(quint64 key, int state, const QString& reason);
  void connectToController();
  void showHistory(int period);
  void makeCallSounds();
  void connectToCallController();
  void callButtonOff(quint32 hService);
  void addCallEntry(quint32 hService, int direction);
  void followCall(quint32 hService);
  // The line under the timeline (see singlechatview_calls.cpp); hidden when empty.
  void showCallProblem(const QString& text);
  void callOver(const QString& sipUrl, quint32 hService, const QString& what, int value = 0);
  void setHistoryPeriodEnabled(bool enabled);
  void connectTransfers();
  void sendChosen(TransferRequests::Kind kind, const QString& path);
  void askAboutOffer(TransferRequests::Kind kind, IncomingImageShareDialog* dialog);
  void answerOffer(TransferRequests::Kind kind, quint32 hService, bool accept);
  void addTransferEntry(TransferRequests::Kind kind, quint32 hService, const QString& path,
                        quint64 size, bool outgoing);
  void startChatHistoryEntry(bool outgoing);
  // The new line's row id, 0 when the store refused it.
  int storeLine(bool outgoing, const QString& message, ChatLineState state);
  void showLine(const WaitingLine& line, int rowId);
  // Who heads a line: the user, or the page's contact.
  QString senderName(bool outgoing) const;
  void tellShownLines();
  // A line stored and shown in its state, or kept until the stored rows are read.
  void keepLine(const WaitingLine& line);
  void stored(bool written, const RCSCtrlContactInfo& contact, const QString& title,
              const QString& failure);
  void applyThemeIcons();
  void setButtonToolTips();
  // A line of the program's own on the timeline (not stored): plain text.
  void showNotice(const QString& text);
  void leaveGroupChat();
  void showParticipants();

  Ui::SingleChatView* ui;
  bool m_contactStored = true;
  RCSCtrlContactInfo m_contact;
  RCSCtrlDataProvider* m_dataProvider = nullptr;
  CommunicationHistoryItem m_chatEntry;
  EnhancedLivingHistoryTimeline* m_timeline = nullptr;
  QList<WaitingLine> m_waitingLines;
  QHash<quint64, int> m_lineRows;  // a sent line's row, by its key
  QList<quint64> m_owedDisplays;   // tickets of lines to tell read once on screen
  quint32 m_entryCall = 0;          // the page's last call, whose entry the page follows
  bool m_entryRefused = false;      // it was refused with a status, which its entry says
  quint32 m_buttonCall = 0;         // the call that keeps Call off
  quint32 m_hCall = 0;  // the connected call with this contact
  QHash<quint32, QPointer<IncomingImageShareDialog>> m_openOffers[2];  // by kind
  bool m_groupChat = false;
  bool m_chatOver = false;
  bool m_chatConnected = false;
  QStringList m_participants;
};

#endif
