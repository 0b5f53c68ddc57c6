#include "widgetreport.h"

#include "rcsctrlcontactinfo.h"
#include "soundcue.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWebFrame>
#include <QWebView>
#include <algorithm>

namespace {

// The label whose repaints say which line state the user sees.
constexpr const char* kStateLabel = "label_state_text";
// The line's sign-in row: whom it reaches, when it tries again.
constexpr const char* kSignInLabel = "label_signIn";
// The dial pad's Call and End buttons: the face of the one that can act
// ("Call" or "End") is reported as painted.
constexpr const char* kCallButton = "pushButton_dialpadCall";
constexpr const char* kEndButton = "pushButton_dialpadEnd";

bool IsCallOrEnd(const QWidget* widget) {
  return widget->objectName() == kCallButton || widget->objectName() == kEndButton;
}
// The contact list, whose shown rows are reported as painted.
constexpr const char* kContactList = "contactListView";
// The text label of every message box.
constexpr const char* kBoxLabel = "qt_msgbox_label";
// The toolkit's own balloon, which carries a tray message where the tray
// host is an X11 one (no notification service to hand it to).
constexpr const char* kTrayBalloon = "QBalloonTip";

// The timelines of a conversation page and of the history tab, whose
// content is reported as painted.
constexpr const char* kPageTimeline = "livingHistoryWidget";
constexpr const char* kHistoryTimeline = "historyTimelineView";
// What a page's document holds: its text on one line, then, tab-separated,
// its script elements, its pictures, the smiley pictures among them, and
// the type of window.pwned (what an injected script would set).
constexpr const char* kPageSummary =
    "[document.body ? document.body.innerText.replace(/\\s+/g, ' ') : '',"
    " document.getElementsByTagName('script').length,"
    " document.getElementsByTagName('img').length,"
    " document.querySelectorAll('img[src^=\"qrc:/emoticons/\"]').length,"
    " typeof window.pwned].join('\\t')";
// The buttons of the entries still following a service (a stored or ended
// entry carries "rel") and the Open of a completed one, one per line: their
// box in the view and their text (a call's icons, which have none, by their
// class); and the box of each such entry that holds a button, its text
// "entry", for a test to tell a button that sticks out of it. A test
// presses them with the mouse where a person would, as the page keeps Tab
// for its links.
constexpr const char* kLiveButtons =
    "Array.prototype.map.call(document.querySelectorAll("
    "'.widget:not([rel]) > .content, .widget:not([rel]) button, .widget:not([rel]) .voip_button,"
    " .widget:not([rel]) .voip_icon, button.open_live'),"
    " function (b) { var r = b.getBoundingClientRect();"
    " var entry = b.classList.contains('content');"
    " if (entry && !b.querySelector('button, .voip_button, .voip_icon')) return '';"
    " return r.width > 0 ? [Math.round(r.left), Math.round(r.top), Math.round(r.width),"
    " Math.round(r.height), entry ? 'entry' : (b.textContent || b.className).replace(/\\s+/g, ' ')].join(' ') : ''; "
    "})"
    ".filter(function (line) { return line !== ''; }).join('\\n')";

// The parts of every call entry, one entry a line: its icon, status,
// duration and keys, each as "left top right bottom" from the top left of
// the entry's body, "-" for a part it has not; a test tells from them
// that the parts stand apart and aligned, live and stored alike.
constexpr const char* kCallParts =
    "Array.prototype.map.call(document.querySelectorAll('.widget .call_text'),"
    " function (text) { var body = text.parentNode; var at = body.getBoundingClientRect();"
    " return ['.icon', '.status', '.duration', '.keys'].map(function (part) {"
    " var e = part === '.icon' ? body.querySelector(part) : text.querySelector(part);"
    " var r = e ? e.getBoundingClientRect() : null;"
    " if (!r || r.width === 0) return '-';"
    " return [r.left - at.left, r.top - at.top, r.right - at.left, r.bottom - at.top]"
    ".map(Math.round).join(' '); }).join('|'); }).join('\\n')";

// The names of the rows a list shows, in order, "|" between them.
QString ShownRows(QListView* list) {
  QStringList names;
  const QAbstractItemModel* model = list->model();
  for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
    if (list->isRowHidden(row)) continue;
    names << model->index(row, 0).data().value<RCSCtrlContactInfo>().userName;
  }
  return names.join('|');
}

// The items a list widget shows, "|" between them, one with a check box
// with "[x]" or "[ ]" after it.
QString ListItems(const QListWidget* list) {
  QStringList items;
  for (int row = 0; row < list->count(); ++row) {
    const QListWidgetItem* item = list->item(row);
    QString text = item->text().simplified();
    if (item->data(Qt::CheckStateRole).isValid())
      text += item->checkState() == Qt::Checked ? " [x]" : " [ ]";
    items << text;
  }
  return items.join('|');
}

// What a widget shows as text, on one line; nothing for a field that hides
// its input, so a password never reaches the report.
QString ShownText(QWidget* widget) {
  QString text;
  if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
  if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    if (field->echoMode() == QLineEdit::Normal) text = field->text();
  }
  return text.simplified();
}

// The characters a label draws: its text where it shows it plain, what its
// markup renders to where it reads the text as rich (a picture there is
// one replacement character), on one line.
QString DrawnText(const QLabel* label) {
  const QString text = label->text();
  const Qt::TextFormat format = label->textFormat();
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text.simplified();
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText().simplified();
}

// How an icon is drawn, for a test to tell a drawing of the program's icon
// theme from anything else: "-" none, "?" a picture that no drawing of the
// theme names (a raster, a picture of a file), else the drawing's name.
QString IconName(const QIcon& icon) {
  if (icon.isNull()) return "-";
  return icon.name().isEmpty() ? "?" : icon.name();
}

// How much of box (in the widget's own coordinates) the widget's window
// and the screen leave to be seen: each ancestor clips it to its own
// rectangle. A widget in a scroll area's viewport counts as seen whole,
// as the area scrolls to it.
QSize SeenSize(QWidget* widget, const QRect& box) {
  QRect seen(widget->mapToGlobal(box.topLeft()), box.size());
  for (QWidget* ancestor = widget->parentWidget(); ancestor != nullptr;
       ancestor = ancestor->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(ancestor->parentWidget());
    if (area != nullptr && area->viewport() == ancestor) return box.size();
    seen &= QRect(ancestor->mapToGlobal(QPoint(0, 0)), ancestor->size());
    if (ancestor->isWindow()) break;
  }
  if (QScreen* screen = widget->screen()) seen &= screen->geometry();
  return seen.size();
}

// What a push or tool button's face needs: its text beside its icon,
// inside its frame. The style's minimum width for a button with text (80
// pixels in Fusion) is a look, not a need: a narrower button still shows
// "Send" whole.
QSize ButtonFaceSize(QAbstractButton* button) {
  const QFontMetrics metrics(button->font());
  const QString text = button->text();
  const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  int width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + frame;
  int height = text.isEmpty() ? 0 : metrics.height();
  if (!button->icon().isNull()) {
    width += button->iconSize().width() + (text.isEmpty() ? 0 : 4);
    height = std::max(height, button->iconSize().height());
  }
  return QSize(width, height);
}

// The size a label, button or group box needs to show all it holds (a
// label that wraps its text: the height its width needs); none for the
// rest, and for a label that scales its picture to whatever it gets.
QSize NeededSize(QWidget* widget) {
  auto* label = qobject_cast<QLabel*>(widget);
  if (label != nullptr && label->hasScaledContents()) return QSize(0, 0);
  if (label != nullptr && label->wordWrap())
    return QSize(0, label->heightForWidth(label->width()));
  if (qobject_cast<QPushButton*>(widget) != nullptr || qobject_cast<QToolButton*>(widget) != nullptr)
    return ButtonFaceSize(static_cast<QAbstractButton*>(widget));
  if (label != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr ||
      qobject_cast<QGroupBox*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) != nullptr)
    return widget->minimumSizeHint().expandedTo(QSize(0, 0));
  return QSize(0, 0);
}

QString SizeText(const QSize& size) { return QString("%1x%2").arg(size.width()).arg(size.height()); }

// The file behind a sound's source, as Qt opens it.
QString SoundFile(const QUrl& source) {
  return source.scheme() == "qrc" ? ":" + source.path() : source.toLocalFile();
}

}  // namespace

void WidgetReport::installFromEnvironment() {
  const QString path = qEnvironmentVariable("OSTREL_WIDGET_REPORT");
  if (path.isEmpty()) return;
  auto* report = new WidgetReport(path);
  qApp->installEventFilter(report);
  const int atLeastMs = qEnvironmentVariableIntValue("OSTREL_LOOP_GAPS");
  if (atLeastMs > 0) report->watchLoopGaps(atLeastMs);
}

// Every pause of the event loop of at least atLeastMs: a "gap" line with
// its length and when it ended on the wall clock, so that a benchmark can
// keep those that fell inside what it timed. A 2 ms timer notices them.
void WidgetReport::watchLoopGaps(int atLeastMs) {
  auto* timer = new QTimer(this);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(2);
  m_loopClock.start();
  connect(timer, &QTimer::timeout, this, [this, atLeastMs] {
    const qint64 gap = m_loopClock.restart();
    if (gap >= atLeastMs)
      writeLine(QString("gap 0 0 0 0 |%1|%2\n").arg(gap).arg(QDateTime::currentMSecsSinceEpoch()));
  });
  timer->start();
}

WidgetReport::WidgetReport(const QString& path) : QObject(qApp), m_file(path) {
  m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
  // A run of the program after another appends to the same report, and the
  // X server may give its windows the ids the last run's had: a test reads
  // what this run has shown only from here on.
  writeLine(QString("start 0 0 0 0 |%1\n").arg(QCoreApplication::applicationPid()));
}

bool WidgetReport::eventFilter(QObject* watched, QEvent* event) {
  // Only these events are reported. Others, such as ChildAdded, reach the
  // filter for objects still under construction or already going, which
  // must not be touched at all.
  const QEvent::Type type = event->type();
  if (type != QEvent::FocusIn && type != QEvent::Paint && type != QEvent::Show &&
      type != QEvent::Hide && type != QEvent::MouseButtonRelease &&
      type != QEvent::WindowActivate)
    return false;
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (type == QEvent::Paint) writeLook(widget);
  // The sign-in row is hidden with its text and shown again with the same
  // one at the next sign-in: shown anew, it is reported anew.
  if (type == QEvent::Hide && widget->objectName() == kSignInLabel)
    m_lastShown.remove(shownKey("signin", widget));
  // Whether a named button can be pressed, each change once.
  if (type == QEvent::Paint && qobject_cast<QAbstractButton*>(widget) != nullptr &&
      !widget->objectName().isEmpty())
    writeIfNew("enabled", widget,
               widget->window()->windowTitle() + (widget->isEnabled() ? "|yes" : "|no"));
  if (event->type() == QEvent::WindowActivate && widget->isWindow()) {
    // The toolkit sends this before it gives the window's focus widget the
    // focus, so a test can tell a new window's first focus from the last
    // one of the window before.
    write("active", widget, QString::number(widget->internalWinId()));
  } else if (event->type() == QEvent::FocusIn) {
    write("focus", widget, ShownText(widget));
  } else if (event->type() == QEvent::Paint && widget->objectName() == kStateLabel) {
    // Painted, so on the screen; each new text once.
    const QString text = ShownText(widget);
    if (text != m_lastState) {
      m_lastState = text;
      write("state", widget, text);
    }
  } else if (event->type() == QEvent::Paint && widget->objectName() == kSignInLabel) {
    writeIfNew("signin", widget, ShownText(widget));
  } else if (event->type() == QEvent::Paint && IsCallOrEnd(widget) && widget->isEnabled()) {
    const QString text = ShownText(widget);
    if (text != m_lastCallButton) {
      m_lastCallButton = text;
      write("call", widget, text);
    }
  } else if (event->type() == QEvent::Paint && qobject_cast<QTabBar*>(widget) != nullptr) {
    writeIfNew("tab", widget, QString::number(static_cast<QTabBar*>(widget)->currentIndex()));
  } else if (event->type() == QEvent::Paint && qobject_cast<QLineEdit*>(widget) != nullptr &&
             static_cast<QLineEdit*>(widget)->echoMode() == QLineEdit::Normal) {
    writeIfNew("text", widget, ShownText(widget));
  } else if (event->type() == QEvent::MouseButtonRelease && IsCallOrEnd(widget)) {
    // Just before the button acts on it, on the wall clock: what the
    // program was asked and when, without the tool that clicked.
    write("clicked", widget, QString::number(QDateTime::currentMSecsSinceEpoch()));
  } else if (event->type() == QEvent::Paint && widget->parent() != nullptr &&
             qobject_cast<QListWidget*>(widget->parent()) != nullptr) {
    auto* list = static_cast<QListWidget*>(widget->parent());
    writeIfNew("list", list, list->window()->windowTitle() + "|" + ListItems(list));
  } else if (event->type() == QEvent::Paint && widget->parent() != nullptr &&
             widget->parent()->objectName() == kContactList) {
    auto* list = static_cast<QListView*>(widget->parent());
    const QString rows = ShownRows(list);
    if (rows != m_lastRows) {
      m_lastRows = rows;
      write("contacts", list, rows);
    }
  } else if (event->type() == QEvent::Paint &&
             (widget->objectName() == kPageTimeline || widget->objectName() == kHistoryTimeline)) {
    // Read after the paint, outside the view's own event handling.
    QPointer<QWebView> view = qobject_cast<QWebView*>(widget);
    QTimer::singleShot(0, this, [this, view] {
      if (view.isNull()) return;
      writePage(view);
      writeLiveButtons(view);
      writeCallParts(view);
    });
  } else if (event->type() == QEvent::Show && widget->objectName() == kBoxLabel) {
    write("box", widget, widget->window()->windowTitle() + "|" + ShownText(widget));
  } else if (event->type() == QEvent::Show && widget->isWindow() &&
             qstrcmp(widget->metaObject()->className(), kTrayBalloon) == 0) {
    writeTrayMessage(widget);
  } else if (event->type() == QEvent::Show && widget->isWindow()) {
    writeSounds(widget);
    if (qobject_cast<QDialog*>(widget) != nullptr) writeDialog(widget);
  } else if (event->type() == QEvent::Hide && widget->isWindow() &&
             !widget->windowTitle().isEmpty()) {
    // When, on the wall clock a capture's packets carry too, so that a
    // test can tell how long a window stayed after what closed it.
    write("hidden", widget,
          widget->windowTitle() + "|" + QString::number(QDateTime::currentMSecsSinceEpoch()));
  }
  return false;
}

// A tray message as it reached the balloon: a "tray" line with the texts
// of its labels (title, then message) as the toolkit was given them.
// The toolkit hides and shows a balloon again wherever the tray moves its
// icon; that is still the one message, written once.
void WidgetReport::writeTrayMessage(QWidget* balloon) {
  if (m_lastBalloon == balloon) return;
  m_lastBalloon = balloon;
  QStringList texts;
  for (QLabel* label : balloon->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  write("tray", balloon, texts.join('|'));
}

// A dialog as it comes up: a "dialog" line with its title and what each of
// its labels draws, "|" between them (empty labels left out).
void WidgetReport::writeDialog(QWidget* dialog) {
  QStringList texts(dialog->windowTitle());
  for (const QLabel* label : dialog->findChildren<QLabel*>()) {
    const QString drawn = DrawnText(label);
    if (!drawn.isEmpty()) texts << drawn;
  }
  write("dialog", dialog, texts.join('|'));
}

// A window that comes up with its sound playing: a "sound" line per cue,
// its name, source and whether that source can be read ("found" or
// "missing").
void WidgetReport::writeSounds(QWidget* window) {
  for (SoundCue* cue : window->findChildren<SoundCue*>()) {
    if (!cue->playing()) continue;
    const bool found = QFile::exists(SoundFile(cue->source()));
    write("sound", window,
          window->windowTitle() + "|" + cue->objectName() + " " + cue->source().toString() +
              (found ? " found" : " missing"));
  }
}

void WidgetReport::writePage(QWebView* view) {
  const QString page = view->page()->mainFrame()->evaluateJavaScript(kPageSummary).toString();
  QString& last = m_lastPages[view->window()->windowTitle()];
  if (page == last) return;
  last = page;
  write("page", view, view->window()->windowTitle() + "|" + page);
}

// Whenever a live button moved, came or went: a "live" line with the
// view's box and no button text that starts the page's new set, then each
// button as "live", its place in the window, the view's name, "|", the
// window's title, "|", the button's text.
void WidgetReport::writeLiveButtons(QWebView* view) {
  const QString buttons = view->page()->mainFrame()->evaluateJavaScript(kLiveButtons).toString();
  QString& last = m_lastButtons[view->window()->windowTitle()];
  if (buttons == last) return;
  last = buttons;
  writeAt("live", view, view->rect(), view->window()->windowTitle() + "|");
  const qreal zoom = view->zoomFactor();
  for (const QString& button : buttons.split('\n', Qt::SkipEmptyParts)) {
    const QStringList box = button.split(' ');
    if (box.size() < 5) continue;
    const QRect place(QPointF(box[0].toDouble() * zoom, box[1].toDouble() * zoom).toPoint(),
                      QSizeF(box[2].toDouble() * zoom, box[3].toDouble() * zoom).toSize());
    const QString text = view->window()->windowTitle() + "|" + QStringList(box.mid(4)).join(' ');
    writeAt("live", view, place, text);
  }
}

// Whenever a call entry's parts moved, came or went: a "parts" line per
// call entry of the page (see kCallParts), its text the window's title,
// "|", the entry's number from the top, "|", its parts.
void WidgetReport::writeCallParts(QWebView* view) {
  const QString parts = view->page()->mainFrame()->evaluateJavaScript(kCallParts).toString();
  QString& last = m_lastParts[view->window()->windowTitle()];
  if (parts == last) return;
  last = parts;
  int entry = 0;
  for (const QString& line : parts.split('\n', Qt::SkipEmptyParts))
    write("parts", view, view->window()->windowTitle() + "|" + QString::number(entry++) + "|" + line);
}

// What a widget shows as it is painted: a "look" line, each change once
// (of what it shows, or of its place or size), with its window's title,
// its class, its icon (see IconName; "arrow" for a button that draws an
// arrow), how much of it can be seen (SeenSize), the size it needs
// (NeededSize), both as "<width>x<height>", and its text, tab-separated
// after the "|"; a tab bar gives a line per tab at the tab's place, named
// after the bar with "#" and the tab's index.
void WidgetReport::writeLook(QWidget* widget) {
  if (auto* bar = qobject_cast<QTabBar*>(widget)) {
    for (int i = 0; i < bar->count(); ++i) {
      writeLookAt(bar, bar->tabRect(i), QString("%1#%2").arg(bar->objectName()).arg(i),
                  IconName(bar->tabIcon(i)), bar->tabText(i).simplified());
    }
  } else if (auto* tool = qobject_cast<QToolButton*>(widget);
             tool != nullptr && tool->arrowType() != Qt::NoArrow) {
    writeLookAt(tool, tool->rect(), tool->objectName(), "arrow", tool->text().simplified());
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    writeLookAt(button, button->rect(), button->objectName(), IconName(button->icon()),
                button->text().simplified());
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    const bool picture = label->movie() != nullptr || !label->pixmap(Qt::ReturnByValue).isNull();
    writeLookAt(label, label->rect(), label->objectName(), picture ? "?" : "-", DrawnText(label));
  } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
    writeLookAt(box, box->rect(), box->objectName(), IconName(box->itemIcon(box->currentIndex())),
                box->currentText().simplified());
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    writeLookAt(group, group->rect(), group->objectName(), "-", group->title().simplified());
  } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    writeLookAt(field, field->rect(), field->objectName(), "-",
                field->text().isEmpty() ? field->placeholderText() : ShownText(field));
  }
}

void WidgetReport::writeLookAt(QWidget* widget, const QRect& box, const QString& name,
                               const QString& icon, const QString& text) {
  const QString title = widget->window()->windowTitle();
  // Unnamed widgets (a message box's buttons) are told apart by address.
  const QString key = QString("look %1|%2").arg(
      title, name.isEmpty() ? QString::number(quintptr(widget), 16) : name);
  const QSize needed = qobject_cast<QTabBar*>(widget) != nullptr ? QSize(0, 0) : NeededSize(widget);
  const QString look = QString("%1\t%2\t%3\t%4\t%5\t%6")
                           .arg(title, widget->metaObject()->className(), icon,
                                SizeText(SeenSize(widget, box)), SizeText(needed), text);
  // Moved or resized within its window is a change too: a test tells from
  // it what a new text pushed aside.
  const QPoint at = widget->mapTo(widget->window(), box.topLeft());
  const QString placed = QString("%1 %2 %3 %4\t%5")
                             .arg(at.x())
                             .arg(at.y())
                             .arg(box.width())
                             .arg(box.height())
                             .arg(look);
  QString& last = m_lastShown[key];
  if (placed == last) return;
  last = placed;
  writeLine(QString("look %1 %2 %3 %4 %5|%6\n")
                .arg(at.x())
                .arg(at.y())
                .arg(box.width())
                .arg(box.height())
                .arg(name, look));
}

// Each new text of that kind of a widget once, the widget told apart by its
// window's title and its own name (the cursor's blinking repaints a field
// without a change).
QString WidgetReport::shownKey(const char* what, QWidget* widget) {
  return QString("%1 %2|%3").arg(what, widget->window()->windowTitle(), widget->objectName());
}

void WidgetReport::writeIfNew(const char* what, QWidget* widget, const QString& text) {
  QString& last = m_lastShown[shownKey(what, widget)];
  if (text == last && !last.isNull()) return;
  last = text;
  write(what, widget, text);
}

void WidgetReport::write(const char* what, QWidget* widget, const QString& text) {
  writeAt(what, widget, widget->rect(), text);
}

void WidgetReport::writeAt(const char* what, QWidget* widget, const QRect& box,
                           const QString& text) {
  const QPoint at = widget->mapTo(widget->window(), box.topLeft());
  const QString line = QString("%1 %2 %3 %4 %5 %6|%7\n")
                           .arg(what)
                           .arg(at.x())
                           .arg(at.y())
                           .arg(box.width())
                           .arg(box.height())
                           .arg(widget->objectName(), text);
  writeLine(line);
}

void WidgetReport::writeLine(const QString& line) {
  m_file.write(line.toUtf8());
  m_file.flush();
}
