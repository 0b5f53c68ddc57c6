// Sets the account up in one step. First, and chosen at the start, a SIP
// account with any provider: the address (name@domain), the password and
// an optional display name; no proxy is written, so the core finds the
// domain's registrar itself. Below it the public SIP services of the
// presets, each a user name and a password. Saving writes the account to
// the core's configuration, with voice calls on, and the program signs in
// with it at once (settingsSaved), no restart. "Advanced…" opens the
// settings window instead.
#ifndef OSTREL_ACCOUNTWIZARDDIALOG_H
#define OSTREL_ACCOUNTWIZARDDIALOG_H

#include <QRegExpValidator>

#include "desktopconfig.h"
#include "sippresets.h"
#include "themeddialog.h"

struct AccountAddress;
namespace Ui {
class AccountWizardDialog;
}

class AccountWizardDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit AccountWizardDialog(QWidget* parent);
  ~AccountWizardDialog() override;

 signals:
  // The account was saved: the line is to sign in (again) with it.
  void settingsSaved();
  void advancedClicked();

 private slots:
  void okClicked();
  void cancelClicked();
  void advanedClicked();
  void usernameTextChanged(const QString& text);
  void serviceChanged(int index);

 private:
  void loadSipList();
  void loadSettings();
  bool anyProvider() const;
  // What is wrong with the typed user name or address, in words; "" when
  // it can be saved.
  QString userProblem() const;
  QList<ConfigWrite> accountValues() const;
  QList<ConfigWrite> anyProviderValues(const AccountAddress& address) const;
  QList<ConfigWrite> presetValues(const QString& escapedUser) const;
  QList<ConfigWrite> commonValues() const;

  Ui::AccountWizardDialog* ui;
  QRegExpValidator m_usernameValidator;
  QList<SipPreset> m_presets;  // item i + 1 of the service list
  bool m_passwordStored = false;
  QString m_loadedDisplayName;
};

#endif
