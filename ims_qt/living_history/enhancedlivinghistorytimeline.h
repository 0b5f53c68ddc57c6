// The history timeline the user sees: a web view on the compiled-in
// history page, rebuilt from a HistoryQueryModel's rows and fed live
// entries by the conversation page. Only values cross into the page: each
// is a JSON literal in a page call; the page builds its entries from text.
// Calls wait until the page reports a finished load and reach it in
// batches, so that a long history keeps the window live.
#ifndef OSTREL_ENHANCEDLIVINGHISTORYTIMELINE_H
#define OSTREL_ENHANCEDLIVINGHISTORYTIMELINE_H

#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWebView>
#include <climits>
#include <memory>

#include "historyquerymodel.h"
#include "livinghistorywidget.h"
#include "pagefacades.h"
#include "qrconlyaccessmanager.h"
#include "webkitutils.h"

// A chat line shown as it comes or goes: its sender's name, the program's
// own markup of its text (chat_html: escaped, smileys as pictures), its
// state (ChatLineState and the receipts' states) and its row in the store.
struct LiveChatLine {
  QDateTime when;
  bool outgoing = false;
  QString sender;
  QString markup;
  int state = 0;
  qint64 lineId = 0;
  QString note;  // why a line of ours was not sent
};

class EnhancedLivingHistoryTimeline : public QWebView {
  Q_OBJECT
 public:
  explicit EnhancedLivingHistoryTimeline(QWidget* parent = nullptr);
  ~EnhancedLivingHistoryTimeline() override;

  void setHistoryModel(HistoryQueryModel* model, int period);
  // The sentence the page shows once a period's rows are in and it holds
  // no entry ("No history yet."); none when empty.
  void setEmptyNote(const QString& sentence) { m_emptyNote = sentence; }
  // Live entries alone from now on (a group chat's page): no stored rows,
  // the page's period links hidden.
  void showLiveOnly();
  // The names chat lines are headed by: the user's own ("Me" until told),
  // and the party's on a conversation's page (the history tab names each
  // row's contact).
  void setChatNames(const QString& own, const QString& party);
  void appendChatLine(const LiveChatLine& line);
  // A notice of the program's own about the conversation, drawn as no
  // party's line.
  void appendNotice(const QDateTime& when, const QString& text);
  // A receipt of a line of ours: its new state, wherever it is shown, with
  // why when it will not arrive.
  void showChatLineState(qint64 lineId, int state, const QString& note = QString());
  // A live entry; the caller keeps its widget. A call's entry that names
  // its stored row (the item's history id) stands for it: a period's rows
  // read once the call is over hold it too, and leave it out.
  void addServiceWidget(LivingHistoryWidget* widget);
  void appendServiceEntry(const LivingHistoryItem& item);
  void clearTimeline();
  // Markup the program made itself; the page keeps only text and plain
  // elements of it.
  void appendMessage(const QString& html);
  // One stored entry.
  virtual void addHistoryWidget(LivingHistoryWidget* widget);

  // What the page may reach, for the program to connect and tests to read.
  PageCallFacade& callFacade() { return m_calls; }
  PageSoundFacade& ringingSound() { return m_ringing; }
  PageSoundFacade& busySound() { return m_busy; }
  PageFileTransferFacade& fileTransferFacade() { return m_fileTransfers; }
  PageImageShareFacade& imageShareFacade() { return m_imageShares; }
  WebKitUtils& utils() { return m_utils; }
  const QrcOnlyAccessManager& network() const { return *m_network; }
  // A period's rows are still to come (a new model, or a period picked on
  // the page): its rebuild would wipe a live entry shown now, so live
  // entries wait and follow its rows. rowsRead() says when they are in.
  bool awaitingRows() const { return m_model && m_nextRow == INT_MAX; }
  // True once the page has loaded and every waiting call reached it.
  bool isSettled() const {
    return m_loaded && !awaitingRows() && !rowsLeft() && m_rowScripts.isEmpty() &&
           m_liveScripts.isEmpty();
  }

 signals:
  // Every waiting call has reached the page.
  void settled();
  // A period's rows are in and queued before any live entry that follows.
  void rowsRead();

 public slots:
  void registerObjectsToWebkit();
  void slotQueryChanged();
  void slotHistoryPeriodChanged(int period);
  void slotLinkClicked(const QUrl& url);
  void slotLoadFinished(bool ok);

 protected:
  void contextMenuEvent(QContextMenuEvent*) override {}
  // The facts of one stored entry as the page functions take them; the
  // file of a transfer or share is recorded for "utils".
  struct StoredEntry {
    int type;
    qint64 id;
    QDateTime when;
    int outgoing;
    QString text;   // message or path
    qint64 amount;  // size in bytes or duration in milliseconds, a chat line's row
    int state;
    QString suffix;  // the theme's name
  };
  StoredEntry storedEntry(LivingHistoryWidget* widget);
  // The page call that shows one stored entry; empty for none.
  virtual QString historyScript(LivingHistoryWidget* widget);
  // The page call of a stored chat line headed by its sender's name.
  // photo: whether the line's contact has a photo of its own, for a page
  // of many contacts' rows; left out (-1) on one party's page.
  static QString chatLineScript(const StoredEntry& e, const QString& sender, int photo = -1);
  QString ownName() const { return m_ownName; }

 private:
  void loadTemplate();
  void queue(QStringList* scripts, const QString& script);
  void queueLive(const QString& script, qint64 callRow = 0);
  void drainBatch();
  bool rowsLeft() const { return m_model && m_nextRow < m_model->rowCount(); }
  // The next page call; none for a stored row unless rowsWanted.
  QString nextScript(bool rowsWanted);
  // How many entries wait in the page for their slice.
  int pageBacklog();
  QString liveEntryScript(LivingHistoryWidget* widget);
  LivingHistoryWidget* widgetForRow(int row);

  std::shared_ptr<HistoryQueryModel> m_model;
  // Rows become page calls as they are drained, so that a long history
  // costs the event loop one batch at a time.
  int m_nextRow = 0;
  QStringList m_rowScripts;
  // A live entry's page call, with the stored row of the call it shows (0
  // for none).
  struct LiveScript {
    QString script;
    qint64 callRow;
  };
  QList<LiveScript> m_liveScripts;
  // The stored rows of the calls whose live entries the page shows or is
  // yet to show; a rebuild wipes those it shows.
  QSet<qint64> m_liveCallRows;
  bool m_loaded = false;
  QTimer m_drain;
  WebKitUtils m_utils;
  PageCallFacade m_calls;
  PageSoundFacade m_ringing;
  PageSoundFacade m_busy;
  PageFileTransferFacade m_fileTransfers;
  PageImageShareFacade m_imageShares;
  PageThemeFacade m_theme;
  QrcOnlyAccessManager* m_network;
  QString m_ownName;
  QString m_partyName;
  QString m_emptyNote;
  // A period's rows came and the page is yet to say whether it is empty.
  bool m_emptyNoteDue = false;
};

#endif
