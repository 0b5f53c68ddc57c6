// The facts only one kind of entry has, paired with its item: a chat
// line's message, a call's duration, a transfer's or share's file. Plain
// objects the timelines turn into page calls; the class matches the
// item's service type (chat 0, file 1, image 2, call 6).
#ifndef OSTREL_LIVINGHISTORYWIDGET_H
#define OSTREL_LIVINGHISTORYWIDGET_H

#include <QObject>

#include "livinghistoryitem.h"

class LivingHistoryWidget : public QObject {
  Q_OBJECT
 public:
  LivingHistoryWidget(const LivingHistoryItem& item, QObject* parent);
  LivingHistoryItem item() const { return m_item; }
  void setState(int state) { m_state = state; }
  int state() const { return m_state; }
  // The entry as the scroll-area timeline shows it.
  virtual void updateHtml() = 0;
  QString html() const { return m_html; }

 protected:
  void fillHtml(const char* kind);

 private:
  QString m_html;
  int m_state = 0;
  LivingHistoryItem m_item;
};

class FileTransferLivingHistoryWidget : public LivingHistoryWidget {
  Q_OBJECT
 public:
  using LivingHistoryWidget::LivingHistoryWidget;
  void setFilePath(const QString& path) { m_filePath = path; }
  QString filePath();  // with forward slashes, kept so
  void setFileSize(quint64 size) { m_fileSize = size; }
  quint64 fileSize() const { return m_fileSize; }
  void setProgress(int) {}
  void updateHtml() override {}

 private:
  quint64 m_fileSize = 0;
  QString m_filePath;
};

class VoipCallLivingHistoryWidget : public LivingHistoryWidget {
  Q_OBJECT
 public:
  using LivingHistoryWidget::LivingHistoryWidget;
  void setDuration(uint milliseconds) { m_duration = milliseconds; }
  uint duration() const { return m_duration; }
  void updateHtml() override { fillHtml("voip"); }

 private:
  uint m_duration = 0;
};

class ChatLivingHistoryWidget : public LivingHistoryWidget {
  Q_OBJECT
 public:
  using LivingHistoryWidget::LivingHistoryWidget;
  void setMessage(const QString& message) { m_message = message; }
  QString message() const { return m_message; }
  // The line's own row in the store (receipts find it by that), 0 for none.
  void setLineId(qint64 id) { m_lineId = id; }
  qint64 lineId() const { return m_lineId; }
  void updateHtml() override { fillHtml("chat"); }

 private:
  QString m_message;
  qint64 m_lineId = 0;
};

class ImageShareLivingHistoryWidget : public LivingHistoryWidget {
  Q_OBJECT
 public:
  using LivingHistoryWidget::LivingHistoryWidget;
  void setImagePath(const QString& path) { m_imagePath = path; }
  QString imagePath();  // with forward slashes, kept so
  void setImageSize(quint64 size) { m_imageSize = size; }
  quint64 imageSize() const { return m_imageSize; }
  void updateHtml() override { fillHtml("image_share"); }

 private:
  QString m_imagePath;
  quint64 m_imageSize = 0;
};

#endif
