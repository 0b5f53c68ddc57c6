// The history as the timeline reads it, at scale. (1) The whole-history
// statement over 100,000 result rows (chats with two lines each, files,
// images, calls): HistoryQueryModel from setPeriod(All) to queryChanged()
// with every row fetched and copied, beside the sqlite3 shell running the
// same statement on the same file in the same run (its ".timer" real
// time); medians of five, and their ratio (goal: under 2); and how long
// deleting a model a tenth into its query waits, against the query's
// time. (2) The query plan of periods 0 to 3 (goal: startTimeIndex). (3) The history tab's
// rebuild at 1,000, 10,000 and 100,000 rows: time to the page's last
// flush and the longest gap of the event loop meanwhile (goal: under
// 200 ms), beside the longest gap of the same loop doing nothing but
// 30 ms slices of work for as long: what the machine's load adds. The
// GUI thread's own CPU time in its longest gap and over the rebuild says
// how much of a gap is the page's work and how much is waiting for a core.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebFrame>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "desktoppaths.h"
#include "historyquerymodel.h"
#include "personallivinghistorytimeline.h"
#include "rcsctrldataprovider.h"

namespace {

constexpr int kRounds = 5;
const char* const kStatement =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on (h.comm_history_id=c._id) left "
    "outer join voip_video_history v on (v.comm_history_id=c._id ) left outer join (select UserId "
    "as NamedNumber, min(RecordId) as NamedId from Contacts group by UserId) named on "
    "(named.NamedNumber = c.Number) left outer join Contacts contact on (contact.RecordId = "
    "coalesce(named.NamedId, c.Contact_id)) where c.start_time >= :startTime order by CASE WHEN "
    "h.iTime IS NULL THEN c.start_time ELSE h.iTime END asc;";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A data.db in folder whose whole-history result has rows rows: four
// events in five rows (every fourth a chat with two lines), the oldest
// 40 days back, one second apart.
std::string MakeDatabase(const std::string& folder, int rows) {
  QDir().mkpath(QString::fromStdString(folder));
  DesktopPaths::setFolders(QString::fromStdString(folder), QString::fromStdString(folder), "");
  RCSCtrlDataProvider::instance()->createSchema();
  delete RCSCtrlDataProvider::instance();
  const std::string events = std::to_string(rows * 4 / 5);
  const long long base = QDateTime::currentSecsSinceEpoch() - 40 * 86400;
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 50) "
      "INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) "
      "SELECT i, 'sip:user' || i || '@example.net', 'User ' || i, '' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + events + ") "
      "INSERT INTO COMMUNICATION_HISTORY SELECT i, i % 50 + 1, 'sip:user' || (i % 50 + 1) || "
      "'@example.net', CASE i % 4 WHEN 0 THEN 0 WHEN 1 THEN 1 WHEN 2 THEN 2 ELSE 6 END, i % 2, " +
      std::to_string(base) + " + i * 2 FROM n;"
      "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) "
      "SELECT _id, 'line one of ' || _id, 1, Start_Time, 0 FROM COMMUNICATION_HISTORY WHERE "
      "ServiceType = 0 UNION ALL SELECT _id, 'line two of ' || _id, 0, Start_Time + 1, 0 FROM "
      "COMMUNICATION_HISTORY WHERE ServiceType = 0;"
      "INSERT INTO File_Image_HISTORY SELECT _id, '/home/u/Downloads/file' || _id || '.png', "
      "_id * 7, 4 + _id % 2 FROM COMMUNICATION_HISTORY WHERE ServiceType IN (1, 2);"
      "INSERT INTO VOIP_VIDEO_HISTORY SELECT _id, (_id % 600) * 1000, CASE _id % 3 WHEN 0 THEN 6 "
      "WHEN 1 THEN 7 ELSE 10 END FROM COMMUNICATION_HISTORY WHERE ServiceType = 6;"
      "COMMIT;";
  const std::string file = folder + "/rows.sql";
  FILE* out = fopen(file.c_str(), "w");
  fputs(sql.c_str(), out);
  fclose(out);
  const std::string db = folder + "/data.db";
  Capture("sqlite3 " + db + " < " + file);
  return db;
}

// The shell's own real time for the statement, output discarded.
double ShellMilliseconds(const std::string& db) {
  const std::string script = db + ".shell";
  FILE* out = fopen(script.c_str(), "w");
  fprintf(out, ".parameter set :startTime 0\n.mode list\n.timer on\n%s\n", kStatement);
  fclose(out);
  const std::string text = Capture("sqlite3 " + db + " < " + script + " | grep 'Run Time'");
  double real = -1;
  sscanf(text.c_str(), "Run Time: real %lf", &real);
  return real * 1000;
}

double ModelMilliseconds() {
  HistoryQueryModel model;
  QSignalSpy changed(&model, &HistoryQueryModel::queryChanged);
  QElapsedTimer timer;
  timer.start();
  model.setPeriod(All);
  if (!changed.wait(120000)) return -1;
  const double ms = timer.nsecsElapsed() / 1e6;
  if (model.rowCount() == 0) return -1;
  return ms;
}

// How long deleting a model waits when its query has run for a tenth of
// the whole query's time.
double DiscardMilliseconds(double queryMs) {
  auto model = std::make_unique<HistoryQueryModel>();
  model->setPeriod(All);
  QCoreApplication::processEvents();
  QThread::msleep(static_cast<unsigned long>(queryMs / 10));
  QElapsedTimer timer;
  timer.start();
  model.reset();
  return timer.nsecsElapsed() / 1e6;
}

void CompareQuery(const std::string& folder) {
  const std::string db = MakeDatabase(folder, 100000);
  std::vector<double> model, shell, discard;
  int rows = 0;
  for (int round = 0; round < kRounds; ++round) {
    model.push_back(ModelMilliseconds());
    shell.push_back(ShellMilliseconds(db));
    discard.push_back(DiscardMilliseconds(model.back()));
  }
  {
    HistoryQueryModel count;
    QSignalSpy changed(&count, &HistoryQueryModel::queryChanged);
    count.setPeriod(All);
    changed.wait(120000);
    rows = count.rowCount();
  }
  printf("whole history, %d rows: model %.1f ms, sqlite3 shell %.1f ms, ratio %.2f (goal < 2)\n",
         rows, Median(model), Median(shell), Median(model) / Median(shell));
  printf("a model deleted a tenth into its query waited %.1f ms, %.3f of the query's time\n",
         Median(discard), Median(discard) / Median(model));
  for (int period = Today; period <= LastMonth; ++period) {
    const quint32 start = historyPeriodStart(period, QDateTime::currentDateTime());
    const std::string plan = Capture("sqlite3 " + db + " \".parameter set :startTime " +
                                     std::to_string(start) + "\" \"EXPLAIN QUERY PLAN " +
                                     kStatement + "\" | grep -c startTimeIndex");
    printf("period %d: plan uses startTimeIndex: %s\n", period,
           Trimmed(plan) == "0" ? "no" : "yes");
  }
}

// CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

// The longest time between two turns of the event loop while it runs,
// the CPU time the loop's thread used in it, and the most CPU time the
// thread used between two turns (what a core of its own would have made
// the longest gap).
class GapWatch {
 public:
  GapWatch() : m_startCpu(ThreadCpuMs()), m_lastCpu(m_startCpu) {
    m_ticker.setInterval(0);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      const qint64 now = m_clock.elapsed();
      const double cpu = ThreadCpuMs();
      if (now - m_lastTick > m_longest) {
        m_longest = now - m_lastTick;
        m_longestEnd = now;
        m_longestCpu = cpu - m_lastCpu;
      }
      m_mostCpu = std::max(m_mostCpu, cpu - m_lastCpu);
      m_lastTick = now;
      m_lastCpu = cpu;
    });
    m_clock.start();
    m_ticker.start();
  }
  qint64 elapsed() const { return m_clock.elapsed(); }
  qint64 longest() const { return m_longest; }
  qint64 longestEnd() const { return m_longestEnd; }
  double longestCpu() const { return m_longestCpu; }
  double mostCpu() const { return m_mostCpu; }
  double cpuSinceStart() const { return ThreadCpuMs() - m_startCpu; }

 private:
  QElapsedTimer m_clock;
  QTimer m_ticker;
  qint64 m_lastTick = 0;
  qint64 m_longest = 0;
  qint64 m_longestEnd = 0;
  double m_longestCpu = 0;
  double m_mostCpu = 0;
  double m_startCpu;
  double m_lastCpu;
};

// The peer of a rebuild's gap on this machine as loaded now: the same
// event loop, for as long, running nothing but work in slices of
// sliceMs, as the page means to lay out its entries.
qint64 SlicedLoopGap(qint64 durationMs, int sliceMs) {
  GapWatch watch;
  QTimer worker;
  worker.setInterval(0);
  QObject::connect(&worker, &QTimer::timeout, [sliceMs] {
    QElapsedTimer slice;
    slice.start();
    while (slice.elapsed() < sliceMs) {
    }
  });
  worker.start();
  while (watch.elapsed() < durationMs) QTest::qWait(5);
  return watch.longest();
}

void TimeRebuild(const std::string& folder, int rows) {
  MakeDatabase(folder, rows);
  PersonalLivingHistoryTimeline view;
  view.resize(640, 720);
  view.show();
  QTest::qWait(500);
  GapWatch watch;
  view.setHistoryModel(new HistoryQueryModel, All);
  QWebFrame* frame = view.page()->mainFrame();
  // Settled: every call evaluated; then the page's batch laid out.
  while (watch.elapsed() < 600000) {
    QTest::qWait(5);
    if (view.isSettled() &&
        frame->evaluateJavaScript("coalescedHTML !== null && !coalescedHTML.coalescing &&"
                                  " pageStats.flushes > 0").toBool()) {
      break;
    }
  }
  const qint64 flushed = watch.elapsed();
  const double cpu = watch.cpuSinceStart();
  const qint64 gap = watch.longest();
  printf("rebuild, %6d rows: last flush after %lld ms, %d entries, longest event-loop gap %lld ms "
         "ending at %lld ms (goal < 200)\n",
         rows, static_cast<long long>(flushed),
         frame->evaluateJavaScript("$('#HistoryItem .widget').length").toInt(),
         static_cast<long long>(gap), static_cast<long long>(watch.longestEnd()));
  printf("  GUI thread's own CPU: %.0f ms in the longest gap, at most %.0f ms between two turns, "
         "%.0f ms over the rebuild\n",
         watch.longestCpu(), watch.mostCpu(), cpu);
  // Whether the gap is the page's own layout of a slice or lies outside it.
  printf("  longest slice the page laid out: %d ms for %d entries in %d slices\n",
         frame->evaluateJavaScript("pageStats.longestSliceMs").toInt(),
         frame->evaluateJavaScript("pageStats.longestSliceEntries").toInt(),
         frame->evaluateJavaScript("pageStats.flushes").toInt());
  // A picture the page lacks is asked for again in every slice.
  printf("  requests the page made: %d\n", view.network().requested().size());
  const qint64 peer = SlicedLoopGap(flushed, 30);
  printf("  a loop of 30 ms slices for as long: longest gap %lld ms; ratio %.2f\n",
         static_cast<long long>(peer), static_cast<double>(gap) / std::max<qint64>(peer, 1));
  delete RCSCtrlDataProvider::instance();
}

}  // namespace

int main(int argc, char** argv) {
  DesktopSession session;
  if (!session.Ready()) {
    fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  setenv("QT_LOGGING_RULES", "*.debug=false", 1);
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as it is made
  QApplication app(argc, argv);
  // Row counts on the command line time only those rebuilds, to follow
  // how the rebuild grows with the history.
  std::vector<int> sizes;
  for (int arg = 1; arg < argc; ++arg) sizes.push_back(atoi(argv[arg]));
  if (sizes.empty()) {
    CompareQuery(session.Home("query"));
    delete RCSCtrlDataProvider::instance();
    sizes = {1000, 10000, 100000};
  }
  for (int rows : sizes) TimeRebuild(session.Home("rebuild" + std::to_string(rows)), rows);
  return 0;
}
