#include "themeddialog.h"

#include <QMessageBox>

#include "thememanager.h"

ThemedDialog::ThemedDialog(QWidget* parent) : QDialog(parent) {
  connect(ThemeManager::instance(), qOverload<>(&ThemeManager::themeChanged), this,
          &ThemedDialog::slotThemeChanged, Qt::UniqueConnection);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void ThemedDialog::slotThemeChanged() { update(); }

void ThemedDialog::paintEvent(QPaintEvent*) { paintThemeBackground(this); }

bool ThemedDialog::saveWithRestart(const QString& title, const QList<ConfigWrite>& writes) {
  QMessageBox ask;
  ask.setWindowTitle(title);
  ask.setText(tr("Application must be restarted for changes to take effect.\nPress Yes to "
                 "restart or No to cancel."));
  ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  ask.setDefaultButton(QMessageBox::No);
  if (ask.exec() != QMessageBox::Yes) return false;
  QString problem;
  if (writeConfig(writes, &problem)) return true;
  QMessageBox::warning(this, "Ostrel", problem, QMessageBox::Ok);
  return false;
}
