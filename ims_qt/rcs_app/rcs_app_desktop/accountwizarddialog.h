// Sets the account up in one step: a public SIP service from the presets,
// a user name and a password; saving writes the account to the core's
// configuration and restarts the program. "Advanced ..." opens the
// settings window instead.
#ifndef OSTREL_ACCOUNTWIZARDDIALOG_H
#define OSTREL_ACCOUNTWIZARDDIALOG_H

#include <QRegExpValidator>

#include "sippresets.h"
#include "themeddialog.h"

namespace Ui {
class AccountWizardDialog;
}

class AccountWizardDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit AccountWizardDialog(QWidget* parent);
  ~AccountWizardDialog() override;

 signals:
  void restartApp();
  void advancedClicked();

 private slots:
  void okClicked();
  void cancelClicked();
  void advanedClicked();
  void usernameTextChanged(const QString& text);

 private:
  void loadSipList();
  void loadSettings();
  QList<ConfigWrite> accountValues(const QString& escapedUser) const;

  Ui::AccountWizardDialog* ui;
  QRegExpValidator m_usernameValidator;
  QList<SipPreset> m_presets;
  bool m_passwordStored = false;
};

#endif
