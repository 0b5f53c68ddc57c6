#include "codecsdialog.h"

#include <QMessageBox>
#include <memory>

#include "codec_list.h"
#include "desktopconfig.h"
#include "ui_codecsdialog.h"

namespace {

// Each entry shows the codec's name a person reads and keeps the setting's.
void Fill(QListWidget* list, const std::vector<std::string>& settings) {
  for (const std::string& setting : settings) {
    auto* item = new QListWidgetItem(QString::fromStdString(CodecShownName(setting)), list);
    item->setData(Qt::UserRole, QString::fromStdString(setting));
  }
  list->setCurrentRow(0);
}

std::vector<std::string> Settings(const QListWidget* list) {
  std::vector<std::string> settings;
  for (int i = 0; i < list->count(); ++i)
    settings.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
  return settings;
}

}  // namespace

CodecsDialog::CodecsDialog(QWidget* parent) : ThemedDialog(parent), ui(new Ui::CodecsDialog) {
  ui->setupUi(this);
  setFixedSize(size());
  setWindowTitle(tr("Codecs"));
  // A double-click moves an entry to the other list, as Add and Remove do.
  connect(ui->listWidget_available, &QListWidget::itemDoubleClicked, this,
          &CodecsDialog::on_pushButton_add_clicked);
  connect(ui->listWidget_used, &QListWidget::itemDoubleClicked, this,
          &CodecsDialog::on_pushButton_remove_clicked);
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

void CodecsDialog::showLastUsedRefused() {
  QMessageBox::warning(this, QString(), tr("List of used codecs cannot be empty"), QMessageBox::Ok);
}

// An added codec goes last: the user moves it up to where it is wanted.
void CodecsDialog::on_pushButton_add_clicked() {
  QListWidgetItem* item = ui->listWidget_available->takeItem(ui->listWidget_available->currentRow());
  if (item == nullptr) return;
  ui->listWidget_used->addItem(item);
  ui->listWidget_used->setCurrentItem(item);
}

// A removed codec goes back to its place among the available ones.
void CodecsDialog::on_pushButton_remove_clicked() {
  if (ui->listWidget_used->count() == 1) {
    showLastUsedRefused();
    return;
  }
  std::unique_ptr<QListWidgetItem> item(ui->listWidget_used->takeItem(ui->listWidget_used->currentRow()));
  if (item == nullptr) return;
  std::string value;
  CodecValueFromUsed(Settings(ui->listWidget_used), &value);
  ui->listWidget_available->clear();
  Fill(ui->listWidget_available, CodecListsFromValue(value).available);
  const QList<QListWidgetItem*> back =
      ui->listWidget_available->findItems(item->text(), Qt::MatchExactly);
  if (!back.isEmpty()) ui->listWidget_available->setCurrentItem(back.front());
}

void CodecsDialog::on_pushButton_up_clicked() { moveUsed(-1); }

void CodecsDialog::on_pushButton_down_clicked() { moveUsed(1); }

// The moved entry stays the current one, so that it moves on with the
// next press.
void CodecsDialog::moveUsed(int step) {
  QListWidget* used = ui->listWidget_used;
  const int row = used->currentRow();
  if (row < 0 || row + step < 0 || row + step >= used->count()) return;
  QListWidgetItem* item = used->takeItem(row);
  used->insertItem(row + step, item);
  used->setCurrentItem(item);
}

// An empty list is refused here as well: calls would have no codec.
void CodecsDialog::on_pushButton_ok_clicked() {
  std::string value;
  if (!CodecValueFromUsed(Settings(ui->listWidget_used), &value)) {
    showLastUsedRefused();
    return;
  }
  if (!save({{e_Qor_Configuration_AudioCodecs, QString::fromStdString(value), tr("Used")}})) return;
  emit codecsSaved();
  close();
}

void CodecsDialog::on_pushButton_cancel_clicked() { close(); }
