// The chat handle registry: which chat sessions are connected, and which
// handle each remote URI was last served by. It is used on the GUI thread
// alone; the chat controller feeds it from signals queued there.
#ifndef OSTREL_RCSMODELCHAT_H
#define OSTREL_RCSMODELCHAT_H

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class RcsModelChat : public QObject {
  Q_OBJECT
 public:
  static RcsModelChat* instance();

  // Whether the handle's session is connected.
  bool containsChatHandle(quint32 handle) const;
  // The handle mapped to the URI (exact text), 0 when none.
  quint32 chatHandle(const QString& uri) const;
  // The URI a handle serves, empty when none.
  QString chatUri(quint32 handle) const;
  // Maps the URI to the handle, replacing the URI's earlier handle.
  void setChatHandle(quint32 handle, const QString& uri);
  void addChatHandle(quint32 handle);
  void removeChatHandle(quint32 handle);
  // A session that ended: off the open list and off the URI it served,
  // so that the next line to that URI starts a new one.
  void forgetChatHandle(quint32 handle);
  // The smallest handle from 1 that no URI is mapped to: a page-mode
  // party's own.
  quint32 unusedHandle() const;

 private:
  RcsModelChat() = default;

  QList<quint32> m_openHandles;
  QMap<QString, quint32> m_uriHandles;
};

#endif
