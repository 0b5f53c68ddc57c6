// The objects the history page sees in place of the controllers: each
// offers only the requests the page's entries make, and passes one on
// only for a service handle the view itself showed live. What is passed
// on goes to a sink the program connects to the controller.
#ifndef OSTREL_PAGEFACADES_H
#define OSTREL_PAGEFACADES_H

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>

class PageFacade : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(const char* request, quint32 handle)>;
  void setSink(Sink sink) { m_sink = std::move(sink); }
  void allow(quint32 handle) { m_handles.insert(handle); }
  bool allows(quint32 handle) const { return m_handles.contains(handle); }
  int forwarded() const { return m_forwarded; }
  int refused() const { return m_refused; }
  // What became of a service reaches the page as serviceChanged, passed
  // on only for a service the view shows; the words are each facade's.
  // Until the page listens (it starts once loaded) reports are held, in
  // order: a page opened for a call placed at once hears its first ones
  // before it has loaded.
  void report(quint32 hService, const QString& what, int value = 0);
  // The held reports go out once the page listens.
  void passHeld();

 signals:
  void serviceChanged(quint32 hService, QString what, int value);

 protected:
  void forward(const char* request, quint32 handle);

 private:
  struct Held {
    quint32 hService;
    QString what;
    int value;
  };
  bool heard() const;

  Sink m_sink;
  QSet<quint32> m_handles;
  QList<Held> m_held;
  int m_forwarded = 0;
  int m_refused = 0;
};

// "rcsVoipCtrl"; what happens to a shown call: "created", "ringing",
// "connected", "silent" (no sound card), "hold", "remoteHold", "resumed", "rejected", "busy",
// "unreachable", "cancelled" or "ended" (value: the termination reason),
// then "duration" and "outcome" (values: the stored duration in
// milliseconds and the stored state).
class PageCallFacade : public PageFacade {
  Q_OBJECT
 public slots:
  void endVoIPCall(quint32 hService) { forward("end", hService); }
  void holdVoIPCall(quint32 hService) { forward("hold", hService); }
  void resumeVoIPCall(quint32 hService) { forward("resume", hService); }
  void muteVoIPCall(quint32 hService) { forward("mute", hService); }
  void unmuteVoIPCall(quint32 hService) { forward("unmute", hService); }
};

// "rcsFileTransferCtrl" and "rcsImageShareCtrl"; what happens to a shown
// transfer or image share: "started", "progress" (value: percent),
// "completed", "terminated", "ended", "error", "rejected" (here),
// "rejectedRemote" or "cancelled".
class PageFileTransferFacade : public PageFacade {
  Q_OBJECT
 public slots:
  void endFileTransferRequest(quint32 hService) { forward("cancel", hService); }
};

class PageImageShareFacade : public PageFacade {
  Q_OBJECT
 public slots:
  void endImageShare(quint32 hService) { forward("cancel", hService); }
};

// "soundRinging" and "soundBusy": a sound the page starts and stops as a
// shown call goes; what plays is the program's, through the sink.
class PageSoundFacade : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(bool play)>;
  void setSink(Sink sink) { m_sink = std::move(sink); }

 public slots:
  void play() { pass(true); }
  void stop() { pass(false); }

 private:
  void pass(bool play) {
    if (m_sink) m_sink(play);
  }
  Sink m_sink;
};

// "themeManager": only the theme name as it changes.
class PageThemeFacade : public QObject {
  Q_OBJECT
 public:
  explicit PageThemeFacade(QObject* parent = nullptr);
 signals:
  void themeChanged(QString cssSuffixString);
};

#endif
