#include "accountwizarddialog.h"

#include <QMessageBox>

#include "sip_address.h"
#include "sip_user_name.h"
#include "ui_accountwizarddialog.h"

namespace {

constexpr int kAnyProvider = 0;

// The identity's address as a person types it: "name@domain", the user
// part unescaped.
QString AddressOfIdentity(const QString& identity) {
  QString address = identity.section(',', 0, 0).trimmed();
  if (address.startsWith("sip:", Qt::CaseInsensitive)) address.remove(0, 4);
  const int at = address.lastIndexOf('@');
  std::string user;
  if (at <= 0 || !SipUserNameUnescape(address.left(at).toStdString(), &user)) return address;
  return QString::fromStdString(user) + address.mid(at);
}

}  // namespace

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
  connect(ui->comboBox_servers, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &AccountWizardDialog::serviceChanged, Qt::UniqueConnection);
  loadSipList();
  loadSettings();
  serviceChanged(ui->comboBox_servers->currentIndex());
}

AccountWizardDialog::~AccountWizardDialog() { delete ui; }

// Any provider first, then the presets; the first is the one chosen.
void AccountWizardDialog::loadSipList() {
  m_presets = loadSipPresets();
  const QSignalBlocker quiet(ui->comboBox_servers);
  ui->comboBox_servers->clear();
  ui->comboBox_servers->addItem(tr("SIP account (any provider)"));
  for (const SipPreset& preset : m_presets) {
    ui->comboBox_servers->addItem(QIcon(preset.value("icon")), preset.value("text"));
  }
  ui->comboBox_servers->setCurrentIndex(kAnyProvider);
}

bool AccountWizardDialog::anyProvider() const {
  return ui->comboBox_servers->currentIndex() == kAnyProvider;
}

// A private identity of a preset's domain chooses that preset with its
// user name; any other account shows as an address with any provider.
// The stored password is never put into the field: it starts empty, and
// stays as stored unless the user types a new one.
void AccountWizardDialog::loadSettings() {
  const QStringList parts = configValue(e_Qor_Configuration_PrivateId).split('@');
  int preset = -1;
  for (int i = 0; parts.size() == 2 && preset < 0 && i < m_presets.size(); ++i) {
    if (m_presets[i].value("sipuri").contains(parts[1])) preset = i;
  }
  if (preset >= 0) {
    ui->comboBox_servers->setCurrentIndex(preset + 1);
    ui->lineEdit_username->setText(parts[0]);
  } else {
    ui->lineEdit_username->setText(AddressOfIdentity(configValue(e_Qor_Configuration_AutoLoginPuidList)));
  }
  m_loadedDisplayName = configValue(e_Qor_Configuration_DisplayName);
  ui->lineEdit_displayName->setText(m_loadedDisplayName);
  m_passwordStored = !configValue(e_Qor_Configuration_SipUserPassword).isEmpty();
  if (m_passwordStored) ui->lineEdit_password->setPlaceholderText(tr("unchanged"));
}

// Any provider asks for the whole address; a preset for the user name
// its domain goes with.
void AccountWizardDialog::serviceChanged(int) {
  ui->label_username->setText(anyProvider() ? tr("Address") : tr("Username"));
  ui->lineEdit_username->setPlaceholderText(anyProvider() ? tr("name@domain") : QString());
  usernameTextChanged(ui->lineEdit_username->text());
}

QString AccountWizardDialog::userProblem() const {
  const QString typed = ui->lineEdit_username->text();
  if (anyProvider()) {
    AccountAddress address;
    return QString::fromStdString(AccountAddressParse(typed.toStdString(), &address));
  }
  std::string escaped;
  switch (SipUserNameEscape(typed.toStdString(), &escaped)) {
    case SipUserNameCheck::Ok: return QString();
    case SipUserNameCheck::Empty: return tr("Please fill the missing fields.");
    default: return tr("The username is too long or holds control characters.");
  }
}

void AccountWizardDialog::usernameTextChanged(const QString& text) {
  if (text.isEmpty()) {
    ui->label_username_error->clear();
  } else if (anyProvider()) {
    ui->label_username_error->setText(userProblem());
  } else {
    QString copy = text;
    int position = 0;
    const bool plain = m_usernameValidator.validate(copy, position) == QValidator::Acceptable;
    ui->label_username_error->setText(
        plain ? "" : tr("please write username without 'sip', '@', or special characters"));
  }
}

void AccountWizardDialog::okClicked() {
  if (ui->lineEdit_username->text().trimmed().isEmpty() ||
      (ui->lineEdit_password->text().isEmpty() && !m_passwordStored)) {
    QMessageBox::information(this, QString(), tr("Please fill the missing fields."),
                             QMessageBox::Ok);
    return;
  }
  const QString problem = userProblem();
  if (!problem.isEmpty()) {
    QMessageBox::information(this, QString(), problem, QMessageBox::Ok);
    return;
  }
  // OK is the user's word to save: the program signs in with the account
  // at once (settingsSaved), without asking again.
  if (!save(accountValues())) return;
  emit settingsSaved();
  close();
}

QList<ConfigWrite> AccountWizardDialog::accountValues() const {
  const std::string typed = ui->lineEdit_username->text().toStdString();
  if (anyProvider()) {
    AccountAddress address;
    AccountAddressParse(typed, &address);
    return anyProviderValues(address) + commonValues();
  }
  std::string escaped;
  SipUserNameEscape(typed, &escaped);
  return presetValues(QString::fromStdString(escaped)) + commonValues();
}

// The address's domain is the home domain and, with no proxy, where the
// core looks for the registrar (a preset's proxy stored before goes); the
// user part alone is the Digest user name, as plain SIP providers expect.
QList<ConfigWrite> AccountWizardDialog::anyProviderValues(const AccountAddress& address) const {
  const QString user = QString::fromStdString(address.user);
  const QString domain = QString::fromStdString(address.domain);
  QList<ConfigWrite> writes = {
      {e_Qor_Configuration_AutoLoginPuidList,
       "sip:" + QString::fromStdString(address.escapedUser) + "@" + domain, tr("Address")},
      {e_Qor_Configuration_PrivateId, user, tr("Address")},
      {e_Qor_Configuration_HomeDomainName, "sip:" + domain, tr("Address")}};
  if (!proxyHost(configValue(e_Qor_Configuration_OutboundProxyName)).isEmpty())
    writes.append(noProxyWrite(tr("Service")));
  return writes;
}

// The user name enters the URI escaped, so that nothing typed can end the
// user part.
QList<ConfigWrite> AccountWizardDialog::presetValues(const QString& escapedUser) const {
  const SipPreset preset = m_presets.value(ui->comboBox_servers->currentIndex() - 1);
  return {{e_Qor_Configuration_AutoLoginPuidList, preset.value("sipuri").arg(escapedUser),
           tr("Username")},
          {e_Qor_Configuration_PrivateId, preset.value("username").arg(escapedUser), tr("Username")},
          {e_Qor_Configuration_OutboundProxyName, "STATIC;" + preset.value("proxyip"), tr("Service")},
          {e_Qor_Configuration_HomeDomainName, preset.value("homedomain"), tr("Service")},
          {e_Qor_Configuration_OutboundProxyPort, preset.value("proxyport"), tr("Service")}};
}

// The password when typed, the display name when changed, voice calls on
// (every account a user makes can call) the plain SIP way (the services
// here are SIP providers, not IMS networks: no preconditions, no asserted
// identity), and last the mark that the account is set up, once
// everything else took, so that a refused value leaves the wizard to open
// again.
QList<ConfigWrite> AccountWizardDialog::commonValues() const {
  QList<ConfigWrite> writes;
  if (!ui->lineEdit_password->text().isEmpty()) {
    writes.append({e_Qor_Configuration_SipUserPassword, ui->lineEdit_password->text(),
                   tr("Password")});
  }
  if (ui->lineEdit_displayName->text() != m_loadedDisplayName) {
    writes.append({e_Qor_Configuration_DisplayName, ui->lineEdit_displayName->text(),
                   tr("Display name")});
  }
  writes.append(voiceWrites(true, tr("Voice calls")));
  if (configValue(e_Qor_Configuration_IETFModeEnabled) != "YES")
    writes.append({e_Qor_Configuration_IETFModeEnabled, "YES", tr("Voice calls")});
  writes.append({e_Qor_Configuration_AutoLogin, "ALWAYS", tr("Sign in at start")});
  return writes;
}

void AccountWizardDialog::cancelClicked() { close(); }

void AccountWizardDialog::advanedClicked() {
  emit advancedClicked();
  close();
}
