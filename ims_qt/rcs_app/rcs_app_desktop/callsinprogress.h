// The calls under way, placed or offered, from their start until the call
// controller tells of their end, however they ended. Signing out or
// restarting drops them, so what would do either asks first and may wait
// for the last one to end (allEnded).
#ifndef OSTREL_CALLSINPROGRESS_H
#define OSTREL_CALLSINPROGRESS_H

#include <QObject>
#include <QSet>

class CallsInProgress : public QObject {
  Q_OBJECT
 public:
  // Listens to the call controller, which must exist (it is made on the
  // GUI thread).
  explicit CallsInProgress(QObject* parent);
  bool any() const { return !m_calls.isEmpty(); }

 signals:
  void allEnded();

 private:
  void started(quint32 hService);
  void ended(quint32 hService);

  QSet<quint32> m_calls;
};

#endif
