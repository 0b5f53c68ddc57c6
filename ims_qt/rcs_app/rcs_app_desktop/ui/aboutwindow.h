// The About dialog: what Ostrel is, who makes it, and the version and
// commit it was built from, over the theme's background and the logo.
#ifndef OSTREL_ABOUTWINDOW_H
#define OSTREL_ABOUTWINDOW_H

#include <QPixmap>

#include "themeddialog.h"

namespace Ui {
class AboutWindow;
}

class AboutWindow : public ThemedDialog {
  Q_OBJECT
 public:
  explicit AboutWindow(QWidget* parent);
  ~AboutWindow() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Ui::AboutWindow* ui;
  QPixmap m_logo;
};

#endif
