#include "fixedlineslabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QTextLayout>

namespace {

// Whether the label lays line out whole on one line of width: its own
// wrapping also counts how far the last glyph reaches past its advance
// (the "r" of "or"), which the font's advances alone miss.
bool FitsOneLine(const QString& line, const QFont& font, int width) {
  QTextLayout layout(line, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  first.setLineWidth(width);
  layout.endLayout();
  return first.textLength() == line.size();
}

// rest cut short with "…" to a line of width the label lays out whole.
QString Elided(const QString& rest, const QFont& font, int width) {
  const QFontMetricsF metrics(font);
  QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
  for (int room = width - 1; room > 0 && !FitsOneLine(cut, font, width); --room)
    cut = metrics.elidedText(rest, Qt::ElideRight, room);
  return cut;
}

// The lines text fills at width in font, broken at blanks only: the
// script's own rules would also break after the ":" of "tel:+4930123" or
// inside "sip:bob@example.net", and a person cannot read an address torn
// in two. What more lines would hold, or a word wider than a line, is cut
// short with "…" on the last line it reaches (*pWhole false then). Each
// line fits its width: the label needs to wrap none again.
QString FittedText(const QString& text, const QFont& font, int width, int lines, bool* pWhole) {
  const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
  const auto fits = [&](const QString& line) { return FitsOneLine(line, font, width); };
  QStringList shown;
  int next = 0;
  while (next < words.size() && shown.size() + 1 < lines && fits(words[next])) {
    QString line = words[next++];
    while (next < words.size() && fits(line + ' ' + words[next])) line += ' ' + words[next++];
    shown << line;
  }
  const QString rest = words.mid(next).join(' ');
  *pWhole = rest.isEmpty() || fits(rest);
  if (!rest.isEmpty()) shown << (*pWhole ? rest : Elided(rest, font, width));
  return shown.join('\n');
}

}  // namespace

FixedLinesLabel::FixedLinesLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  keepRoom();
}

void FixedLinesLabel::setLines(int lines) {
  m_lines = std::max(1, lines);
  keepRoom();
  fit();
}

void FixedLinesLabel::say(const QString& text) {
  m_said = text;
  fit();
}

// As high as a label of its font lays out that many lines: the first line
// of a label's text takes a little more than the next ones.
void FixedLinesLabel::keepRoom() {
  QLabel probe;
  probe.setFont(font());
  probe.setWordWrap(true);
  probe.setText(QString("X\n").repeated(m_lines - 1) + "X");
  const QMargins margins = contentsMargins();
  m_room = probe.heightForWidth(QWIDGETSIZE_MAX) + margins.top() + margins.bottom() + 2 * margin();
  setFixedHeight(m_room);
}

// Its width is the layout's to give: a long text would widen the column
// it shares with the field above it.
QSize FixedLinesLabel::sizeHint() const { return QSize(0, m_room); }
QSize FixedLinesLabel::minimumSizeHint() const { return sizeHint(); }

// Fitted to the width it is shown at: a hidden one's width is none its
// layout gave it yet.
void FixedLinesLabel::fit() {
  const int width = contentsRect().width() - 2 * margin();
  bool whole = true;
  const bool fitted = isVisible() && width > 0 && !m_said.isEmpty();
  QLabel::setText(fitted ? FittedText(m_said, font(), width, m_lines, &whole) : m_said);
  setToolTip(whole ? QString() : m_said);
}

void FixedLinesLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void FixedLinesLabel::showEvent(QShowEvent* event) {
  fit();
  QLabel::showEvent(event);
}

// A style sheet or font of its own may change its lines' height.
void FixedLinesLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    keepRoom();
    fit();
  }
}
