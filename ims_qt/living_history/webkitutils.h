// What the history page's script cannot do alone: open a stored file,
// write a duration and a size as text, read a stored picture. The page
// names files by history id only; the view records which file each id
// showed, and only a recorded file inside the download folder that is
// neither executable nor a ".desktop" launcher is ever opened.
#ifndef OSTREL_WEBKITUTILS_H
#define OSTREL_WEBKITUTILS_H

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QUrl>
#include <functional>

class WebKitUtils : public QObject {
  Q_OBJECT
 public:
  using Opener = std::function<bool(const QUrl&)>;
  // Opens with the desktop's default program unless an opener is given.
  explicit WebKitUtils(QString downloadFolder = defaultDownloadFolder(), Opener opener = {});
  static QString defaultDownloadFolder();

  void recordFile(qint64 historyId, const QString& path) { m_files.insert(historyId, path); }
  void forgetFiles() { m_files.clear(); }

  Q_INVOKABLE void openFile(qint64 historyId);
  Q_INVOKABLE QString formatTime(quint64 milliseconds) const;
  Q_INVOKABLE QString formatFileSize(qlonglong fileSizeInBytes) const;
  Q_INVOKABLE QPixmap getPixmapFromFile(qint64 historyId) const;

 private:
  bool mayOpen(const QString& path) const;

  QString m_downloadFolder;
  Opener m_opener;
  QHash<qint64, QString> m_files;
};

#endif
