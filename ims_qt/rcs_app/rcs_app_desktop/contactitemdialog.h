// The dialog in which the user adds or edits a contact: a name, the SIP
// URI without its scheme, the favourite mark and a photo. It checks what
// was typed, refuses a URI already stored when adding, and hands the
// record to its opener, which stores it.
#ifndef OSTREL_CONTACTITEMDIALOG_H
#define OSTREL_CONTACTITEMDIALOG_H

#include <QRegExpValidator>

#include "rcsctrlcontactinfo.h"
#include "themeddialog.h"

namespace Ui {
class ContactItemDialog;
}

class ContactItemDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit ContactItemDialog(QWidget* parent);
  ~ContactItemDialog() override;

  // The record to show; adding true for a new contact.
  void setContactInfo(const RCSCtrlContactInfo& contactInfo, bool adding);

 signals:
  void addContact(RCSCtrlContactInfo contactInfo);
  void editContact(RCSCtrlContactInfo contactInfo);

 private slots:
  void toggleFavorite();
  void changeUserImage();
  void okClicked();
  void idTextChanged(const QString& text);

 private:
  QString typedAddress() const;
  QString uriProblem() const;
  void showFavorite();
  void showImage(const QPixmap& image);

  Ui::ContactItemDialog* ui;
  RCSCtrlContactInfo m_contact;
  bool m_adding = true;
  QRegExpValidator m_uriValidator;
  int m_imageSize = 48;
};

#endif
