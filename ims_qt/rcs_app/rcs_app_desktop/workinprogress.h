// What a sign-out or a restart would cut: the calls, file transfers and
// image shares under way, placed, sent or offered either way, from their
// start until their controller tells of their end, however they ended.
// What would do either asks first, naming them (sentence), and may wait
// for the last one to end (allEnded).
#ifndef OSTREL_WORKINPROGRESS_H
#define OSTREL_WORKINPROGRESS_H

#include <QObject>
#include <QSet>

class WorkInProgress : public QObject {
  Q_OBJECT
 public:
  // Listens to the call, file transfer and image share controllers, made
  // here when missing (they belong to the GUI thread).
  explicit WorkInProgress(QObject* parent);
  bool any() const { return count() != 0; }
  // How many are under way, of every kind.
  int count() const;
  // Whether what is under way is one call alone.
  bool oneCall() const { return count() == 1 && !m_under[Call].isEmpty(); }
  // What is under way, in words: "A call is in progress.", "A file
  // transfer and an image share are in progress.".
  QString sentence() const;

 signals:
  void allEnded();

 private:
  enum Kind { Call, File, Image, Kinds };
  void listenToCalls();
  void listenToTransfers();
  void started(Kind kind, quint32 hService);
  void ended(Kind kind, quint32 hService);

  // By kind: the services' handles count apart.
  QSet<quint32> m_under[Kinds];
};

#endif
