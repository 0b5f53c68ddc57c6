/*
 * Formats an entry's facts as an HTML block for the plain-widget timeline, and turns stored paths
 * to forward slashes.
 */
#include "livinghistorywidget.h"

LivingHistoryWidget::LivingHistoryWidget(const LivingHistoryItem& item, QObject* parent)
    : QObject(parent), m_item(item) {}

// The four-argument arg() fills the places in one pass, so a "%1" within the entry's text stays as
// typed. Handle 9 gives the id "_9".
void LivingHistoryWidget::fillHtml(const char* kind) {
  // Every value is escaped: the item's text may hold a peer's words.
  m_html = QString("<div class=\"widget\" id=\"_%1\"><div class=\"date\"><div>%2</div></div>"
                   "<div class=\"content\"><span class=\"icon %3\"></span><p>%4</p>"
                   "<br class=\"clear\"/></div></div>")
               .arg(QString::number(m_item.serviceHandle()),
                    m_item.dateTime().toString(Qt::TextDate).toHtmlEscaped(), QLatin1String(kind),
                    m_item.text().toHtmlEscaped());
}

QString FileTransferLivingHistoryWidget::filePath() {
  m_filePath.replace('\\', '/');
  return m_filePath;
}

QString ImageShareLivingHistoryWidget::imagePath() {
  m_imagePath.replace('\\', '/');
  return m_imagePath;
}
