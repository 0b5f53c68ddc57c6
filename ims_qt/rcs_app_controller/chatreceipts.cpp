/*
 * Two tables carry the work. A line enters through sent() under its message id; a receipt looks it
 * up there, and advance() moves it on if the report counts, copies it out to the caller and drops
 * it once settled. messageFailed() acts only while no receipt has moved the line. Owed
 * notifications wait under a ticket from owe() until take() hands them out. Nothing here locks, so
 * the calls must share one thread.
 */
#include "chatreceipts.h"

#include "bare_sip_uri.h"
#include "historyitems.h"

namespace {

// What the core reports (RFC 5438's dispositions and statuses).
constexpr int kDelivery = 1;
constexpr int kDisplay = 4;
constexpr int kDelivered = 0, kFailed = 1, kForbidden = 4, kError = 5, kDisplayed = 6;

// Lines and notifications kept at most: a peer that never answers must
// not make them grow for as long as the program runs.
constexpr int kMostKept = 1000;

// How far a line got; a notification only ever takes it further.
int Progress(int state) {
  switch (state) {
    case ChatLineNotDelivered: return 1;
    case ChatLineDelivered: return 2;
    case ChatLineRead: return 3;
    default: return 0;
  }
}

// Gives 0 when the report says nothing new about a line, such as a display notification with an
// error status; ChatLineStateAfter then leaves the state alone.
int ToldState(int disposition, int status) {
  if (disposition == kDisplay && status == kDisplayed) return ChatLineRead;
  if (disposition != kDelivery) return 0;
  if (status == kDelivered) return ChatLineDelivered;
  if (status == kFailed || status == kForbidden || status == kError) return ChatLineNotDelivered;
  return 0;
}

// Read or lost: nothing more can come of it.
bool Settled(int state) { return state == ChatLineRead || state == ChatLineNotDelivered; }

}  // namespace

QString ChatPartyOf(const QString& uri) {
  return QString::fromStdString(BareSipUri(uri.toStdString()));
}

int ChatLineStateAfter(int state, int disposition, int status) {
  // A delivery report (1, 0) for a line already read weighs 2 against 3, so it stays read; for a
  // line just sent it weighs 2 against 0 and counts.
  const int told = ToldState(disposition, status);
  return told != 0 && Progress(told) > Progress(state) ? told : state;
}

void ChatReceipts::sent(const QByteArray& messageId, const QString& uri, quint64 key) {
  if (messageId.isEmpty()) return;
  if (m_lines.size() >= kMostKept) m_lines.erase(m_lines.begin());
  m_lines.insert(messageId, {uri, key, ChatLineSent});
}

bool ChatReceipts::advance(QHash<QByteArray, Sent>::iterator found, int disposition, int status,
                           Sent* pLine) {
  const int state = ChatLineStateAfter(found->state, disposition, status);
  if (state == found->state) return false;
  found->state = state;
  *pLine = *found;
  // Erasing invalidates found, so the caller's copy is made first. With the line gone, a repeated
  // notification finds nothing and reports false.
  if (Settled(state)) m_lines.erase(found);
  return true;
}

bool ChatReceipts::sessionReceipt(const QByteArray& messageId, int disposition, int status,
                                  Sent* pLine) {
  const auto found = m_lines.find(messageId);
  return found != m_lines.end() && advance(found, disposition, status, pLine);
}

bool ChatReceipts::messageReceipt(const QByteArray& messageId, const QString& sender,
                                  int disposition, int status, Sent* pLine) {
  const auto found = m_lines.find(messageId);
  // The sender is checked before advance(), so a notification from another party leaves the line
  // untouched.
  return found != m_lines.end() && ChatPartyOf(found->uri) == ChatPartyOf(sender) &&
         advance(found, disposition, status, pLine);
}

bool ChatReceipts::messageFailed(const QByteArray& messageId, Sent* pLine) {
  const auto found = m_lines.find(messageId);
  if (found == m_lines.end() || Progress(found->state) > 0) return false;
  found->state = ChatLineNotDelivered;
  *pLine = *found;
  m_lines.erase(found);
  return true;
}

quint64 ChatReceipts::owe(const Owed& owed) {
  if (m_owed.size() >= kMostKept) m_owed.remove(m_lastTicket - kMostKept + 1);
  // Counted up before use, so the first ticket is 1 and 0 names none.
  m_owed.insert(++m_lastTicket, owed);
  return m_lastTicket;
}

bool ChatReceipts::take(quint64 ticket, Owed* pOwed) {
  const auto found = m_owed.find(ticket);
  if (found == m_owed.end()) return false;
  *pOwed = *found;
  m_owed.erase(found);
  return true;
}
