#include "codecsdialog.h"

#include <QMessageBox>

#include "codec_list.h"
#include "desktopconfig.h"
#include "ui_codecsdialog.h"

namespace {

void Fill(QListWidget* list, const std::vector<std::string>& names) {
  for (const std::string& name : names) list->addItem(QString::fromStdString(name));
}

void MoveCurrent(QListWidget* from, QListWidget* to) {
  QListWidgetItem* item = from->takeItem(from->currentRow());
  if (item != nullptr) to->addItem(item);
}

}  // namespace

CodecsDialog::CodecsDialog(QWidget* parent) : ThemedDialog(parent), ui(new Ui::CodecsDialog) {
  ui->setupUi(this);
  setFixedSize(size());
  setWindowTitle(tr("Codecs"));
  loadCodecs();
}

CodecsDialog::~CodecsDialog() { delete ui; }

void CodecsDialog::loadCodecs() {
  const CodecLists lists =
      CodecListsFromValue(configValue(e_Qor_Configuration_AudioCodecs).toStdString());
  ui->listWidget_available->clear();
  ui->listWidget_used->clear();
  Fill(ui->listWidget_available, lists.available);
  Fill(ui->listWidget_used, lists.used);
}

void CodecsDialog::on_pushButton_add_clicked() {
  MoveCurrent(ui->listWidget_available, ui->listWidget_used);
}

void CodecsDialog::on_pushButton_remove_clicked() {
  if (ui->listWidget_used->count() == 1) {
    QMessageBox::warning(this, QString(), tr("List of used codecs cannot be empty"),
                         QMessageBox::Ok);
    return;
  }
  MoveCurrent(ui->listWidget_used, ui->listWidget_available);
}

// An empty list is refused here as well: calls would have no codec.
void CodecsDialog::on_pushButton_ok_clicked() {
  std::vector<std::string> used;
  for (int i = 0; i < ui->listWidget_used->count(); ++i) {
    used.push_back(ui->listWidget_used->item(i)->text().toStdString());
  }
  std::string value;
  if (!CodecValueFromUsed(used, &value)) {
    QMessageBox::warning(this, QString(), tr("List of used codecs cannot be empty"),
                         QMessageBox::Ok);
    return;
  }
  // The core builds its codec set once, when it starts: only a restart
  // brings the new list into calls.
  if (!saveWithRestart(tr("Save Changes"),
                       {{e_Qor_Configuration_AudioCodecs, QString::fromStdString(value),
                         tr("Used:")}},
                       tr("The codecs are chosen when Ostrel starts."))) {
    return;
  }
  emit restartApp();
  close();
}

void CodecsDialog::on_pushButton_cancel_clicked() { close(); }
