#include "settingswindow.h"

#include <QCheckBox>
#include <QMessageBox>

#include "desktopconfig.h"
#include "port_range.h"
#include "ui_settingswindow.h"

namespace {

const char* const kTelUriPattern = "([t][e][l][:])[+]?[0-9]+";
// A plain SIP account's Digest user name is its user part alone (the
// account wizard writes it so); an IMS private identity has a domain.
const char* const kSipUsernamePattern =
    "[a-zA-Z0-9\\+][a-zA-Z0-9\\_\\.\\-]*([@][a-zA-Z0-9\\_\\.\\-]+)?";
const char* const kHostPattern = "[a-zA-Z0-9]+[.][a-zA-Z0-9\\_\\.\\-]+";

// The port of a proxy given without one (RFC 3261's for SIP over UDP and TCP).
const char* const kDefaultProxyPort = "5060";

QRegExp Pattern(const char* text) { return QRegExp(text, Qt::CaseSensitive); }

QString WithoutPrefix(QString text, const QString& prefix) {
  if (!prefix.isEmpty() && text.startsWith(prefix)) text.remove(0, prefix.size());
  return text;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : ThemedDialog(parent),
      ui(new Ui::SettingsWindow),
      m_sipUri(sipUriPattern()),
      m_telUri(Pattern(kTelUriPattern)),
      m_sipUsername(Pattern(kSipUsernamePattern)),
      m_proxyIp(Pattern(kHostPattern)),
      m_homeDomain(Pattern(kHostPattern)) {
  ui->setupUi(this);
  ui->tabWidget->removeTab(3);
  for (QWidget* hidden :
       {static_cast<QWidget*>(ui->label_AuthType), static_cast<QWidget*>(ui->comboBox_AuthType),
        static_cast<QWidget*>(ui->label_LoggerLevel), static_cast<QWidget*>(ui->comboBox_LoggerLevel),
        static_cast<QWidget*>(ui->label_XdmServer), static_cast<QWidget*>(ui->lineEdit_XdmServer),
        static_cast<QWidget*>(ui->label_ConfirmationId),
        static_cast<QWidget*>(ui->lineEdit_ConfirmationId)}) {
    hidden->hide();
  }
  m_fields = {
      {ui->lineEdit_DisplayName, ui->label_DisplayName, e_Qor_Configuration_DisplayName, "", false},
      {ui->lineEdit_SipUri, ui->label_SipUri, e_Qor_Configuration_AutoLoginPuidList, "sip:", true},
      {ui->lineEdit_SipUsername, ui->label_SipUsername, e_Qor_Configuration_PrivateId, "", false},
      {ui->lineEdit_ProxyIp, ui->label_ProxyIp, e_Qor_Configuration_OutboundProxyName, "STATIC;",
       false},
      {ui->lineEdit_ProxyPort, ui->label_ProxyPort, e_Qor_Configuration_OutboundProxyPort, "",
       false},
      {ui->lineEdit_HomeDomain, ui->label_HomeDomain, e_Qor_Configuration_HomeDomainName, "sip:",
       true},
      {ui->lineEdit_ConferenceUri, ui->label_ConferenceUri,
       e_Qor_Configuration_MessagingUriListServiceUri, "sip:", true},
      {ui->lineEdit_SipPort, ui->label_SipPort, e_Qor_Configuration_SipPort, "", true},
      {ui->lineEdit_AudioPorts, ui->label_AudioPorts, e_Qor_Configuration_AudioPort, "", true}};
  // Group chats go through it; a provider that runs one names it.
  ui->lineEdit_ConferenceUri->setPlaceholderText(tr("Example: conference@example.net"));
  loadSettings();
  loadServices();
}

SettingsWindow::~SettingsWindow() { delete ui; }

// The password is never shown: the field starts empty and a save writes
// it only when the user typed a new one.
void SettingsWindow::loadSettings() {
  ui->tabWidget->setCurrentIndex(0);
  ui->lineEdit_SipPassword->setEchoMode(QLineEdit::Password);
  ui->lineEdit_SipPassword->clear();
  // "unchanged" only where there is a password to keep, as in the wizard.
  const bool bPasswordStored = !configValue(e_Qor_Configuration_SipUserPassword).isEmpty();
  ui->lineEdit_SipPassword->setPlaceholderText(bPasswordStored ? tr("unchanged") : QString());
  for (Field& field : m_fields) {
    QString shown = configValue(field.id);
    if (field.id == e_Qor_Configuration_OutboundProxyName) {
      shown = proxyHost(shown);
    } else if (field.id == e_Qor_Configuration_OutboundProxyPort &&
               proxyHost(configValue(e_Qor_Configuration_OutboundProxyName)).isEmpty()) {
      shown.clear();  // no proxy: its port means nothing
    } else if (field.id == e_Qor_Configuration_AudioPort) {
      shown = QString::fromStdString(PortRangeShown(shown.toStdString()));
    } else if (!field.storedPrefix.isEmpty()) {
      shown.remove(field.storedPrefix, Qt::CaseSensitive);
    }
    field.edit->setText(shown);
    field.loaded = shown;
  }
  m_loadedConnection = configValue(e_Qor_ConfigurationPreferredIPCAN);
  (m_loadedConnection == "WLAN" ? ui->radioButton_wifi : ui->radioButton_ethernet)->setChecked(true);
}

// Chat, file transfer and image share each need the IM service as well;
// voice calls are on when either the IETF or the IMS switch is.
void SettingsWindow::loadServices() {
  const bool im = serviceOn(e_Qor_Configuration_ImServiceEnabled);
  m_loadedServices = {
      {ui->checkBox_IM, im && serviceOn(e_Qor_Configuration_ChatEnabled)},
      {ui->checkBox_VoIP, serviceOn(e_Qor_Configuration_IetfVoipEnabled) ||
                              serviceOn(e_Qor_Configuration_ImsVoipEnabled)},
      {ui->checkBox_FileTransfer, im && serviceOn(e_Qor_Configuration_FileTransferEnabled)},
      {ui->checkBox_ImageShare, im && serviceOn(e_Qor_Configuration_ImageShareEnabled)}};
  for (const auto& [box, on] : m_loadedServices) box->setChecked(on);
}

// Only switches the user turned are written, each with its feature text.
QList<ConfigWrite> SettingsWindow::serviceValues() const {
  bool turned = false;
  for (const auto& [box, on] : m_loadedServices) turned = turned || box->isChecked() != on;
  if (!turned) return {};
  const bool im = ui->checkBox_IM->isChecked();
  const bool files = ui->checkBox_FileTransfer->isChecked();
  const bool images = ui->checkBox_ImageShare->isChecked();
  return serviceWrites(e_Qor_Configuration_ImServiceEnabled, e_Qor_Configuration_ImServiceFeatures,
                       im || files || images, ui->checkBox_IM->text()) +
         serviceWrites(e_Qor_Configuration_ChatEnabled, e_Qor_Configuration_ChatFeatures, im,
                       ui->checkBox_IM->text()) +
         serviceWrites(e_Qor_Configuration_FileTransferEnabled,
                       e_Qor_Configuration_FileTransferFeatures, files,
                       ui->checkBox_FileTransfer->text()) +
         serviceWrites(e_Qor_Configuration_ImageShareEnabled,
                       e_Qor_Configuration_ImageShareFeatures, images,
                       ui->checkBox_ImageShare->text()) +
         voiceWrites(ui->checkBox_VoIP->isChecked(), ui->checkBox_VoIP->text());
}

bool SettingsWindow::check(QLineEdit* edit, const QRegExpValidator& validator) const {
  QString text = edit->text();
  int position = 0;
  return !text.isEmpty() && validator.validate(text, position) == QValidator::Acceptable;
}

void SettingsWindow::showCheck(QLineEdit* edit, const QRegExpValidator& validator) {
  const bool good = check(edit, validator);
  edit->setStyleSheet(good ? "" : "color: rgb(255, 0, 0);");
  ui->label_error->setText(good ? "" : tr("Some fields have incorrect data"));
}

void SettingsWindow::on_lineEdit_SipUri_textChanged(const QString&) {
  showCheck(ui->lineEdit_SipUri, m_sipUri);
}

void SettingsWindow::on_lineEdit_TelUri_textChanged(const QString&) {
  showCheck(ui->lineEdit_TelUri, m_telUri);
}

void SettingsWindow::on_lineEdit_SipUsername_textChanged(const QString&) {
  showCheck(ui->lineEdit_SipUsername, m_sipUsername);
}

// A proxy cleared takes its port with it: no stale port stays shown.
void SettingsWindow::on_lineEdit_ProxyIp_textChanged(const QString& text) {
  if (text.isEmpty()) {
    ui->lineEdit_ProxyIp->setStyleSheet("");
    ui->lineEdit_ProxyPort->clear();
    ui->label_error->clear();
    return;
  }
  showCheck(ui->lineEdit_ProxyIp, m_proxyIp);
}

void SettingsWindow::on_lineEdit_HomeDomain_textChanged(const QString&) {
  showCheck(ui->lineEdit_HomeDomain, m_homeDomain);
}

// The range as the configuration keeps it; false for one it cannot be.
bool SettingsWindow::audioPorts(QString* pStored) const {
  std::string stored;
  if (!PortRangeFromTyped(ui->lineEdit_AudioPorts->text().toStdString(), &stored)) return false;
  *pStored = QString::fromStdString(stored);
  return true;
}

void SettingsWindow::on_lineEdit_AudioPorts_textChanged(const QString&) {
  QString stored;
  const bool good = audioPorts(&stored);
  ui->lineEdit_AudioPorts->setStyleSheet(good ? "" : "color: rgb(255, 0, 0);");
  ui->label_error->setText(good ? "" : tr("Some fields have incorrect data"));
}

// Empty, or a SIP address with or without its scheme.
bool SettingsWindow::conferenceUriFine() const {
  QString text = WithoutPrefix(ui->lineEdit_ConferenceUri->text().trimmed(), "sip:");
  int position = 0;
  return text.isEmpty() || m_sipUri.validate(text, position) == QValidator::Acceptable;
}

void SettingsWindow::on_lineEdit_ConferenceUri_textChanged(const QString&) {
  const bool good = conferenceUriFine();
  ui->lineEdit_ConferenceUri->setStyleSheet(good ? "" : "color: rgb(255, 0, 0);");
  ui->label_error->setText(good ? "" : tr("Some fields have incorrect data"));
}

// No proxy is a choice: the core then finds the registrar of the home
// domain; no conference server is one too.
void SettingsWindow::on_btnOK_clicked() {
  const bool proxyFine = ui->lineEdit_ProxyIp->text().isEmpty() || check(ui->lineEdit_ProxyIp, m_proxyIp);
  QString ports;
  if (!check(ui->lineEdit_SipUri, m_sipUri) || !check(ui->lineEdit_HomeDomain, m_homeDomain) ||
      !proxyFine || !check(ui->lineEdit_SipUsername, m_sipUsername) || !audioPorts(&ports) ||
      !conferenceUriFine()) {
    QMessageBox::information(this, "Ostrel",
                             tr("Some fields have incorrect data. Please check the examples."),
                             QMessageBox::Ok);
    return;
  }
  if (!save(changedValues())) return;
  emit settingsSaved();
  close();
}

// Every change is written, a change in letter case alone included; the
// mark that the account is set up comes last, once everything else took.
QList<ConfigWrite> SettingsWindow::changedValues() const {
  QList<ConfigWrite> writes;
  for (const Field& field : m_fields) {
    const QString text = field.trimmed ? field.edit->text().trimmed() : field.edit->text();
    if (field.edit->text() == field.loaded) continue;
    if (field.id == e_Qor_Configuration_OutboundProxyPort && text.isEmpty()) {
      // An empty port is the proxy's default one; without a proxy there is
      // no port to keep.
      if (!ui->lineEdit_ProxyIp->text().trimmed().isEmpty()) {
        writes.append({field.id, kDefaultProxyPort, field.label->text()});
      }
      continue;
    }
    // The prefix once, typed or not; an empty field stays empty.
    const QString bare = WithoutPrefix(text, field.storedPrefix);
    QString stored = bare.isEmpty() ? QString() : field.storedPrefix + bare;
    if (field.id == e_Qor_Configuration_AudioPort) audioPorts(&stored);
    const bool noProxy = field.id == e_Qor_Configuration_OutboundProxyName && text.isEmpty();
    writes.append(noProxy ? noProxyWrite(field.label->text())
                          : ConfigWrite{field.id, stored, field.label->text()});
  }
  if (!ui->lineEdit_SipPassword->text().isEmpty()) {
    writes.append({e_Qor_Configuration_SipUserPassword, ui->lineEdit_SipPassword->text(),
                   ui->label_SipPassword->text()});
  }
  writes.append(serviceValues());
  const bool wifi = ui->radioButton_wifi->isChecked();
  if ((m_loadedConnection == "WLAN" && !wifi) || (m_loadedConnection == "CELLULAR" && wifi)) {
    writes.append({e_Qor_ConfigurationPreferredIPCAN, wifi ? "WLAN" : "CELLULAR",
                   ui->groupBox_connection->title()});
  }
  writes.append({e_Qor_Configuration_AutoLogin, "ALWAYS", tr("Sign in at start")});
  return writes;
}

void SettingsWindow::on_btnCancel_clicked() { close(); }
