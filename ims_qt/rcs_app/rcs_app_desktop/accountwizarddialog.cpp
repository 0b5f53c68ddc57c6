#include "accountwizarddialog.h"

#include <QMessageBox>

#include "desktopconfig.h"
#include "sip_user_name.h"
#include "ui_accountwizarddialog.h"

AccountWizardDialog::AccountWizardDialog(QWidget* parent)
    : ThemedDialog(parent),
      ui(new Ui::AccountWizardDialog),
      m_usernameValidator(QRegExp("[+]?[a-zA-Z0-9\\_\\.\\-]+", Qt::CaseSensitive)) {
  ui->setupUi(this);
  setFixedSize(width(), height());
  ui->lineEdit_password->setEchoMode(QLineEdit::Password);
  connect(ui->pushButton_ok, &QPushButton::clicked, this, &AccountWizardDialog::okClicked,
          Qt::UniqueConnection);
  connect(ui->pushButton_cancel, &QPushButton::clicked, this, &AccountWizardDialog::cancelClicked,
          Qt::UniqueConnection);
  connect(ui->pushButton_advanced, &QPushButton::clicked, this,
          &AccountWizardDialog::advanedClicked, Qt::UniqueConnection);
  connect(ui->lineEdit_username, &QLineEdit::textChanged, this,
          &AccountWizardDialog::usernameTextChanged, Qt::UniqueConnection);
  loadSipList();
  loadSettings();
}

AccountWizardDialog::~AccountWizardDialog() { delete ui; }

void AccountWizardDialog::loadSipList() {
  m_presets = loadSipPresets();
  ui->comboBox_servers->clear();
  for (const SipPreset& preset : m_presets) {
    ui->comboBox_servers->addItem(QIcon(preset.value("icon")), preset.value("text"));
  }
  ui->comboBox_servers->setCurrentIndex(0);
}

// The stored password is never put into the field: it starts empty, and
// stays as stored unless the user types a new one.
void AccountWizardDialog::loadSettings() {
  const QStringList parts = configValue(e_Qor_Configuration_PrivateId).split('@');
  if (parts.size() == 2) {
    ui->lineEdit_username->setText(parts[0]);
    for (int i = 0; i < m_presets.size(); ++i) {
      if (m_presets[i].value("sipuri").contains(parts[1])) {
        ui->comboBox_servers->setCurrentIndex(i);
        break;
      }
    }
  }
  m_passwordStored = !configValue(e_Qor_Configuration_SipUserPassword).isEmpty();
  if (m_passwordStored) ui->lineEdit_password->setPlaceholderText(tr("unchanged"));
}

void AccountWizardDialog::usernameTextChanged(const QString& text) {
  QString copy = text;
  int position = 0;
  const bool plain = text.isEmpty() ||
                     m_usernameValidator.validate(copy, position) == QValidator::Acceptable;
  ui->label_username_error->setText(
      plain ? "" : tr("please write username without 'sip', '@', or special characters"));
}

void AccountWizardDialog::okClicked() {
  std::string escaped;
  const SipUserNameCheck check =
      SipUserNameEscape(ui->lineEdit_username->text().toStdString(), &escaped);
  if (check == SipUserNameCheck::Empty ||
      (ui->lineEdit_password->text().isEmpty() && !m_passwordStored)) {
    QMessageBox::information(this, QString(), tr("Please fill the missing fields."),
                             QMessageBox::Ok);
    return;
  }
  if (check != SipUserNameCheck::Ok) {
    QMessageBox::information(this, QString(),
                             tr("The username is too long or holds control characters."),
                             QMessageBox::Ok);
    return;
  }
  if (!saveWithRestart(tr("Save Settings"), accountValues(QString::fromStdString(escaped)))) {
    return;
  }
  emit restartApp();
  close();
}

// The user name enters the URI escaped, so that nothing typed can end the
// user part; the mark that the account is set up is written last, once
// everything else took, so a refused value leaves the wizard to open again.
QList<ConfigWrite> AccountWizardDialog::accountValues(const QString& escapedUser) const {
  const SipPreset preset = m_presets.value(ui->comboBox_servers->currentIndex());
  QList<ConfigWrite> writes = {
      {e_Qor_Configuration_AutoLoginPuidList, preset.value("sipuri").arg(escapedUser),
       tr("Username")},
      {e_Qor_Configuration_PrivateId, preset.value("username").arg(escapedUser), tr("Username")},
      {e_Qor_Configuration_OutboundProxyName, "STATIC;" + preset.value("proxyip"), tr("Service")},
      {e_Qor_Configuration_HomeDomainName, preset.value("homedomain"), tr("Service")},
      {e_Qor_Configuration_OutboundProxyPort, preset.value("proxyport"), tr("Service")}};
  if (!ui->lineEdit_password->text().isEmpty()) {
    writes.append({e_Qor_Configuration_SipUserPassword, ui->lineEdit_password->text(),
                   tr("Password")});
  }
  writes.append({e_Qor_Configuration_AutoLogin, "ALWAYS", tr("Sign in at start")});
  return writes;
}

void AccountWizardDialog::cancelClicked() { close(); }

void AccountWizardDialog::advanedClicked() {
  emit advancedClicked();
  close();
}
