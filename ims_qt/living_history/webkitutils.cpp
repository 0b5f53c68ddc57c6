/*
 * Opens files and supplies texts and pictures for the page's entries. The page names a file by
 * history id, or by kind and handle, never by path; the recorded path is looked up and must pass
 * mayOpen() before the opener gets it. Durations, outcomes and sizes come from shared text
 * functions.
 */
#include "webkitutils.h"

#include "history_text.h"
#include "offer_names.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// The side of a contact's picture on the page (style.css's user_avatar).
constexpr int kPhotoSide = 48;
}  // namespace

WebKitUtils::WebKitUtils(QString downloadFolder, Opener opener)
    : m_downloadFolder(std::move(downloadFolder)), m_opener(std::move(opener)) {
  if (!m_opener) m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString WebKitUtils::defaultDownloadFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// The slash after the folder keeps a sibling such as "Downloads-old" from matching "Downloads". A
// missing file has an empty canonical path and so fails the prefix test.
bool WebKitUtils::mayOpen(const QString& path) const {
  const QFileInfo file(path);
  const QString folder = QFileInfo(m_downloadFolder).canonicalFilePath();
  const QString real = file.canonicalFilePath();
  // Canonical paths, so that a link or ".." cannot lead out of the folder.
  return !folder.isEmpty() && real.startsWith(folder + '/') && QFileInfo(real).isFile() &&
         !QFileInfo(real).isExecutable() &&
         QFileInfo(real).suffix().compare("desktop", Qt::CaseInsensitive) != 0;
}

void WebKitUtils::open(const QString& path, const QString& shownAs) {
  // An unknown id or key arrives here as an empty path. The log names the entry, not the path.
  if (path.isEmpty() || !mayOpen(path)) {
    qDebug() << "[WebKitUtils] not opened:" << shownAs;
    return;
  }
  m_opener(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
}

void WebKitUtils::openFile(qint64 historyId) {
  open(m_files.value(historyId), "history id " + QString::number(historyId));
}

void WebKitUtils::openLiveFile(const QString& kind, quint32 hService) {
  const QString key = liveKey(kind, hService);
  open(m_liveFiles.value(key), key);
}

QString WebKitUtils::formatTime(quint64 milliseconds) const {
  return QString::fromStdString(DurationText(milliseconds));
}

QString WebKitUtils::callOutcome(int state, bool outgoing) const {
  return QString::fromStdString(CallOutcomeText(state, outgoing));
}

QString WebKitUtils::transferOutcome(bool image, int state, bool outgoing) const {
  return QString::fromStdString(TransferOutcomeText(image, state, outgoing));
}

// In units of 1000, as the offer dialogs and the size limits count.
QString WebKitUtils::formatFileSize(qlonglong size) const {
  // A negative size would wrap in the cast to quint64, so it is written out as it is.
  if (size < 0) return QString::number(size) + " Bytes";
  return QString::fromStdString(OfferSizeText(static_cast<quint64>(size)));
}

QPixmap WebKitUtils::getPixmapFromFile(qint64 historyId) const {
  const auto found = m_files.constFind(historyId);
  return found == m_files.constEnd() ? QPixmap() : QPixmap(found.value());
}

QPixmap WebKitUtils::getContactPicture(qint64 historyId) const {
  const QString path = m_pictures.value(historyId);
  if (path.isEmpty()) return QPixmap();
  const auto known = m_photos.constFind(path);
  if (known != m_photos.constEnd()) return known.value();
  QPixmap photo(path);
  if (!photo.isNull()) photo = photo.scaled(kPhotoSide, kPhotoSide, Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation);
  // A picture that failed to load is kept as well, so its file is not read again at each request.
  m_photos.insert(path, photo);
  return photo;
}
