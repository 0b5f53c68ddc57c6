/*
 * Edits a private copy of one contact record and hands it back by signal only when OK finds
 * nothing wrong. setContactInfo fills the copy and the fields; the favourite and image buttons
 * change the copy at once, while name and address stay in their fields until okClicked reads them.
 * One address check serves both typing and OK. Cancel closes without a signal, so the changes go
 * no further.
 */
#include "contactitemdialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>

#include "desktopconfig.h"
#include "rcsctrldataprovider.h"
#include "thememanager.h"
#include "ui_contactitemdialog.h"

ContactItemDialog::ContactItemDialog(QWidget* parent)
    : ThemedDialog(parent), ui(new Ui::ContactItemDialog), m_uriValidator(sipUriPattern()) {
  ui->setupUi(this);
  // Room for the address's longest complaint (three lines) from the
  // start, so that the dialog neither grows nor cuts it while the user types.
  ui->label_error->setMinimumHeight(3 * ui->label_error->fontMetrics().height() + 2);
  connect(ui->favoriteButton, &QPushButton::clicked, this, &ContactItemDialog::toggleFavorite);
  connect(ui->changeImageButton, &QPushButton::clicked, this, &ContactItemDialog::changeUserImage);
  connect(ui->okButton, &QPushButton::clicked, this, &ContactItemDialog::okClicked);
  connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::close);
  connect(ui->idLineEdit, &QLineEdit::textChanged, this, &ContactItemDialog::idTextChanged,
          Qt::UniqueConnection);
}

ContactItemDialog::~ContactItemDialog() { delete ui; }

void ContactItemDialog::setContactInfo(const RCSCtrlContactInfo& contactInfo, bool adding) {
  m_contact = contactInfo;
  m_adding = adding;
  setWindowTitle(adding ? tr("New Contact") : m_contact.userName);
  ui->nameLineEdit->setText(m_contact.userName);
  m_contact.userId.remove("sip:", Qt::CaseSensitive);
  // A changed text runs idTextChanged, so a stored address that the pattern refuses is marked red
  // as soon as the dialog is filled.
  ui->idLineEdit->setText(m_contact.userId);
  m_imageSize = 48;
  const QPixmap photo(m_contact.imagePath);
  showImage(photo.isNull() ? qvariant_cast<QPixmap>(ThemeManager::instance()->resource(DefaultUserImage))
                           : photo);
  showFavorite();
}

void ContactItemDialog::showImage(const QPixmap& image) {
  ui->imageLabel->setPixmap(fittedPicture(image, m_imageSize));
}

void ContactItemDialog::showFavorite() {
  ui->favoriteButton->setIcon(
      ThemeManager::icon(m_contact.favorite == 1 ? FavoriteOnImage : FavoriteOffImage));
}

void ContactItemDialog::toggleFavorite() {
  // Any value but 0 counts as marked and goes to 0, so after a click the record holds 0 or 1, and
  // 1 is the value showFavorite draws as on.
  m_contact.favorite = m_contact.favorite != 0 ? 0 : 1;
  showFavorite();
}

void ContactItemDialog::changeUserImage() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Select Image"), chooserFolder(),
                                                    tr("Image Files (*.png *.jpg *.jpeg)"));
  if (path.isEmpty()) return;
  rememberChosen(path);
  const QPixmap image(path);
  if (image.isNull()) {
    QMessageBox::warning(this, tr("Change Image"), tr("Image not valid."), QMessageBox::Ok);
    return;
  }
  showImage(image);
  // Only the path is kept, not the picture, and only once the file has loaded: after a refusal the
  // former photo stays.
  m_contact.imagePath = path;
}

// The address as typed, without the "sip:" that people paste with it.
QString ContactItemDialog::typedAddress() const {
  QString text = ui->idLineEdit->text().trimmed();
  if (text.startsWith("sip:")) text.remove(0, 4);
  return text;
}

// What is wrong with the typed address, in words; "" when nothing is.
QString ContactItemDialog::uriProblem() const {
  // The first test that applies gives the message, from the plainest fault to the general one. For
  // "alice@" the @ is at 5 and the size is 6, so 5 == 6 - 1 reports the missing domain. A second @
  // passes these tests and fails at the pattern.
  QString text = typedAddress();
  const int at = text.indexOf('@');
  if (text.isEmpty()) return tr("Please enter the contact's address, as in alice@example.net.");
  if (text.contains(' ')) return tr("An address has no spaces.");
  if (at < 0) return tr("The address needs an @ and a domain, as in alice@example.net.");
  if (at == 0) return tr("The address needs a name before the @.");
  if (at == text.size() - 1) return tr("The address needs a domain after the @.");
  int position = 0;
  if (m_uriValidator.validate(text, position) == QValidator::Acceptable) return QString();
  return tr("Only letters, digits, \".\", \"_\" and \"-\" may stand in an address (and a "
            "\"+\" at its start).");
}

void ContactItemDialog::idTextChanged(const QString& text) {
  // An empty field gets no complaint while the user types; OK still refuses it, since it asks
  // uriProblem directly.
  const QString problem = text.trimmed().isEmpty() ? QString() : uriProblem();
  ui->idLineEdit->setStyleSheet(problem.isEmpty() ? "" : "color: rgb(255, 0, 0);");
  ui->label_error->setText(problem);
}

void ContactItemDialog::okClicked() {
  const auto refuse = [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
  };
  if (ui->nameLineEdit->text().isEmpty()) {
    refuse(tr("Incorrect Data"), tr("Please enter a correct user name."));
    return;
  }
  const QString problem = uriProblem();
  if (!problem.isEmpty()) {
    refuse(tr("Incorrect Data"), problem);
    return;
  }
  const QString uri = "sip:" + typedAddress();
  // The record found must carry this very address to count as a duplicate. Editing skips the
  // lookup, where an unchanged address could find its own record.
  if (m_adding &&
      RCSCtrlDataProvider::instance()->getContactByUserId(uri).userId.trimmed() == uri) {
    refuse(QString(), tr("User already exists!"));
    return;
  }
  m_contact.userName = ui->nameLineEdit->text().trimmed();
  m_contact.userId = uri;
  m_contact.lastUpdateDateTime = QDateTime::currentDateTime().toString(Qt::TextDate);
  if (m_adding) {
    emit addContact(m_contact);
  } else {
    emit editContact(m_contact);
  }
  close();
}
