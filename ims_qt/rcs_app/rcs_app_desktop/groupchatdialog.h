// The dialog in which the user starts a group chat: a subject and the
// contacts to invite (at least two: one alone is a one-to-one chat). It
// hands what was chosen to its opener, which starts the chat.
#ifndef OSTREL_GROUPCHATDIALOG_H
#define OSTREL_GROUPCHATDIALOG_H

#include "rcsctrlcontactinfo.h"
#include "themeddialog.h"

namespace Ui {
class GroupChatDialog;
}

class GroupChatDialog : public ThemedDialog {
  Q_OBJECT
 public:
  GroupChatDialog(const QList<RCSCtrlContactInfo>& contacts, QWidget* parent);
  ~GroupChatDialog() override;

 signals:
  // The invited contacts' URIs, in the list's order, and the subject.
  void groupChatChosen(QStringList uris, QString subject);

 private:
  QStringList checkedUris() const;
  void start();

  Ui::GroupChatDialog* ui;
};

#endif
