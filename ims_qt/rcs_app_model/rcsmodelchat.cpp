/*
 * Keeps two separate records, a list of open handles and a map from URI to handle. Opening or
 * closing a handle leaves the map alone, and mapping one does not open it; forgetChatHandle alone
 * changes both.
 */
#include "rcsmodelchat.h"

RcsModelChat* RcsModelChat::instance() {
  static RcsModelChat* model = new RcsModelChat;
  return model;
}

bool RcsModelChat::containsChatHandle(quint32 handle) const {
  return m_openHandles.contains(handle);
}

quint32 RcsModelChat::chatHandle(const QString& uri) const { return m_uriHandles.value(uri, 0); }

QString RcsModelChat::chatUri(quint32 handle) const {
  return handle == 0 ? QString() : m_uriHandles.key(handle);
}

void RcsModelChat::setChatHandle(quint32 handle, const QString& uri) {
  m_uriHandles.insert(uri, handle);
}

void RcsModelChat::addChatHandle(quint32 handle) {
  if (!m_openHandles.contains(handle)) m_openHandles.append(handle);
}

void RcsModelChat::removeChatHandle(quint32 handle) { m_openHandles.removeAll(handle); }

void RcsModelChat::forgetChatHandle(quint32 handle) {
  removeChatHandle(handle);
  for (auto it = m_uriHandles.begin(); it != m_uriHandles.end();) {
    // erase returns the next iterator, so the walk stays valid.
    it = it.value() == handle ? m_uriHandles.erase(it) : std::next(it);
  }
}

// With 1, 2 and 4 mapped this gives 3, and again 3 until setChatHandle maps it.
quint32 RcsModelChat::unusedHandle() const {
  const QList<quint32> used = m_uriHandles.values();
  quint32 handle = 1;
  while (used.contains(handle)) ++handle;
  return handle;
}
