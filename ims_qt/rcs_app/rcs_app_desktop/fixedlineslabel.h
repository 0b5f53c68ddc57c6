// A line of words under a field that keeps the same room whatever it
// says: a fixed number of lines high, as wide as its layout makes it, so
// that the widgets around it never move as it changes. Its lines break at
// blanks only, so that no address is torn in two. A text too long for its
// lines ends in "…" and is shown whole as its tooltip.
#ifndef OSTREL_FIXEDLINESLABEL_H
#define OSTREL_FIXEDLINESLABEL_H

#include <QLabel>

class FixedLinesLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FixedLinesLabel(QWidget* parent = nullptr);

  // How many lines of room it keeps (two at first).
  void setLines(int lines);
  // The text to say; what it shows is what of it fits.
  void say(const QString& text);
  // The whole text said last.
  QString said() const { return m_said; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void keepRoom();
  void fit();

  QString m_said;
  int m_lines = 2;
  int m_room = 0;  // its height
};

#endif
