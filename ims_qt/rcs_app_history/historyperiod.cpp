/*
 * Finds a period's start by setting now to midnight, then stepping back in calendar days or
 * months.
 */
#include "historyperiod.h"

quint32 historyPeriodStart(int period, const QDateTime& now) {
  QDateTime midnight = now;
  midnight.setTime(QTime(0, 0));
  switch (period) {
    case Today: return static_cast<quint32>(midnight.toSecsSinceEpoch());
    case Yesterday: return static_cast<quint32>(midnight.addDays(-1).toSecsSinceEpoch());
    case LastWeek: return static_cast<quint32>(midnight.addDays(-7).toSecsSinceEpoch());
    // A day the earlier month lacks becomes its last: 31 March gives 28 February.
    case LastMonth: return static_cast<quint32>(midnight.addMonths(-1).toSecsSinceEpoch());
    default: return 0;
  }
}
