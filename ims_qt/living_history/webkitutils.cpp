#include "webkitutils.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString Rounded(double quotient, const char* unit) {
  const double value = static_cast<int>(quotient * 100 + 0.5) / 100.0;
  return QString::number(value, 'g', 6) + unit;
}

}  // namespace

WebKitUtils::WebKitUtils(QString downloadFolder, Opener opener)
    : m_downloadFolder(std::move(downloadFolder)), m_opener(std::move(opener)) {
  if (!m_opener) m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString WebKitUtils::defaultDownloadFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

bool WebKitUtils::mayOpen(const QString& path) const {
  const QFileInfo file(path);
  const QString folder = QFileInfo(m_downloadFolder).canonicalFilePath();
  const QString real = file.canonicalFilePath();
  // Canonical paths, so that a link or ".." cannot lead out of the folder.
  return !folder.isEmpty() && real.startsWith(folder + '/') && QFileInfo(real).isFile() &&
         !QFileInfo(real).isExecutable() &&
         QFileInfo(real).suffix().compare("desktop", Qt::CaseInsensitive) != 0;
}

void WebKitUtils::openFile(qint64 historyId) {
  const auto found = m_files.constFind(historyId);
  if (found == m_files.constEnd() || !mayOpen(found.value())) {
    qDebug() << "[WebKitUtils] not opened, history id" << historyId;
    return;
  }
  m_opener(QUrl::fromLocalFile(QFileInfo(found.value()).canonicalFilePath()));
}

QString WebKitUtils::formatTime(quint64 milliseconds) const {
  // Whole days count into the hours: a day-long call reads 24 Hours.
  const quint64 seconds = milliseconds / 1000;
  const quint64 hours = seconds / 3600;
  const quint64 minutes = seconds / 60 % 60;
  if (hours == 0 && minutes == 0) return QString("%1 Secs").arg(seconds % 60);
  if (hours != 0) {
    return QString("%1 Hours %2 Mins %3 Secs")
        .arg(QString::number(hours), QString::number(minutes), QString::number(seconds % 60));
  }
  return QString("%1 Mins %2 Secs").arg(QString::number(minutes), QString::number(seconds % 60));
}

QString WebKitUtils::formatFileSize(qlonglong size) const {
  if (size < 1024) return QString::number(size) + " Bytes";
  if (size < 1048576) return Rounded(size / 1024.0, " KB");
  if (size < 1073741824) return Rounded(size / 1048576.0, " MB");
  return Rounded(size / 1073741824.0, " GB");
}

QPixmap WebKitUtils::getPixmapFromFile(qint64 historyId) const {
  const auto found = m_files.constFind(historyId);
  return found == m_files.constEnd() ? QPixmap() : QPixmap(found.value());
}
