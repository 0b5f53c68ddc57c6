// A read-only rich-text view without scroll bars that animates pictures
// inside its text (one movie per picture URL) and reports mouse presses;
// wheel turns go to its parent. Nothing creates it.
#ifndef OSTREL_TEXTBROWSER_H
#define OSTREL_TEXTBROWSER_H

#include <QHash>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QUrl>

class QMovie;

class TextBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TextBrowser(QWidget* parent = nullptr);
  void addAnimation(const QUrl& url, const QString& fileName);

 signals:
  void clicked(QMouseEvent* ev);

 private slots:
  void animate();

 protected:
  void mousePressEvent(QMouseEvent* ev) override;
  void wheelEvent(QWheelEvent* ev) override { ev->ignore(); }
  // Its pictures move only while it is shown: a hidden view would still
  // wake the program at every frame.
  void showEvent(QShowEvent* ev) override;
  void hideEvent(QHideEvent* ev) override;

 private:
  QHash<QMovie*, QUrl> m_movies;
};

#endif
