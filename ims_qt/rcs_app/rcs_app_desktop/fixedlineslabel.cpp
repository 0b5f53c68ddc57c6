#include "fixedlineslabel.h"

#include <QEvent>
#include <QTextLayout>

namespace {

// The lines text wraps into at width in font, as far as `lines` of them
// hold it; the last one cut short with "…" when more would follow
// (*pWhole false then). Each line ends where it did here: the label needs
// to wrap none again.
QString FittedText(const QString& text, const QFont& font, int width, int lines, bool* pWhole) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList shown;
  *pWhole = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (shown.size() + 1 == lines) {
      const QString rest = text.mid(line.textStart()).trimmed();
      shown << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      *pWhole = shown.last() == rest;
      break;
    }
    shown << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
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
