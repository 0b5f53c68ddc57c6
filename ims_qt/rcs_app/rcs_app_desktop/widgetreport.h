// What the desktop tests read from the running program: with
// OSTREL_WIDGET_REPORT naming a file, every window that becomes the active
// one ("active", its X window id; written before the focus it places), every
// keyboard focus change and every
// repaint of the line state label with a new text, every repaint of the
// dial pad's Call or End button, whichever can act, with a new text
// ("call": "Call" or "End") and every mouse click on either ("clicked",
// the milliseconds since the epoch), every repaint of a
// tab bar with another tab current ("tab", its index), every repaint of a
// field that shows its input with another text ("text"), every repaint of the
// contact list with other rows shown ("contacts", the names with "|"
// between them), every message box shown ("box", its title, "|", its
// text) and every repaint of a conversation page's timeline with another
// document ("page", the page's title, "|", the document's text, script
// elements, pictures, smiley pictures and the type of window.pwned,
// tab-separated) and every change of the buttons of its live entries
// ("live", see writeLiveButtons) and of its call entries' parts ("parts",
// see writeCallParts), every window shown while one of its
// sounds plays ("sound", see writeSounds), what every label, button, tab,
// field and list box shows when it is painted showing something new
// ("look", see writeLook), whether each named button can be pressed
// ("enabled", its window's title, "|", "yes" or "no", each change), the
// items of every list widget as painted ("list", its window's title, then
// each item after a "|", checked ones with "[x]"), every dialog shown ("dialog",
// its title and what its labels draw, see writeDialog), every tray message the
// toolkit shows itself ("tray", see writeTrayMessage) and every titled
// window hidden ("hidden", its title, "|", the milliseconds since the
// epoch when it went) is appended to it as
//   <what> <x> <y> <width> <height> <object name>|<text>
// (the widget's place in its top-level window, the text of a label or a
// button; an echo-hidden field's text is never written). A test can then
// move the focus with the keyboard until it reaches a named field, and
// cut the label out of a screenshot. With OSTREL_LOOP_GAPS naming a number
// of milliseconds too, every pause of the event loop at least that long is
// appended as "gap 0 0 0 0 |<length in ms>|<epoch ms when it ended>".
// Without the variable nothing is installed.
#ifndef OSTREL_WIDGETREPORT_H
#define OSTREL_WIDGETREPORT_H

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QRect;
class QWebView;

class WidgetReport : public QObject {
 public:
  // Installs the report on the application when the variable is set.
  static void installFromEnvironment();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WidgetReport(const QString& path);
  void watchLoopGaps(int atLeastMs);
  void writeSounds(QWidget* window);
  void writeTrayMessage(QWidget* balloon);
  void writeDialog(QWidget* dialog);
  void writePage(QWebView* view);
  void writeLiveButtons(QWebView* view);
  void writeCallParts(QWebView* view);
  void writeLook(QWidget* widget);
  void writeLookAt(QWidget* widget, const QRect& box, const QString& name, const QString& icon,
                   const QString& text);
  void writeIfNew(const char* what, QWidget* widget, const QString& text);
  static QString shownKey(const char* what, QWidget* widget);
  void write(const char* what, QWidget* widget, const QString& text);
  void writeAt(const char* what, QWidget* widget, const QRect& box, const QString& text);
  void writeLine(const QString& line);

  QFile m_file;
  QString m_lastState;
  QString m_lastRows;
  QMap<QString, QString> m_lastPages;
  QMap<QString, QString> m_lastButtons;
  QMap<QString, QString> m_lastParts;
  QString m_lastCallButton;
  QPointer<QWidget> m_lastBalloon;  // the tray balloon written last
  QMap<QString, QString> m_lastShown;
  QElapsedTimer m_loopClock;
};

#endif
