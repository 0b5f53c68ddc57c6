// The periods the user picks the history by, and where each starts.
#ifndef OSTREL_HISTORYPERIOD_H
#define OSTREL_HISTORYPERIOD_H

#include <QDateTime>

enum HistoryPeriod { Today = 0, Yesterday = 1, LastWeek = 2, LastMonth = 3, All = 4 };

// Seconds since 1970 UTC at which the period begins, seen from now (local
// time): midnight that began today, one day or seven days before it, one
// calendar month before it; 0 for All and any other value.
quint32 historyPeriodStart(int period, const QDateTime& now);

#endif
