// The program's one top-level window and its place in the notification
// area: the line state the core reports, sign-in and sign-out, the tray
// icon with its menu and balloons, themes, the account and settings
// dialogs, and exit. Saved settings and codecs take effect by signing out
// and in again, which asks first while a call is under way.
#ifndef OSTREL_MAINWINDOW_H
#define OSTREL_MAINWINDOW_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "csioptionscapabilities.h"
#include "qor_configuration.h"
#include "rcsctrlcontactinfo.h"

class LineSignInRow;
class WorkInProgress;
class QAction;
class QLabel;
class QMenu;
class QMovie;
class PersonalLivingHistoryTimeline;
class QRadioButton;
class QSettings;
class SoundCue;
class QSplashScreen;
class RCSCtrlDataProvider;
class RCSCtrlRegister;
class SingleChatView;
class ThemeManager;
namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  static QString userPartOfUri(const QString& address);
  // The bare URI of an address as a party gives it: the key of its page.
  static QString extractSipUri(const QString& address);
  // True when exit stopped waiting for the core's destroy: its threads still run.
  bool coreStillStopping() const { return m_coreStopping; }

 public slots:
  void initializeFramework();
  void stateChanged(int eState, int eReason, int eErrorCode);
  void changePresenceState(int index);
  void slotOnlineAction();
  void slotOfflineAction();
  void destroyIsCompleted(int error);
  void iconActivated(QSystemTrayIcon::ActivationReason reason);
  void showMessage();
  void messageClicked();
  void terminateApp();
  void openAccountWizard();
  void menuButtonClicked();
  // After the settings or the account were saved: signed out and in
  // again, so that the core takes them (no restart). During a call it
  // asks first, and may wait for the call to end.
  void signInAgain();
  // After the codecs were saved: the same while the line is up or on its
  // way; a line that is down takes them at its next sign-in.
  void codecsSaved();
  void settingsClicked();
  void accountWizardClicked();
  void on_commandLinkButton_UserInfo_clicked();
  void slotHestraAction();
  void slotClassicAction();
  void slotThemeChanged();
  void updateDisplayNameAndSip();
  void on_tabWidget_currentChanged(int index);
  void slotAboutClicked();
  void codecsClicked();

  // The contacts tab.
  void loadContacts();
  void on_contactListView_clicked(const QModelIndex& index);
  void on_contactListView_doubleClicked(const QModelIndex& index);
  void showContextMenuForContacts(const QPoint& point);
  void addContactClicked();
  void on_pushButton_addContact_clicked();
  void editContactClicked();
  void removeContactClicked();
  void showFavoritesClicked();
  void insertContact(RCSCtrlContactInfo contactInfo);
  void updateContact(RCSCtrlContactInfo contactInfo);
  void contactInserted(RCSCtrlContactInfo contactInfo);
  void contactUpdated(RCSCtrlContactInfo contactInfo);
  void contactDeleted(RCSCtrlContactInfo contactInfo);

  // Lines from a remote party, as the chat controller reports them: the
  // party's page (made for a sender not among the contacts) comes up and
  // shows the line; a tray message tells of it while the page is not the
  // active window.
  void incomingChatMessage(quint32 hService, QString from, QString message, QString subject);
  void incomingSessionWithSubject(quint32 hService, QString from, QString sessionHeaders,
                                  QString subject);
  // Typed lines that waited for a session that never took them.
  void chatLinesLost(QString uri, QStringList lines);
  // Typed lines that could go neither in a session nor as messages, and why.
  void chatLinesNotSent(QString uri, QStringList lines, QString reason);
  // The peer takes no chat session: its page says its lines go as messages.
  void chatModeChanged(QString uri, bool asMessages);
  // The peer of a one-to-one chat typing, shown on its page.
  void chatComposing(quint32 hService, bool active);
  // The deferred messages waiting at the network, said in the status bar
  // while any wait and in a tray message at each change.
  void messagesWaiting(int newMessages, int oldMessages, int urgentNew, int urgentOld);

  // Group chats (mainwindow_groupchats.cpp): an offer asks the user (who
  // invites, whom the offer names); accepted, or started from the chosen
  // contacts, it opens a page of its own that follows its conference.
  void groupChatOffered(quint32 hService, QStringList participants, QString subject);
  void newGroupChatClicked();
  void startGroupChat(QStringList uris, QString subject);
  void chatLineStateChanged(QString uri, quint64 key, int state);
  void chatLineNotDelivered(QString uri, quint64 key, QString reason);
  void chatLineAwaitsDisplay(QString uri, quint64 ticket);

  // Controller connections and capability polling, made on every sign-in
  // (mainwindowcontrollers.cpp).
  void updateCapabilities();
  void updateCapabilitiesForSingleContact(RCSCtrlContactInfo& contact);
  void updateSettingsValues();
  // Keeps a contact's last capability record and shows it on the contact
  // list and its page. A user part alone is completed with the home
  // domain; a full address stays as it is.
  void updateCapabilitiesCB(CsiOptionsCapabilities capabilities);
  void endUserConfirmationMessage(quint32 hService, QString subject, QString message);
  void slotChatSessionIncomingImdnDeliveryEvent();
  void slotVideoShareIncomingService(int hService, QString pcLocalPuid, QString pcRemotePuid,
                                     QString pchSIPSessionHdr, QString pchSDPSessionAttribute,
                                     QString pchSDPMediaAttr);

  // The dial pad and the window's call state (mainwindow_calls.cpp).
  void on_pushButton_dialpad0_clicked();
  void on_pushButton_dialpad1_clicked();
  void on_pushButton_dialpad2_clicked();
  void on_pushButton_dialpad3_clicked();
  void on_pushButton_dialpad4_clicked();
  void on_pushButton_dialpad5_clicked();
  void on_pushButton_dialpad6_clicked();
  void on_pushButton_dialpad7_clicked();
  void on_pushButton_dialpad8_clicked();
  void on_pushButton_dialpad9_clicked();
  void on_pushButton_dialpadAsterisk_clicked();
  void on_pushButton_dialpadHash_clicked();
  void on_pushButton_dialpadPlus_clicked();
  void on_pushButton_dialpadBackspace_clicked();
  void on_pushButton_dialpadCall_clicked();
  void on_pushButton_dialpadEnd_clicked();
  void on_addContactPushButton_clicked();
  void on_pushButton_endActiveVoip_clicked();
  void on_pushButton_showActiveVoip_clicked();
  void dialpadTextChanged(QString text);
  void slotVoIPCallReceived(quint32 hService, QString to, QString from);
  void slotVoIPCallPlaced(quint32 hService, QString remoteUri, bool outgoing);
  void slotVoIPCallCreated(QString sipUrl, quint32 hService);
  void slotVoIPCallConnected(QString sipUrl, quint32 hService);
  void slotVoIPCallHold(QString sipUrl, quint32 hService);
  void slotVoIPCallResume(QString sipUrl, quint32 hService);
  void slotVoIPCallEnded(QString URL, quint32 hService, quint32 terminationReason);
  void slotVoIPCallRejected(QString URL, quint32 hService);
  void slotVoIPCallRejectedBusy(QString URL, quint32 hService);
  void slotVoipCallRemoteNotReachable(QString URL, quint32 hService);
  void slotVoIPCallFailed(QString sipUrl, quint32 hService, QString reason);
  void slotVoIPCallCarriesSilence(quint32 hService);
  void changeCallButtonState(bool call);
  void showActiveVoipIndicator(bool show, RCSCtrlContactInfo contactInfo);
  void showActiveVoipIndicator(bool show);


 signals:
  // The event loop is about to end (tests and main listen).
  void exitStarted();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 public:
  void setVisible(bool visible) override;

 private:
  void createActions();
  void createTrayIcon();
  void applyTheme();
  void showArtwork();
  void centerWindow();
  void shareTabWidth();
  void showSigningMovie(const QString& text);
  void showStateIcon(int themeResource, const QString& text);
  void setOnlineActions(bool online);
  void offerSignOutWhileRetrying();
  void showOfflineLook(const QString& text);
  // The line's look for a state the core reported.
  void showLineState(int eState, int eReason, int eErrorCode);
  void lineWentOffline(int status);
  QString signInServer() const;
  void explainFailure(const QString& title, int status);
  void showLineProblem(const QString& title, const QString& text);
  void playOnlineSound();
  void finishExit();
  void finishStart();
  // What ends every call and transfer (a sign-out): run now
  // when none is under way, else after the question in words, now or once
  // the last one ended (the answer "After the call" or "After it ends",
  // or the box closed).
  struct WorkEnding {
    QString title;
    QString endsIt;    // what it does, after the sentence naming one under way
    QString endsThem;  // ... naming more
    QString now;       // the button that runs it at once
    void (MainWindow::*run)();
  };
  void whenNothingIsCut(const WorkEnding& ending);
  void askAboutTheWork(const WorkEnding& ending);
  void workEnded();
  void signOutAndIn();
  template <class Dialog>
  Dialog* openDialog();
  void openContactDialog(const RCSCtrlContactInfo& contact, bool adding);
  // The current row's contact, or a box titled title saying what is wrong.
  bool currentContact(const QString& title, const QString& failure, RCSCtrlContactInfo* pContact);
  void placePage(SingleChatView* page);
  QPoint pageSpot(const QSize& pageSize) const;
  // The page of an address's bare URI, made when missing: for a stored
  // contact, else for the bare URI, named by it when nameFromUri.
  SingleChatView* findOrCreateChatView(const QString& address, bool nameFromUri = false);
  void showIncomingLine(const QString& from, const QString& line);
  void setHistoryPeriod(int period);
  static QString emptyHistorySentence(int period);
  void refreshHistory();
  QList<QRadioButton*> periodButtons() const;
  // What the line's coming online and going offline start and stop
  // (mainwindowcontrollers.cpp).
  void lineOnline();
  void lineOffline();
  void connectControllers();
  // Sign-out: every contact's capabilities cleared.
  void resetCapabilities();
  // Asks what the party of a page or contact supports (an answer younger
  // than the expiry setting may be told again); false when the core
  // refused to ask at all.
  bool askCapabilities(const QString& uri);
  // Group chats (mainwindow_groupchats.cpp).
  void connectGroupChats();
  void answerGroupChat(quint32 hService, bool accept);
  SingleChatView* openGroupChat(quint32 hService, const QString& subject,
                                const QStringList& participants);
  void groupChatState(quint32 hService, bool connected);
  // Calls (mainwindow_calls.cpp).
  void setUpDialpad();
  void connectCallController();
  void dialpadKey(const QString& text, int dtmfCode);
  void insertDialpadText(const QString& text);
  QString dialTarget(const QString& typed, QString* pUri) const;
  void placeDialledCall();
  void callOnItsPage(const QString& uri);
  bool isActiveCall(quint32 hService) const;
  void followPlacedCall(quint32 hService);
  void callStarts();
  void callOver();
  // The line under the address: what is wrong with the typed text or why
  // the last call failed (a problem, in red), or a note on the call that
  // runs; empty for none.
  void showDialpadLine(const QString& text, bool problem);
  // A plain-text tray message naming the party of from while the window is hidden.
  void trayNotice(const QString& format, const QString& from);
  // Files and images (mainwindow_transfers.cpp); kind: TransferRequests::Kind.
  void connectTransferControllers();
  void reportTransfer(int kind, quint32 hService, const QString& what, int value = 0);
  void transferOffered(int kind, quint32 hService, const QString& path, qulonglong size,
                       const QString& type, const QString& from);

  Ui::MainWindow* ui;
  QSplashScreen* m_splash = nullptr;
  QMovie* m_signingMovie = nullptr;
  SoundCue* m_onlineSound = nullptr;
  bool m_dialpadNote = false;  // the dial pad's line holds a note on the call, not a problem
  ThemeManager* m_themeManager;
  RCSCtrlRegister* m_register;
  LineSignInRow* m_signInRow = nullptr;  // whom the line reaches, when it tries again
  RCSCtrlDataProvider* m_dataProvider;
  QSystemTrayIcon* m_trayIcon = nullptr;
  QMenu* m_trayIconMenu = nullptr;
  QAction* m_minimizeAction = nullptr;
  QAction* m_maximizeAction = nullptr;
  QAction* m_restoreAction = nullptr;
  QAction* m_quitAction = nullptr;
  QAction* m_signInAction = nullptr;
  QAction* m_signOutAction = nullptr;
  QAction* m_settingsAction = nullptr;
  QAction* m_aboutAction = nullptr;
  QList<RCSCtrlContactInfo> m_contacts;
  QMap<QString, QElapsedTimer> m_contactTimes;
  QMap<QString, SingleChatView*> m_chatViews;
  // The group chats' pages by chat handle, and the offers still asked.
  QMap<quint32, SingleChatView*> m_groupViews;
  struct GroupOffer {
    QString subject;
    QStringList participants;
  };
  QMap<quint32, GroupOffer> m_groupOffers;
  // The one-to-one chats whose peer was seen typing, and their party.
  QMap<quint32, QString> m_typingParties;
  QAction* m_groupChatAction = nullptr;
  QLabel* m_summaryLabel = nullptr;
  // Made when the history tab is first shown: the web view would
  // otherwise hold up the window's first appearance.
  PersonalLivingHistoryTimeline* m_historyTimeline = nullptr;
  bool m_callActive = false;
  quint32 m_activeCallHandle = 0;
  quint32 m_overCallHandle = 0;  // the call the pad let go of last
  bool m_activeCallOutgoing = false;
  RCSCtrlContactInfo m_activeCallContact;
  QList<QString> m_heldCalls;
  QTimer m_exitFallback;
  int m_lineState = 0;            // as the core last reported it
  bool m_signInWhenDown = false;  // signInAgain waits for the sign-out
  WorkInProgress* m_work = nullptr;
  // What waits for the last call or transfer to end (null when nothing
  // does), and the question that asks whether it should.
  void (MainWindow::*m_afterTheWork)() = nullptr;
  QPointer<QMessageBox> m_workQuestion;
  // The label of the last sign-in failure until the next attempt, and
  // the box that says why.
  QString m_lineProblem;
  QPointer<QMessageBox> m_lineProblemBox;
  // The words of the last line failure's box, kept through the line's own
  // tries that follow: the same failure again raises no box, as the row
  // under the header already counts down to the next try. The user's own
  // sign-in and the line Online let it be shown again.
  QString m_boxedFailure;
  // Capability polling: every contact's and page's party asked on
  // sign-in and at each period (the timer runs while one is set); the
  // last record kept per address.
  QMap<QString, CsiOptionsCapabilities> m_capabilities;
  QTimer m_capabilityTimer{this};
  int m_pollingPeriod = 0;
  int m_capabilityInfoExpiry = 0;
  bool m_videoShareConnected = false;
  bool m_transfersConnected = false;
  bool m_groupChatsConnected = false;
  bool m_terminating = false;
  bool m_coreStopping = false;
};

#endif
