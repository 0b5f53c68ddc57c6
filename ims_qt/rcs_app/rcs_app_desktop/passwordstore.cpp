#include "passwordstore.h"

#include <qt5keychain/keychain.h>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include "rcsctrlregister.h"

namespace {

constexpr const char* kService = "Ostrel";
constexpr const char* kKey = "SIP account password";
// How long the secret store may take to answer: a locked one asks its
// user to unlock it, which takes a person some time; one that never
// answers is taken as no store rather than hold the program for ever.
constexpr int kAnswerMs = 30000;

// A secret store is asked only where a session bus runs: without one,
// the library would try to launch a bus of its own for nothing.
bool SessionBusRuns() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
         (!runtime.isEmpty() && QFileInfo::exists(runtime + "/bus"));
}

// Runs the job to its end (or kAnswerMs): its error, OtherError when it
// did not end in time, and for a read the password found. The job deletes
// itself when it ends.
QKeychain::Error Run(QKeychain::Job* job, QString* pFound = nullptr) {
  QKeychain::Error error = QKeychain::OtherError;
  bool ended = false;
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
    error = done->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && pFound) {
      *pFound = read->textData();
    }
    ended = true;
    loop.quit();
  });
  QTimer::singleShot(kAnswerMs, &loop, &QEventLoop::quit);
  job->start();
  if (!ended) loop.exec();
  return ended ? error : QKeychain::OtherError;
}

// The password the secret store keeps: true with it (empty when it keeps
// none) while a store answers, false when there is no store.
bool ReadStore(QString* pPassword) {
  if (!SessionBusRuns()) return false;
  auto* job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(kKey);
  QString found;
  const QKeychain::Error error = Run(job, &found);
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) return false;
  *pPassword = found;
  return true;
}

bool WriteStore(const QString& password) {
  if (!SessionBusRuns()) return false;
  auto* job = new QKeychain::WritePasswordJob(kService);
  job->setKey(kKey);
  job->setTextData(password);
  return Run(job) == QKeychain::NoError;
}

bool HoldInCore(const QString& password) {
  return RCSCtrlRegister::instance()->ConfigurationHoldParam(e_Qor_Configuration_SipUserPassword,
                                                             password) == e_Qor_Status_Success;
}

}  // namespace

// A password in the file was saved while no store ran, so after the one
// the store keeps: it moves into the store.
void PasswordStore::handOverToCore() {
  QString kept;
  if (!ReadStore(&kept)) return;  // the file keeps it, if anything
  const QString saved = configValue(e_Qor_Configuration_SipUserPassword);
  if (!saved.isEmpty()) {
    if (!WriteStore(saved)) return;
    kept = saved;
  }
  if (!kept.isEmpty()) HoldInCore(kept);
}

bool PasswordStore::keep(const ConfigWrite& write, QString* pProblem) {
  if (WriteStore(write.value) && HoldInCore(write.value)) return true;
  return writeConfig({write}, pProblem);
}
