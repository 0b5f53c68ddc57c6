/*
 * Dialogs hand their values to save(), which splits them between two stores and warns with the
 * problem text if either refuses; a theme change leads through update() to paintEvent().
 */
#include "themeddialog.h"

#include <QMessageBox>

#include "passwordstore.h"
#include "thememanager.h"

namespace {

// The password goes to PasswordStore (the user's secret store when one
// runs), everything else to the configuration in order.
bool Write(const QList<ConfigWrite>& writes, QString* pProblem) {
  QList<ConfigWrite> configuration;
  for (const ConfigWrite& write : writes) {
    if (write.id != e_Qor_Configuration_SipUserPassword) {
      configuration.append(write);
    } else if (!PasswordStore::keep(write, pProblem)) {
      // Leaving before writeConfig keeps the configuration untouched when the password is refused.
      return false;
    }
  }
  return writeConfig(configuration, pProblem);
}

}  // namespace

ThemedDialog::ThemedDialog(QWidget* parent) : QDialog(parent) {
  connect(ThemeManager::instance(), qOverload<>(&ThemeManager::themeChanged), this,
          &ThemedDialog::slotThemeChanged, Qt::UniqueConnection);
  // Closing deletes the object, so create it with new and don't use its pointer afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void ThemedDialog::slotThemeChanged() { update(); }

void ThemedDialog::paintEvent(QPaintEvent*) { paintThemeBackground(this); }

bool ThemedDialog::save(const QList<ConfigWrite>& writes) {
  QString problem;
  if (Write(writes, &problem)) return true;
  QMessageBox::warning(this, "Ostrel", problem, QMessageBox::Ok);
  // On false the caller can stay open, as CodecsDialog's OK does.
  return false;
}
