#include "aboutwindow.h"

#include <QIcon>
#include <QPainter>
#include <QPushButton>

#include "desktopconfig.h"
#include "ui_aboutwindow.h"

namespace {

const char* const kAboutText =
    "\n\nOstrel is a softphone and messaging client for SIP, IMS and RCS networks. It places and "
    "takes calls and carries chat, files and images between you and your contacts."
    "\n\nOstrel is made by the Ostrel developers."
    "\n\nCopyright (C) the Ostrel developers."
    "\n%1";

// The version the program was built as, with its commit when the build
// knows it: what a bug report needs.
QString VersionLine() {
  const QString commit = programCommit();
  return commit.isEmpty() ? QObject::tr("Version %1").arg(programVersion())
                          : QObject::tr("Version %1 (commit %2)").arg(programVersion(), commit);
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : ThemedDialog(parent), ui(new Ui::AboutWindow) {
  ui->setupUi(this);
  setFixedSize(size());
  m_logo = QIcon(":/about.svg").pixmap(size());
  setWindowTitle(tr("About Ostrel"));
  ui->label_AboutContent->setTextFormat(Qt::PlainText);
  ui->label_AboutContent->setText(QString(kAboutText).arg(VersionLine()));
  // Closed by its button, Return or Escape, as every dialog is.
  connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
  ui->closeButton->setFocus();
}

AboutWindow::~AboutWindow() { delete ui; }

void AboutWindow::paintEvent(QPaintEvent*) {
  paintThemeBackground(this);
  QPainter(this).drawPixmap(0, 0, width(), height(), m_logo);
}
