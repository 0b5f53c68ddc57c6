/*
 * Logs the damaged file's path, then shows a warning box listing the settings in use. The values
 * are read through configValue when the box is built, so the core's configuration must be readable
 * by then. The table decides which settings appear and in what order; a setting left out of it is
 * not mentioned to the user.
 */
#include "settingsfrombackup.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>

#include "desktopconfig.h"
#include "desktoppaths.h"

namespace {

// The account and network settings, by the settings window's labels.
const struct {
  // Kept untranslated and only marked for translation, as the table is built before a translator
  // can be installed; SettingsInUse translates it when shown.
  const char* label;
  T_Qor_eConfigurationParams id;
} kShown[] = {
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "Display Name"), e_Qor_Configuration_DisplayName},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "SIP URI"), e_Qor_Configuration_AutoLoginPuidList},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "SIP Username"), e_Qor_Configuration_PrivateId},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "Proxy"), e_Qor_Configuration_OutboundProxyName},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "Proxy Port"), e_Qor_Configuration_OutboundProxyPort},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "Home Domain"), e_Qor_Configuration_HomeDomainName},
    {QT_TRANSLATE_NOOP("SettingsFromBackup", "SIP Port"), e_Qor_Configuration_SipPort},
};

// A value as the settings window shows it: without the scheme it adds,
// the proxy without its mode.
QString Shown(T_Qor_eConfigurationParams id) {
  // "sip:example.net" is shown as "example.net"; a value without the scheme is shown unchanged.
  const QString value = configValue(id);
  if (id == e_Qor_Configuration_OutboundProxyName) return proxyHost(value);
  return value.startsWith("sip:") ? value.mid(4) : value;
}

QString SettingsInUse() {
  QStringList lines;
  for (const auto& row : kShown) {
    const QString value = Shown(row.id);
    // One arg call fills both places, so a "%1" inside a value is shown as it stands.
    lines << QString("%1: %2").arg(QCoreApplication::translate("SettingsFromBackup", row.label),
                                   value.isEmpty() ? QObject::tr("none") : value);
  }
  return lines.join("\n");
}

}  // namespace

void tellSettingsFromBackup(QWidget* parent) {
  const QString live = DesktopPaths::configFolder() + "/IMS_Config.ini";
  qWarning("settings: %s could not be read back whole; the settings saved before its last "
           "change are in use",
           qPrintable(live));
  // Plain text throughout: the values are the user's own, never markup.
  const QString text =
      QObject::tr("Your last change to the settings could not be read back: the settings file "
                  "%1 is damaged.\n\nOstrel uses the settings saved before that change:\n\n%2"
                  "\n\nCheck them in Settings; saving them there replaces the damaged file.")
          .arg(live, SettingsInUse());
  // Created with no text, so that the plain format is set before the values go in.
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Settings"), QString(),
                              QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
}
