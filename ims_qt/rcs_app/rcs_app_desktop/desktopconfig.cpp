/*
 * Gives the windows plain functions over state kept elsewhere: the core's configuration, the
 * desktop's own settings file and the theme's artwork. Configuration reads go through configValue,
 * where a missing controller or a failed read looks like an empty value. Changes are first built
 * as ConfigWrite entries and reach the core only in writeConfig. What is held here is the folder
 * last chosen and the mark that the resources are loaded.
 */
#include "desktopconfig.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSettings>
#include <QWidget>

#include "bare_sip_uri.h"
#include "desktoppaths.h"

#include "ostrel_build_version.h"
#include "rcsctrlregister.h"
#include "thememanager.h"

QString configValue(T_Qor_eConfigurationParams id) {
  QString value;
  RCSCtrlRegister* controller = RCSCtrlRegister::instance();
  if (controller == nullptr || controller->ConfigurationGetParam(id, value) != e_Qor_Status_Success) {
    return QString();
  }
  return value;
}

QString programVersion() { return OSTREL_VERSION; }

QString programCommit() { return OSTREL_COMMIT; }

QRegExp sipUriPattern() {
  return QRegExp("[+]?[a-zA-Z0-9\\_\\.\\-]+[@][a-zA-Z0-9\\_\\.\\-]+[a-zA-Z0-9\\_\\.\\-]*",
                 Qt::CaseSensitive);
}

bool serviceOn(T_Qor_eConfigurationParams service) {
  // The whole text is compared, so the read has to give the bare flag; an unreadable switch counts
  // as off.
  return configValue(service).compare("YES", Qt::CaseInsensitive) == 0;
}

QList<ConfigWrite> serviceWrites(T_Qor_eConfigurationParams service,
                                 T_Qor_eConfigurationParams features, bool on,
                                 const QString& field) {
  if (serviceOn(service) == on) return {};
  // A value without ";" (a default such as "NO") has no feature text: its
  // feature read answers the whole value.
  QString kept = configValue(features);
  // With "a;b;" stored, turning on writes "YES;a;b;"; with a bare "NO" the text is dropped and
  // "YES;" is written, not "YES;NO".
  if (!kept.endsWith(';')) kept.clear();
  return {{service, QString(on ? "YES;" : "NO;") + kept, field}};
}

// Each switch is judged on its own, so the list holds none, one or two writes.
QList<ConfigWrite> voiceWrites(bool on, const QString& field) {
  return serviceWrites(e_Qor_Configuration_IetfVoipEnabled, e_Qor_Configuration_IetfVoipFeatures,
                       on, field) +
         serviceWrites(e_Qor_Configuration_ImsVoipEnabled, e_Qor_Configuration_ImsVoipFeatures,
                       on, field);
}

namespace {

constexpr const char* kAskForReceipts = "AskForReceipts";

}  // namespace

QString ownChatName() {
  const QString own = configValue(e_Qor_Configuration_DisplayName).trimmed();
  return own.isEmpty() ? QObject::tr("Me") : own;
}

QString partyShown(const RCSCtrlContactInfo& contact) {
  return QString::fromStdString(
      SipPartyNamed(contact.userName.toStdString(), contact.userId.toStdString()));
}

bool askForReceipts() {
  const QSettings settings(DesktopPaths::settingsFile(), QSettings::IniFormat);
  // The messaging mode only supplies the default: once a choice is stored in the settings file, it
  // wins.
  const bool sessions = configValue(e_Qor_Configuration_ImMessagingMode) == "SESSION";
  return settings.value(kAskForReceipts, sessions).toBool();
}

void setAskForReceipts(bool ask) {
  QSettings(DesktopPaths::settingsFile(), QSettings::IniFormat).setValue(kAskForReceipts, ask);
}

QString proxyHost(const QString& stored) {
  return stored.contains(';') ? stored.section(';', 1) : stored;
}

ConfigWrite noProxyWrite(const QString& field) {
  return {e_Qor_Configuration_OutboundProxyName, "DYNAMIC;", field};
}

bool writeConfig(const QList<ConfigWrite>& writes, QString* pProblem) {
  RCSCtrlRegister* controller = RCSCtrlRegister::instance();
  for (const ConfigWrite& write : writes) {
    // Writes made before a refusal stay in the core; nothing is rolled back.
    const int status = controller->ConfigurationSetParam(write.id, write.value);
    if (status == e_Qor_Status_Success) continue;
    *pProblem = status == e_Qor_Status_InvalidParameter
                    ? QObject::tr("The value of \"%1\" was refused. Please check it.").arg(write.field)
                    : QObject::tr("\"%1\" could not be saved (status %2).").arg(write.field).arg(status);
    return false;
  }
  return true;
}

void loadDesktopResources() {
  // The static's initialiser runs once, on the first call, so later calls do nothing.
  static const bool loaded = [] {
    Q_INIT_RESOURCE(desktop);
    Q_INIT_RESOURCE(emoticons);
    return true;
  }();
  (void)loaded;
}

void connectHistoryPeriods(const QList<QRadioButton*>& buttons, QObject* receiver,
                           const std::function<void(int)>& show) {
  for (int period = 0; period < buttons.size(); ++period) {
    // toggled also fires for the button that loses its check, hence the test. The period is the
    // button's place in the list, counted from 0, so the order of the list matters. The connection
    // ends with the receiver.
    QObject::connect(buttons[period], &QRadioButton::toggled, receiver, [show, period](bool checked) {
      if (checked) show(period);
    });
  }
}

QPixmap fittedPicture(const QPixmap& picture, int side) {
  const qreal scale = qApp->devicePixelRatio();
  // At a screen scale of 2, a side of 48 gives up to 96 real pixels; the ratio set below makes
  // them take 48 logical ones again.
  QPixmap fitted = picture.scaled(QSize(side, side) * scale, Qt::KeepAspectRatio,
                                  Qt::SmoothTransformation);
  fitted.setDevicePixelRatio(scale);
  return fitted;
}

QSize logicalSize(const QPixmap& picture) { return picture.size() / picture.devicePixelRatio(); }

// For use inside the widget's paintEvent, as Qt lets a painter open on a widget only there.
void paintThemeBackground(QWidget* widget) {
  QPainter painter(widget);
  painter.drawPixmap(0, 0, widget->width(), widget->height(),
                     qvariant_cast<QPixmap>(ThemeManager::instance()->resource(BackgroundImage)));
}

namespace {
QString g_lastChosenFolder;  // GUI thread only
}  // namespace

QString chooserFolder() {
  return g_lastChosenFolder.isEmpty() ? QDir::homePath() : g_lastChosenFolder;
}

void rememberChosen(const QString& path) {
  if (!path.isEmpty()) g_lastChosenFolder = QFileInfo(path).absolutePath();
}
