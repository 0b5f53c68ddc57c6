// Which audio codecs calls offer, and in which order: every codec the core
// runs, in two lists (available, used in order of preference) with moves
// between them and up and down the used one. OK writes the used list to
// the core's configuration (codecsSaved: the core takes it at its next
// sign-in). The list of used codecs is never empty.
#ifndef OSTREL_CODECSDIALOG_H
#define OSTREL_CODECSDIALOG_H

#include "themeddialog.h"

class QListWidget;
namespace Ui {
class CodecsDialog;
}

class CodecsDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit CodecsDialog(QWidget* parent);
  ~CodecsDialog() override;

 signals:
  // The list was written.
  void codecsSaved();

 private slots:
  void on_pushButton_add_clicked();
  void on_pushButton_remove_clicked();
  void on_pushButton_up_clicked();
  void on_pushButton_down_clicked();
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();
  void loadCodecs();

 private:
  void moveUsed(int step);
  void showLastUsedRefused();

  Ui::CodecsDialog* ui;
};

#endif
