// The voice call controller the windows and the history page use: it
// places, answers, refuses, ends, holds, resumes, mutes and unmutes calls
// and sends DTMF keys through the service API, and turns the service's
// callbacks into Qt signals.
//
// Callbacks run on core threads and only emit there: receivers in the GUI
// thread get the signals queued, and no core thread ever waits for the
// GUI. Each call's connection time is kept here, so that its duration and
// final state come from the controller whether a page shows it or not.
#ifndef OSTREL_RCSCTRLVOIP_H
#define OSTREL_RCSCTRLVOIP_H

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <mutex>

#include "ims_service_api.h"
#include "rcsctrlcontactinfo.h"
#include "rcsctrlregister.h"

typedef qint32 VoIPServiceRejectReason;
typedef int T_Ims_ServiceTerminateReason;

class RcsCtrlVoip;

// The user data the service holds for one call.
class RcsCtrlVoIPUserData : public QObject {
  Q_OBJECT
 public:
  RCSCtrlContactInfo contact;
  RcsCtrlVoip* controller = nullptr;
  quint32 hService = 0;  // a placed call's, once the service told it
};

class RcsCtrlVoip : public QObject {
  Q_OBJECT
 public:
  static RcsCtrlVoip* instance();
  ~RcsCtrlVoip() override;

  // What one call event becomes.
  enum class EventSignal { None, Created, Connected, NotReachable, Rejected, Busy, LocalHold,
                           RemoteHold, Resumed, Ringing, Ended };
  static EventSignal signalOfEvent(quint32 event);
  // The bare URI: without display name, angle brackets and parameters.
  static QString trimUri(const QString& uri);

  void setCallActive(bool active) { m_callActiveFlag = active; }
  // The line's state as the main window hears it: a call is placed only
  // while the line is Online, and a refused one says so.
  void setLineOnline(bool online) { m_lineOnline = online; }
  // Whether an offered call ended or was withdrawn already: a dialog made
  // for it afterwards closes at once.
  bool hasEnded(quint32 hService) const;

  // The service's callbacks, as the controller hands them on.
  T_Qor_Status onIncomingCall(const char* pszTo, const char* pszFrom,
                              const T_Ims_VoIPCallInfo* pCallInfo);
  void onIncomingCallCancelled(quint32 hService);
  void onCreateResult(const RCSCtrlContactInfo& contact, quint32 hService, T_Ims_Error status);
  void onCallEvent(const RCSCtrlContactInfo& contact, quint32 hService, quint32 event,
                   quint32 reason);

 public slots:
  // The new call's handle, told before this returns (voipCallStarted
  // comes first); 0 when none was placed, and voipCallFailed says why.
  quint32 initiateVoIPCall(QString toInfo);
  void endVoIPCall(quint32 hService);
  void SendDTMF(quint32 hService, quint32 DTMFCode);
  void acceptVoIPCall(quint32 hService);
  void rejectVoIPCall(quint32 hService, VoIPServiceRejectReason rejectReason, QString reasonString);
  void holdVoIPCall(quint32 hService);
  void resumeVoIPCall(quint32 hService);
  void muteVoIPCall(quint32 hService);
  void unmuteVoIPCall(quint32 hService);
  bool registerCallbacks();
  bool deregisterCallbacks();

 signals:
  void createVoIPServiceCBReceived(quint32 hService, T_Ims_Error error);
  void errorVoIPReceived(T_Ims_Error error);
  void voipServiceCreated(quint32 hService);
  void voipServiceCreated(QString sipUrl, quint32 hService);
  void voipServiceConnected(quint32 hService);
  void voipServiceConnected(QString sipUrl, quint32 hService);
  void voipMediaOperationResult(QString sipUrl, quint32 hService, quint32 eMediaControlResult);
  void voipCallReceived(quint32 hService, QString to, QString from);
  void voipCallRejected(quint32 hService);
  void voipCallRejected(QString sipUrl, quint32 hService);
  void voipCallRejectedBusy(quint32 hService);
  void voipCallRejectedBusy(QString sipUrl, quint32 hService);
  void voipCallCancelled(quint32 hService);
  void voipCallRemoteRinging(quint32 hService);
  void voipCallOnLocalHold(quint32 hService);
  void voipCallOnLocalHold(QString sipUrl, quint32 hService);
  void voipCallOnRemoteHold(quint32 hService);
  void voipCallOnRemoteHold(QString sipUrl, quint32 hService);
  void voipCallResumed(quint32 hService);
  void voipCallResumed(QString sipUrl, quint32 hService);
  void voipCallEnded(quint32 hService, quint32 terminationReason);
  void voipCallEnded(QString sipUrl, quint32 hService, quint32 terminationReason);
  void voipCallRemoteNotReachable(quint32 hService);
  void voipCallRemoteNotReachable(QString sipUrl, quint32 hService);
  // The milliseconds from Connected to the end (0 for a call that never
  // connected), emitted right after voipCallEnded.
  void voipCallEndedDuration(quint32 hService, qulonglong callDuration);
  // A call this side refused (busy or the user's Reject).
  void voipCallRefusedHere(quint32 hService);
  // A call to record in the history: placed (outgoing) or offered.
  void voipCallStarted(quint32 hService, QString remoteUri, bool outgoing);
  // A DTMF key (0-9, 10 for *, 11 for #) sent on the call.
  void voipCallKeySent(quint32 hService, quint32 code);
  // A call that failed, and why in words: not placed (not signed in,
  // voice calls off, the core refused it; hService 0), refused by the far
  // end or the network ("Busy (486)"), or ended by a fault. It follows
  // the call's end signal; a call this side ended or refused never fails.
  void voipCallFailed(QString sipUrl, quint32 hService, QString reason);
  // The call's sound devices are the null device: no sound card opened,
  // so the call carries silence both ways. Once a call, as its sound starts.
  void voipCallCarriesSilence(quint32 hService);
  // A call placed here that the far end refused before it connected, with
  // the final status (300 to 699); it comes before the call's end signal.
  void voipCallRefusedWith(quint32 hService, int sipStatus);

 private:
  RcsCtrlVoip();
  // How a call ended, as the controller saw it.
  struct CallEnd {
    bool connected = false;
    qulonglong durationMs = 0;
    bool endedHere = false;  // by endVoIPCall or rejectVoIPCall
    bool placed = false;     // by initiateVoIPCall
  };

  RcsCtrlVoIPUserData* newUserData(const QString& remote);
  QString placementRefusal() const;
  CallEnd takeEnd(quint32 hService);
  void markEndedHere(quint32 hService);
  static QString failureOf(quint32 event, int sipStatus, const CallEnd& end);
  void reportRefusal(quint32 hService, quint32 event, int sipStatus, const CallEnd& end);

  bool m_callbacksRegistered = false;
  bool m_callActiveFlag = false;
  bool m_lineOnline = false;
  // Connected calls' clocks, the offers that ended, the calls placed and
  // those ended here: written on core threads and the GUI thread; held
  // only for a lookup.
  mutable std::mutex m_callsLock;
  QMap<quint32, QElapsedTimer> m_connectedSince;
  QList<quint32> m_endedOffers;
  QSet<quint32> m_placedCalls;
  QSet<quint32> m_endedHere;
};

#endif
