// What the history page's script cannot do alone: open a stored file or
// the file of a live entry once it completed, write a duration and a size
// as text, say what a call or transfer came to, read a stored picture or a contact's photo. The page names files by history id, or
// by the live entry's kind and service handle, only; the view records
// which file each showed, and only a recorded file inside the download folder that is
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
  // The photo of a stored entry's contact, as the contact list keeps it.
  void recordPicture(qint64 historyId, const QString& path) { m_pictures.insert(historyId, path); }
  void forgetFiles() {
    m_files.clear();
    m_pictures.clear();
    m_photos.clear();
  }
  // The file a live entry of that kind ("file_transfer", "image_share")
  // shows; kept while the view lives, as live entries are.
  void recordLiveFile(const QString& kind, quint32 hService, const QString& path) {
    m_liveFiles.insert(liveKey(kind, hService), path);
  }

  Q_INVOKABLE void openFile(qint64 historyId);
  Q_INVOKABLE void openLiveFile(const QString& kind, quint32 hService);
  Q_INVOKABLE QString formatTime(quint64 milliseconds) const;
  // What a call or a transfer came to, in the words the page shows for it
  // live and stored alike (history_text's table).
  Q_INVOKABLE QString callOutcome(int state, bool outgoing) const;
  Q_INVOKABLE QString transferOutcome(bool image, int state, bool outgoing) const;
  Q_INVOKABLE QString formatFileSize(qlonglong fileSizeInBytes) const;
  Q_INVOKABLE QPixmap getPixmapFromFile(qint64 historyId) const;
  // The recorded photo of the entry's contact in the page's 48 by 48
  // pixels (its shape kept); null when none was recorded or it is no picture.
  Q_INVOKABLE QPixmap getContactPicture(qint64 historyId) const;

 private:
  static QString liveKey(const QString& kind, quint32 hService) {
    return kind + '_' + QString::number(hService);
  }
  bool mayOpen(const QString& path) const;
  void open(const QString& path, const QString& shownAs);

  QString m_downloadFolder;
  Opener m_opener;
  QHash<qint64, QString> m_files;
  QHash<QString, QString> m_liveFiles;
  QHash<qint64, QString> m_pictures;
  // Each photo read and scaled once per period shown: a contact's entries
  // all show it.
  mutable QHash<QString, QPixmap> m_photos;
};

#endif
