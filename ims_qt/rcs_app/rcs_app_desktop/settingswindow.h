// The account, network and service settings of the one line, kept in the
// core's configuration: the account's fields, the proxy (none: the core
// finds the domain's registrar), the local SIP port and the audio ports,
// and the services a user may switch (IM, voice calls, file transfer,
// image share; the video rows wait for video). The core takes every one
// of them at its next sign-in, so OK saves and asks for one
// (settingsSaved), no restart; a value the configuration refuses is named
// and the window stays open.
#ifndef OSTREL_SETTINGSWINDOW_H
#define OSTREL_SETTINGSWINDOW_H

#include <QList>
#include <QRegExpValidator>

#include "qor_configuration.h"
#include "themeddialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
namespace Ui {
class SettingsWindow;
}

class SettingsWindow : public ThemedDialog {
  Q_OBJECT
 public:
  explicit SettingsWindow(QWidget* parent);
  ~SettingsWindow() override;

 signals:
  // Everything was saved: the line is to sign in again to take it.
  void settingsSaved();

 private slots:
  void on_btnOK_clicked();
  void on_btnCancel_clicked();
  void on_lineEdit_SipUri_textChanged(const QString& text);
  void on_lineEdit_TelUri_textChanged(const QString& text);
  void on_lineEdit_SipUsername_textChanged(const QString& text);
  void on_lineEdit_ProxyIp_textChanged(const QString& text);
  void on_lineEdit_HomeDomain_textChanged(const QString& text);
  void on_lineEdit_AudioPorts_textChanged(const QString& text);
  void on_lineEdit_ConferenceUri_textChanged(const QString& text);

 private:
  // One edited value: its field, its parameter, the prefix the stored
  // form carries ("sip:", "STATIC;") and the text shown when loaded.
  struct Field {
    QLineEdit* edit;
    QLabel* label;
    T_Qor_eConfigurationParams id;
    QString storedPrefix;
    bool trimmed;
    QString loaded = QString();
  };

  void loadSettings();
  void loadServices();
  QList<ConfigWrite> changedValues() const;
  QList<ConfigWrite> serviceValues() const;
  bool check(QLineEdit* edit, const QRegExpValidator& validator) const;
  bool audioPorts(QString* pStored) const;
  bool conferenceUriFine() const;
  void showCheck(QLineEdit* edit, const QRegExpValidator& validator);

  Ui::SettingsWindow* ui;
  QList<Field> m_fields;
  QString m_loadedConnection;
  QList<QPair<QCheckBox*, bool>> m_loadedServices;  // each switch as loaded
  QRegExpValidator m_sipUri, m_telUri, m_sipUsername, m_proxyIp, m_homeDomain;
};

#endif
