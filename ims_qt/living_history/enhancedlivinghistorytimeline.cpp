#include "enhancedlivinghistorytimeline.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlRecord>
#include <QWebFrame>
#include <QWebSettings>
#include <climits>

#include "historyitems.h"
#include "livinghistorywidgetsfactory.h"
#include "page_arguments.h"
#include "pagetext.h"
#include "thememanager.h"

namespace {

// One pass of the event loop evaluates calls for at most this long.
const int kBatchMilliseconds = 15;
const int kCallsPerEvaluation = 50;
// Rows reach the page only as fast as it lays them out: handed over at
// once, a long history's entries waited in the page's script heap, each
// a function with its values, and every collection of that heap went
// over all of them. With this many entries waiting, rows wait too, and
// the page is asked again after kBacklogCheckMilliseconds. One turn hands
// over at most that many too, so a fast machine's 15 ms never piles more
// than twice it on the page.
const int kPageBacklog = 800;
const int kBacklogCheckMilliseconds = 10;

struct Kind {
  int type;
  const char* word;
  const char* label;
};
const Kind kKinds[] = {{HistoryChat, "chat", ""},
                       {HistoryFileTransfer, "file_transfer", "File Transfer"},
                       {HistoryImageShare, "image_share", "Image Share"},
                       {3, "video_share", "Video Share"},
                       {4, "video_call", "Video Call"},
                       {HistoryVoiceCall, "voip", "Call"}};

const Kind* KindOf(int type) {
  for (const Kind& kind : kKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// The current theme's name, the suffix of the page's theme classes.
QString ThemeSuffix() { return ThemeManager::instance()->resource(ThemeName).toString(); }

// The chat row's own column of a name its event has too ("_id",
// "Direction"): the history query joins the event with its details, and
// the name finds the event's, the first; the chat row's is the last.
int ChatRowColumn(const QSqlRecord& columns, const char* name) {
  int found = -1;
  for (int i = 0; i < columns.count(); ++i) {
    if (columns.fieldName(i) == QLatin1String(name)) found = i;
  }
  return found;
}

}  // namespace

EnhancedLivingHistoryTimeline::EnhancedLivingHistoryTimeline(QWidget* parent)
    : QWebView(parent), m_network(new QrcOnlyAccessManager(page())), m_ownName(tr("Me")) {
  setAcceptDrops(false);
  page()->setNetworkAccessManager(m_network);
  QWebSettings* web = settings();
  web->setAttribute(QWebSettings::JavascriptEnabled, true);
  // Plug-ins are the factory's two Qt widgets, for an object the page
  // embeds of their class; the page makes no object of outside text (a
  // peer's text is text, the program's markup is cleaned), so no plug-in
  // of the machine's is ever started.
  web->setAttribute(QWebSettings::PluginsEnabled, true);
  page()->setPluginFactory(new LivingHistoryWidgetsFactory(this));
  web->setAttribute(QWebSettings::JavaEnabled, false);
  web->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
  web->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
  web->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
  // The page's "sans-serif" is the window's own font, the desktop's sans:
  // one family for the window and its timeline.
  web->setFontFamily(QWebSettings::SansSerifFont, font().family());
  web->setFontFamily(QWebSettings::StandardFont, font().family());
  page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAsNeeded);
  page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
  connect(this, &QWebView::loadFinished, this, &EnhancedLivingHistoryTimeline::slotLoadFinished);
  connect(this, &QWebView::linkClicked, this, &EnhancedLivingHistoryTimeline::slotLinkClicked);
  connect(page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
          &EnhancedLivingHistoryTimeline::registerObjectsToWebkit);
  // The page grows without a scroll when an entry at its end is laid out
  // anew; after the layout, not inside it.
  connect(
      page()->mainFrame(), &QWebFrame::contentsSizeChanged, this,
      [this] {
        page()->mainFrame()->evaluateJavaScript(
            QStringLiteral("if (typeof keepEndInSight === 'function') keepEndInSight();"));
      },
      Qt::QueuedConnection);
  m_drain.setInterval(0);
  connect(&m_drain, &QTimer::timeout, this, &EnhancedLivingHistoryTimeline::drainBatch);
  loadTemplate();
}

EnhancedLivingHistoryTimeline::~EnhancedLivingHistoryTimeline() {
  // The page's script holds the facades and "utils", members that go
  // before the base class would delete the page.
  delete page();
}

void EnhancedLivingHistoryTimeline::loadTemplate() {
  // Resources of a static library are registered by hand.
  Q_INIT_RESOURCE(webkit);
  Q_INIT_RESOURCE(jquery);
  QFile file(":/webkit/template.html");
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString text = QString::fromUtf8(file.readAll());
  if (text.isEmpty()) return;
  m_loaded = false;
  m_drain.stop();
  setHtml(text, QUrl("qrc:/webkit/"));
}

void EnhancedLivingHistoryTimeline::registerObjectsToWebkit() {
  QWebFrame* frame = page()->mainFrame();
  frame->addToJavaScriptWindowObject("rcsVoipCtrl", &m_calls);
  frame->addToJavaScriptWindowObject("rcsImageShareCtrl", &m_imageShares);
  frame->addToJavaScriptWindowObject("rcsFileTransferCtrl", &m_fileTransfers);
  frame->addToJavaScriptWindowObject("utils", &m_utils);
  frame->addToJavaScriptWindowObject("soundRinging", &m_ringing);
  frame->addToJavaScriptWindowObject("soundBusy", &m_busy);
  frame->addToJavaScriptWindowObject("themeManager", &m_theme);
}

void EnhancedLivingHistoryTimeline::slotLoadFinished(bool ok) {
  if (!ok) return;
  m_loaded = true;
  m_drain.start();
  // The page listens from its load on; what was reported before reaches it
  // now and waits there for its entry.
  for (PageFacade* facade :
       {static_cast<PageFacade*>(&m_calls), static_cast<PageFacade*>(&m_fileTransfers),
        static_cast<PageFacade*>(&m_imageShares)})
    facade->passHeld();
}

void EnhancedLivingHistoryTimeline::queue(QStringList* scripts, const QString& script) {
  if (script.isEmpty()) return;
  scripts->append(script);
  if (m_loaded) m_drain.start();
}

void EnhancedLivingHistoryTimeline::queueLive(const QString& script, qint64 callRow) {
  if (script.isEmpty()) return;
  m_liveScripts.append({script, callRow});
  if (callRow > 0) m_liveCallRows.insert(callRow);
  if (m_loaded) m_drain.start();
}

QString EnhancedLivingHistoryTimeline::nextScript(bool rowsWanted) {
  if (!m_rowScripts.isEmpty()) return m_rowScripts.takeFirst();
  if (rowsLeft() && !rowsWanted) return QString();  // live entries follow the rows
  while (rowsLeft()) {
    std::unique_ptr<LivingHistoryWidget> widget(widgetForRow(m_nextRow++));
    const QString script = widget ? historyScript(widget.get()) : QString();
    if (!script.isEmpty()) return script;
  }
  return m_liveScripts.isEmpty() || awaitingRows() ? QString() : m_liveScripts.takeFirst().script;
}

int EnhancedLivingHistoryTimeline::pageBacklog() {
  return page()->mainFrame()->evaluateJavaScript(QStringLiteral("waitingEntries()")).toInt();
}

void EnhancedLivingHistoryTimeline::drainBatch() {
  QElapsedTimer batch;
  batch.start();
  const bool rowsWanted = !rowsLeft() || pageBacklog() < kPageBacklog;
  m_drain.setInterval(rowsWanted ? 0 : kBacklogCheckMilliseconds);
  QString scripts;
  int count = 0;
  while (m_loaded && count < kPageBacklog && batch.elapsed() < kBatchMilliseconds) {
    const QString script = nextScript(rowsWanted);
    if (script.isEmpty()) break;
    scripts += script;
    // One evaluation carries several calls: each costs a trip into the engine.
    if (++count % kCallsPerEvaluation == 0) {
      page()->mainFrame()->evaluateJavaScript(scripts);
      scripts.clear();
    }
  }
  if (!scripts.isEmpty()) page()->mainFrame()->evaluateJavaScript(scripts);
  if (isSettled()) {
    if (m_emptyNoteDue && !m_emptyNote.isEmpty()) {
      page()->mainFrame()->evaluateJavaScript(PageScript(PageCall("noteIfEmpty").text(Utf16(m_emptyNote))));
    }
    m_emptyNoteDue = false;
    m_drain.stop();
    emit settled();
  }
}

void EnhancedLivingHistoryTimeline::setHistoryModel(HistoryQueryModel* model, int period) {
  if (model == nullptr) return;
  m_model.reset(model);
  m_nextRow = INT_MAX;  // the rows come with the model's first result
  connect(model, &HistoryQueryModel::queryChanged, this,
          &EnhancedLivingHistoryTimeline::slotQueryChanged);
  model->setPeriod(period);
}

void EnhancedLivingHistoryTimeline::showLiveOnly() {
  m_model.reset();
  m_nextRow = 0;
  queue(&m_rowScripts, QStringLiteral("$('#periods').hide();"));
}

// A period the model already shows or reads brings no new rows; another
// one does, and until then live entries wait as for a new model.
void EnhancedLivingHistoryTimeline::slotHistoryPeriodChanged(int period) {
  if (!m_model || m_model->period() == period) return;
  m_nextRow = INT_MAX;
  m_model->setPeriod(period);
}

// The page offers no link of its own (the window's period buttons choose
// what it shows); one in a peer's text is never followed.
void EnhancedLivingHistoryTimeline::slotLinkClicked(const QUrl& url) {
  qDebug() << "[EnhancedLivingHistoryTimeline] link not followed:" << url.toString();
}

void EnhancedLivingHistoryTimeline::clearTimeline() {
  m_rowScripts.clear();
  m_utils.forgetFiles();
  // A loaded page is emptied in place: loading it again parses its scripts
  // anew, which held the event loop for 150-300 ms on every new period.
  if (m_loaded) {
    queue(&m_rowScripts, PageScript(PageCall("resetTimeline")));
  } else {
    loadTemplate();
  }
  queue(&m_rowScripts, PageScript(PageCall("setThemeSuffix").text(Utf16(ThemeSuffix()))));
}

// The rebuild wipes the live entries shown: their calls' rows show again,
// those of entries still to come do not.
void EnhancedLivingHistoryTimeline::slotQueryChanged() {
  if (m_model) {
    clearTimeline();
    m_liveCallRows.clear();
    for (const LiveScript& live : m_liveScripts)
      if (live.callRow > 0) m_liveCallRows.insert(live.callRow);
    m_nextRow = 0;
    m_emptyNoteDue = true;
    emit rowsRead();
  }
}

LivingHistoryWidget* EnhancedLivingHistoryTimeline::widgetForRow(int row) {
  const QSqlRecord columns = m_model->record();
  auto column = [&](const char* name) { return m_model->value(row, columns.indexOf(name)); };
  LivingHistoryItem item;
  item.setHistoryId(m_model->value(row, 0).toLongLong());
  item.setServiceType(m_model->value(row, 3).toInt());
  item.setDirection(m_model->value(row, 4).toBool() ? 1 : 0);
  item.setDateTime(QDateTime::fromSecsSinceEpoch(m_model->value(row, 5).toUInt()));
  if (m_model->hasNumberFilter() == 0) {
    RCSCtrlContactInfo contact;
    contact.userId = m_model->value(row, 2).toString();
    contact.userName = column("UserName").toString();
    contact.imagePath = column("ImagePath").toString();
    item.setContact(contact);
  }
  switch (item.serviceType()) {
    case HistoryChat: {
      // Each line at its own time and in its own direction, not its
      // conversation's.
      const QVariant time = column("iTime");
      if (!time.isNull()) item.setDateTime(QDateTime::fromSecsSinceEpoch(time.toUInt()));
      item.setDirection(m_model->value(row, ChatRowColumn(columns, "Direction")).toBool() ? 1 : 0);
      auto* chat = new ChatLivingHistoryWidget(item, nullptr);
      chat->setMessage(column("Message").toString());
      chat->setState(column("Chat_iState").toInt());
      chat->setLineId(m_model->value(row, ChatRowColumn(columns, "_id")).toLongLong());
      return chat;
    }
    case HistoryFileTransfer: {
      auto* file = new FileTransferLivingHistoryWidget(item, nullptr);
      file->setFilePath(column("File_Path").toString());
      file->setFileSize(column("File_Size").toULongLong());
      file->setState(column("File_iState").toInt());
      return file;
    }
    case HistoryImageShare: {
      auto* image = new ImageShareLivingHistoryWidget(item, nullptr);
      image->setImagePath(column("File_Path").toString());
      image->setImageSize(column("File_Size").toULongLong());
      image->setState(column("File_iState").toInt());
      return image;
    }
    case HistoryVoiceCall: {
      // The joined row holds the call row as the query found it; without
      // one the call shows as finished, of unknown outcome, no time counted.
      const QVariant state = column("iState");
      if (!state.isNull() && state.toInt() == CallStateRunning) return nullptr;
      if (m_liveCallRows.contains(item.historyId())) return nullptr;
      auto* call = new VoipCallLivingHistoryWidget(item, nullptr);
      call->setState(state.toInt());
      call->setDuration(column("Duration").toUInt());
      return call;
    }
    default: return nullptr;
  }
}

EnhancedLivingHistoryTimeline::StoredEntry EnhancedLivingHistoryTimeline::storedEntry(
    LivingHistoryWidget* widget) {
  const LivingHistoryItem item = widget->item();
  StoredEntry entry{item.serviceType(),
                    item.historyId(),
                    item.dateTime(),
                    item.direction() == 1 ? 1 : 0,
                    QString(),
                    0,
                    widget->state(),
                    ThemeSuffix()};
  if (auto* chat = qobject_cast<ChatLivingHistoryWidget*>(widget)) {
    entry.text = chat->message();
    entry.amount = chat->lineId();
  } else if (auto* file = qobject_cast<FileTransferLivingHistoryWidget*>(widget)) {
    entry.text = file->filePath();
    entry.amount = static_cast<qint64>(file->fileSize());
  } else if (auto* image = qobject_cast<ImageShareLivingHistoryWidget*>(widget)) {
    entry.text = image->imagePath();
    entry.amount = static_cast<qint64>(image->imageSize());
  } else if (auto* call = qobject_cast<VoipCallLivingHistoryWidget*>(widget)) {
    entry.amount = call->duration();
  }
  if (entry.type == HistoryFileTransfer || entry.type == HistoryImageShare) {
    m_utils.recordFile(entry.id, entry.text);
  }
  return entry;
}

QString EnhancedLivingHistoryTimeline::historyScript(LivingHistoryWidget* widget) {
  const StoredEntry e = storedEntry(widget);
  switch (e.type) {
    case HistoryVoiceCall:
      return PageScript(PageCall("addHistoryVoIPWidget")
                            .number(e.id)
                            .object(PageWhen(e.when))
                            .number(e.amount)
                            .number(e.state)
                            .number(e.outgoing)
                            .text(Utf16(e.suffix)));
    case HistoryImageShare:
    case HistoryFileTransfer:
      return PageScript(PageCall(e.type == HistoryImageShare ? "addHistoryImageShareWidget"
                                                             : "addHistoryFileTransferWidget")
                            .number(e.id)
                            .object(PageWhen(e.when))
                            .text(Utf16(e.text))
                            .number(e.amount)
                            .number(e.state)
                            .number(e.outgoing));
    case HistoryChat: return chatLineScript(e, e.outgoing ? m_ownName : m_partyName);
    default: return QString();
  }
}

QString EnhancedLivingHistoryTimeline::chatLineScript(const StoredEntry& e, const QString& sender,
                                                      int photo) {
  PageCall call("addHistoryChatWidget");
  call.number(e.id)
      .object(PageWhen(e.when))
      .text(Utf16(e.text))
      .number(e.outgoing)
      .number(e.state)
      .text(Utf16(sender))
      .number(e.amount);
  if (photo >= 0) call.number(photo);
  return PageScript(call);
}

void EnhancedLivingHistoryTimeline::setChatNames(const QString& own, const QString& party) {
  m_ownName = own;
  m_partyName = party;
}

void EnhancedLivingHistoryTimeline::addHistoryWidget(LivingHistoryWidget* widget) {
  queue(&m_rowScripts, historyScript(widget));
}

QString EnhancedLivingHistoryTimeline::liveEntryScript(LivingHistoryWidget* widget) {
  const LivingHistoryItem item = widget->item();
  const Kind* kind = KindOf(item.serviceType());
  if (kind == nullptr) return QString();
  const QString word = QString::fromLatin1(kind->word);
  JsonObject entry;
  entry.number("handle", item.serviceHandle())
      .text("kind", Utf16(word))
      .object("when", PageWhen(item.dateTime()))
      .text("title", Utf16(QString::fromLatin1(kind->label)))
      .number("direction", item.direction());
  if (auto* file = qobject_cast<FileTransferLivingHistoryWidget*>(widget)) {
    entry.text("path", Utf16(file->filePath())).number("size", qint64(file->fileSize()));
    m_fileTransfers.allow(item.serviceHandle());
    m_utils.recordLiveFile(word, item.serviceHandle(), file->filePath());
  } else if (auto* image = qobject_cast<ImageShareLivingHistoryWidget*>(widget)) {
    entry.text("path", Utf16(image->imagePath())).number("size", qint64(image->imageSize()));
    m_imageShares.allow(item.serviceHandle());
    m_utils.recordLiveFile(word, item.serviceHandle(), image->imagePath());
  } else if (qobject_cast<VoipCallLivingHistoryWidget*>(widget) != nullptr) {
    m_calls.allow(item.serviceHandle());
  } else {
    entry.text("markup", Utf16(item.text()));
  }
  return PageScript(PageCall("appendLiveEntry").object(entry));
}

void EnhancedLivingHistoryTimeline::addServiceWidget(LivingHistoryWidget* widget) {
  if (widget == nullptr) return;
  const bool call = qobject_cast<VoipCallLivingHistoryWidget*>(widget) != nullptr;
  queueLive(liveEntryScript(widget), call ? widget->item().historyId() : 0);
}

void EnhancedLivingHistoryTimeline::appendServiceEntry(const LivingHistoryItem& item) {
  const Kind* kind = KindOf(item.serviceType());
  if (kind == nullptr) return;
  JsonObject entry;
  entry.number("handle", item.serviceHandle())
      .text("kind", Utf16(QString::fromLatin1(kind->word)))
      .object("when", PageWhen(item.dateTime()))
      .text("title", Utf16(QString::fromLatin1(kind->label)))
      .text("markup", Utf16(item.text()))
      .number("summary", 1);
  queueLive(PageScript(PageCall("appendLiveEntry").object(entry)));
}

void EnhancedLivingHistoryTimeline::appendChatLine(const LiveChatLine& line) {
  JsonObject entry;
  entry.text("kind", u"chat")
      .object("when", PageWhen(line.when))
      .number("direction", line.outgoing ? 1 : 0)
      .text("sender", Utf16(line.sender))
      .text("markup", Utf16(line.markup))
      .number("state", line.state)
      .number("line", line.lineId)
      .text("note", Utf16(line.note));
  queueLive(PageScript(PageCall("appendLiveEntry").object(entry)));
}

void EnhancedLivingHistoryTimeline::appendNotice(const QDateTime& when, const QString& text) {
  JsonObject entry;
  entry.text("kind", u"notice").object("when", PageWhen(when)).text("text", Utf16(text));
  queueLive(PageScript(PageCall("appendLiveEntry").object(entry)));
}

void EnhancedLivingHistoryTimeline::showChatLineState(qint64 lineId, int state,
                                                      const QString& note) {
  queueLive(PageScript(PageCall("chatLineChanged").number(lineId).number(state).text(Utf16(note))));
}

void EnhancedLivingHistoryTimeline::appendMessage(const QString& html) {
  queueLive(PageScript(PageCall("appendMessage").text(Utf16(html))));
}
