/*
 * Offers the contacts as checkable rows and lets the user start only while at least two are
 * checked. Each change of a row recounts them through checkedUris(), which also gives start() the
 * URIs it emits with the trimmed subject before closing. The check marks are the only record of
 * the choice, so no second list has to be kept in step.
 */
#include "groupchatdialog.h"

#include <QPushButton>

#include "ui_groupchatdialog.h"

namespace {
constexpr int kUriRole = Qt::UserRole;
constexpr int kFewestInvited = 2;
}  // namespace

// Names are shown as text; the list holds each contact by its URI.
GroupChatDialog::GroupChatDialog(const QList<RCSCtrlContactInfo>& contacts, QWidget* parent)
    : ThemedDialog(parent), ui(new Ui::GroupChatDialog) {
  ui->setupUi(this);
  for (const RCSCtrlContactInfo& contact : contacts) {
    const QString name = contact.userName.trimmed().isEmpty()
                             ? contact.userId
                             : QString("%1 (%2)").arg(contact.userName, contact.userId);
    auto* item = new QListWidgetItem(name, ui->contactList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    item->setData(kUriRole, contact.userId);
  }
  if (ui->contactList->count() > 0) ui->contactList->setCurrentRow(0);
  QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
  ok->setText(tr("Start"));
  ok->setEnabled(false);
  // Connected after the list is filled, since setting up an item emits itemChanged too. One tick
  // gives 1 >= 2, so Start stays disabled; a second enables it.
  connect(ui->contactList, &QListWidget::itemChanged, this,
          [this, ok] { ok->setEnabled(checkedUris().size() >= kFewestInvited); });
  connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &GroupChatDialog::start);
  connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

GroupChatDialog::~GroupChatDialog() { delete ui; }

QStringList GroupChatDialog::checkedUris() const {
  QStringList uris;
  for (int row = 0; row < ui->contactList->count(); ++row) {
    const QListWidgetItem* item = ui->contactList->item(row);
    if (item->checkState() == Qt::Checked) uris << item->data(kUriRole).toString();
  }
  return uris;
}

void GroupChatDialog::start() {
  const QStringList uris = checkedUris();
  // Holds the minimum whatever emits accepted, not just through the button's state.
  if (uris.size() < kFewestInvited) return;
  emit groupChatChosen(uris, ui->subjectLineEdit->text().trimmed());
  close();
}
