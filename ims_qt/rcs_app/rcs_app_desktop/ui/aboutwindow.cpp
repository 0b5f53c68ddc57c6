#include "aboutwindow.h"

#include <QPainter>

#include "desktopconfig.h"
#include "ui_aboutwindow.h"

namespace {

const char* const kAboutText =
    "\n\nOstrel is a SIP softphone and VoIP client for SIP, IMS and RCS networks. It places and "
    "takes calls and carries chat, files and images between you and your contacts."
    "\n\nOstrel is made by the Ostrel developers."
    "\n\nCopyright (C) the Ostrel developers. All rights reserved."
    "\nVersion: %1";

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : ThemedDialog(parent), ui(new Ui::AboutWindow) {
  ui->setupUi(this);
  setFixedSize(size());
  m_logo = QPixmap(":/500-white-O.png");
  setWindowTitle(tr("About Ostrel"));
  QString version = configValue(e_Qor_Configuration_UserAgent);
  if (version.isEmpty()) version = "Ostrel";
  // Plain text: the version comes from the configuration file.
  ui->label_AboutContent->setTextFormat(Qt::PlainText);
  ui->label_AboutContent->setText(QString(kAboutText).arg(version));
}

AboutWindow::~AboutWindow() { delete ui; }

void AboutWindow::paintEvent(QPaintEvent*) {
  paintThemeBackground(this);
  QPainter(this).drawPixmap(0, 0, width(), height(), m_logo);
}
