// The question an incoming request asks the user: who calls (picture,
// name, URI), the service's icon, Accept and Reject. A call rings until
// it is answered; a request whose service ends, or had ended before the
// dialog opened, closes the dialog. Escape keeps it ringing; closing it
// otherwise counts as Reject, so that no request rings for ever.
#ifndef OSTREL_INCOMINGSERVICEREQUESTDIALOG_H
#define OSTREL_INCOMINGSERVICEREQUESTDIALOG_H

#include "rcsctrlcontactinfo.h"
#include "themeddialog.h"

class SoundCue;
namespace Ui {
class IncomingServiceRequestDialog;
}

class IncomingServiceRequestDialog : public ThemedDialog {
  Q_OBJECT
 public:
  IncomingServiceRequestDialog(quint32 hService, int serviceType, QString message,
                               RCSCtrlContactInfo contact, QWidget* parent);
  ~IncomingServiceRequestDialog() override;

 signals:
  void rejected(quint32 hservice);
  void accepted(quint32 hservice);

 public slots:
  void on_acceptpushButton_clicked();
  void on_rejectPushButton_clicked();
  void slotVoIPRequestCancelled(quint32 hService);

 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showContact(const RCSCtrlContactInfo& contact);
  void listenToCall();
  void answer();

  Ui::IncomingServiceRequestDialog* ui;
  quint32 m_hService;
  bool m_answered = false;
  SoundCue* m_ring = nullptr;
};

#endif
