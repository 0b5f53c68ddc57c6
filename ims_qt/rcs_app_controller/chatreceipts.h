// What becomes of the user's chat lines after they went out, and what the
// user owes the peers' lines: the delivery and display notifications
// (IMDN, RFC 5438) the core reports, matched to the lines the pages sent,
// and the display notifications a peer's line asked for, owed until the
// line is on the screen. The chat controller keeps one, on the GUI thread.
#ifndef OSTREL_CHATRECEIPTS_H
#define OSTREL_CHATRECEIPTS_H

#include <QByteArray>
#include <QHash>
#include <QString>

// A line's state once a notification about it came (ChatLineState):
// state as it was when none applies, as a late or repeated notification
// never takes a line back (read stays read, delivered never turns failed).
int ChatLineStateAfter(int state, int disposition, int status);
// The party a URI names, as receipts and chat routes key it: its bare SIP
// address.
QString ChatPartyOf(const QString& uri);

class ChatReceipts {
 public:
  // A line a page sent (its key) to a party.
  struct Sent {
    QString uri;
    quint64 key = 0;
    int state = 0;
  };
  // A notification owed: a session's line by its IMDN id, or a page-mode
  // message by the core's handle.
  struct Owed {
    quint32 hService = 0;
    QByteArray imdnId;
    quint64 hMessage = 0;
  };

  // A line that went, in a session or as a page-mode message, under the
  // message id the core gave it.
  void sent(const QByteArray& messageId, const QString& uri, quint64 key);
  // The line a notification tells of, with its new state; false when it
  // tells of no line of ours or changes nothing. A session's notification
  // comes from the session's party; a page-mode one counts only when its
  // sender is the party the line went to.
  bool sessionReceipt(const QByteArray& messageId, int disposition, int status, Sent* pLine);
  bool messageReceipt(const QByteArray& messageId, const QString& sender, int disposition,
                      int status, Sent* pLine);
  // The line whose page-mode message failed after it went, now not
  // delivered; false when it names no line still on its way.
  bool messageFailed(const QByteArray& messageId, Sent* pLine);

  // A ticket for a notification owed; take() gives it back once.
  quint64 owe(const Owed& owed);
  bool take(quint64 ticket, Owed* pOwed);

 private:
  bool advance(QHash<QByteArray, Sent>::iterator found, int disposition, int status, Sent* pLine);

  QHash<QByteArray, Sent> m_lines;  // by message id
  QHash<quint64, Owed> m_owed;
  quint64 m_lastTicket = 0;
};

#endif
