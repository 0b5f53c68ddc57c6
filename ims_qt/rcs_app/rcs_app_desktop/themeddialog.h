// What every dialog of the program shares: it deletes itself when closed,
// has no context-help button, paints the theme's background over its
// whole area and repaints when the theme changes.
#ifndef OSTREL_THEMEDDIALOG_H
#define OSTREL_THEMEDDIALOG_H

#include <QDialog>

#include "desktopconfig.h"

class ThemedDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ThemedDialog(QWidget* parent);

 protected slots:
  void slotThemeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Writes the values (a password into PasswordStore) and tells a refused
  // one by its field; true when every one was written.
  bool save(const QList<ConfigWrite>& writes);
};

#endif
