/*
 * Plays movies inside a rich-text document. Each new frame reaches animate(), which finds the
 * movie's URL in m_movies and stores the frame as the image resource of that URL.
 */
#include "textbrowser.h"

#include <QMovie>

TextBrowser::TextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TextBrowser::addAnimation(const QUrl& url, const QString& fileName) {
  auto* movie = new QMovie(fileName, QByteArray(), this);
  m_movies.insert(movie, url);
  connect(movie, &QMovie::frameChanged, this, &TextBrowser::animate);
  movie->start();
  // Pausing has to follow start(), since QMovie ignores it while not running; showEvent() resumes
  // the movie later.
  if (!isVisible()) movie->setPaused(true);
}

void TextBrowser::showEvent(QShowEvent* ev) {
  for (QMovie* movie : m_movies.keys()) movie->setPaused(false);
  QTextBrowser::showEvent(ev);
}

void TextBrowser::hideEvent(QHideEvent* ev) {
  for (QMovie* movie : m_movies.keys()) movie->setPaused(true);
  QTextBrowser::hideEvent(ev);
}

void TextBrowser::animate() {
  auto* movie = qobject_cast<QMovie*>(sender());
  // sender() is null when the slot is called directly.
  if (movie == nullptr || !m_movies.contains(movie)) return;
  document()->addResource(QTextDocument::ImageResource, m_movies.value(movie),
                          movie->currentPixmap());
  // Laying the document out again draws the new frame.
  setLineWrapColumnOrWidth(lineWrapColumnOrWidth());
}

void TextBrowser::mousePressEvent(QMouseEvent* ev) {
  emit clicked(ev);
  QTextBrowser::mousePressEvent(ev);
}
