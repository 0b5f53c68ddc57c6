#include "downloadfolder.h"

#include <sys/stat.h>

#include <QDir>
#include <QStandardPaths>

#include "rcsctrlregister.h"

namespace {

// The texts a store setting holds before anyone chose a folder: the
// factory's ".\" and the forms the core reads the same way.
bool FactoryDefault(const QString& setting) {
  const QString value = setting.trimmed();
  return value.isEmpty() || value == "." || value == ".\\" || value == "./";
}

}  // namespace

// 0700 only for a folder made here: a folder the user made keeps the
// permissions the user gave it.
QString DownloadFolder::path() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (base.isEmpty()) base = QDir::homePath();
  const QString folder = base + "/Ostrel";
  if (QFileInfo(folder).isDir()) return folder;
  if (!QDir().mkpath(base)) return QString();
  if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QFileInfo(folder).isDir())
    return QString();
  return folder;
}

bool DownloadFolder::useForReceivedFiles() {
  const QString folder = path();
  if (folder.isEmpty()) return false;
  RCSCtrlRegister* config = RCSCtrlRegister::instance();
  bool ok = true;
  for (const T_Qor_eConfigurationParams id :
       {e_Qor_Configuration_FileTransferStorePath, e_Qor_Configuration_ImageShareStorePath}) {
    QString setting;
    if (config->ConfigurationGetParam(id, setting) != e_Qor_Status_Success) {
      ok = false;
    } else if (FactoryDefault(setting)) {
      ok = config->ConfigurationSetParam(id, folder) == e_Qor_Status_Success && ok;
    }
  }
  return ok;
}
