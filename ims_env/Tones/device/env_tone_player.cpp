/*
 * Plays one sound file at a time through a GStreamer playbin and reports its progress as queued
 * play states. Messages posted by the pipeline are turned into states in a sync handler, appended
 * to the player's own queue under its mutex, and announced through the notify callback. The owner
 * then fetches them one by one with Env_TonePlayerNextState. Open, Stop and Close take the
 * pipeline down before they clear the queue, so states of an earlier file do not mix with those of
 * the next. The sink choice and the start tap are shared by all players.
 */
#include "env_tone_player.h"

#include <gst/gst.h>

#include <atomic>
#include <deque>

#include "env_sync.h"

struct Env_TonePlayer {
  GstElement* pPipeline;
  GstBus* pBus;
  // Called on GStreamer's threads for pipeline messages and on the caller's own thread from
  // Env_TonePlayerStop, so it must cope with both.
  Env_TonePlayerNotify fnNotify;
  void* pUser;
  // Play-state events in order of arrival. GStreamer's threads append them
  // here rather than on the bus, so that the notification can never reach
  // the player thread before the event it announces.
  Env_Mutex* pEventsMutex;
  std::deque<e_Env_TonePlayState> events;
};

namespace {

constexpr guint kPlayAudioOnly = 0x2;  // playbin's "audio" flag: no video, no subtitles

std::atomic<e_Env_ToneSink> g_sink{e_Env_ToneSink_Auto};
Env_StaticMutex g_tapMutex;
Env_TonePlayerStartTap g_fnTap = nullptr;
void* g_pTapUser = nullptr;

bool GstreamerReady() {
  // Initialisation runs once, even with concurrent callers, and its result is kept: after a
  // failure later calls do not try again.
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  return ready;
}

// The play state a bus message stands for, or Undefined for one that
// says nothing about the file as a whole.
e_Env_TonePlayState PlayStateOf(GstMessage* pMessage, GstElement* pPipeline) {
  switch (GST_MESSAGE_TYPE(pMessage)) {
    case GST_MESSAGE_EOS: return e_Env_TonePlay_Stopped;
    case GST_MESSAGE_ERROR: return e_Env_TonePlay_Failed;
    case GST_MESSAGE_STATE_CHANGED: {
      // Elements inside the playbin post state changes too; without this check one of them could
      // be taken for the start of playback.
      if (GST_MESSAGE_SRC(pMessage) != GST_OBJECT(pPipeline)) return e_Env_TonePlay_Undefined;
      GstState newState = GST_STATE_NULL;
      gst_message_parse_state_changed(pMessage, nullptr, &newState, nullptr);
      return newState == GST_STATE_PLAYING ? e_Env_TonePlay_Playing : e_Env_TonePlay_Undefined;
    }
    default: return e_Env_TonePlay_Undefined;
  }
}

void PushEvent(Env_TonePlayer* pPlayer, e_Env_TonePlayState state) {
  {
    Env_MutexGuard lock(pPlayer->pEventsMutex);
    pPlayer->events.push_back(state);
  }
  // The mutex is released first, so a callback that fetches the state straight away does not find
  // it still held.
  pPlayer->fnNotify(pPlayer->pUser);
}

void ClearEvents(Env_TonePlayer* pPlayer) {
  Env_MutexGuard lock(pPlayer->pEventsMutex);
  pPlayer->events.clear();
}

// Runs on the thread that posts the message. Dropping it keeps the bus queue empty, so nobody has
// to poll the bus.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* pMessage, gpointer pData) {
  Env_TonePlayer* pPlayer = static_cast<Env_TonePlayer*>(pData);
  e_Env_TonePlayState state = PlayStateOf(pMessage, pPlayer->pPipeline);
  if (state != e_Env_TonePlay_Undefined) PushEvent(pPlayer, state);
  return GST_BUS_DROP;
}

void DisposeElement(GstElement* pElement) {
  gst_element_set_state(pElement, GST_STATE_NULL);
  gst_object_unref(pElement);
}

// The desktop's output when one opens, else a silent sink that still plays
// in real time, so that tone lengths and repeats behave the same headless.
GstElement* MakeAudioSink() {
  if (g_sink.load() == e_Env_ToneSink_Auto) {
    GstElement* pAuto = gst_element_factory_make("autoaudiosink", nullptr);
    // Reaching READY opens the output device, which shows whether there is one before the sink is
    // given to playbin.
    if (pAuto != nullptr &&
        gst_element_set_state(pAuto, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
      gst_element_set_state(pAuto, GST_STATE_NULL);
      return pAuto;
    }
    if (pAuto != nullptr) DisposeElement(pAuto);
  }
  GstElement* pFake = gst_element_factory_make("fakesink", nullptr);
  // By default fakesink consumes data as fast as it comes; sync makes it follow the clock.
  if (pFake != nullptr) g_object_set(pFake, "sync", TRUE, nullptr);
  return pFake;
}

// An asynchronous change counts as success, so true does not mean that sound is playing yet. That
// arrives later as a Playing event.
bool ToState(Env_TonePlayer* pPlayer, GstState state) {
  return gst_element_set_state(pPlayer->pPipeline, state) != GST_STATE_CHANGE_FAILURE;
}

}  // namespace

void Env_TonePlayerSelectSink(e_Env_ToneSink sink) { g_sink.store(sink); }

void Env_TonePlayerSetStartTap(Env_TonePlayerStartTap fnTap, void* pUser) {
  Env_MutexGuard lock(g_tapMutex.Get());
  g_fnTap = fnTap;
  g_pTapUser = pUser;
}

bool Env_TonePlayerCreate(Env_TonePlayerNotify fnNotify, void* pUser, Env_TonePlayer** ppPlayer) {
  if (fnNotify == nullptr || ppPlayer == nullptr || g_sink.load() == e_Env_ToneSink_None ||
      !GstreamerReady())
    return false;
  GstElement* pPipeline = gst_element_factory_make("playbin", nullptr);
  if (pPipeline == nullptr) return false;
  GstElement* pSink = MakeAudioSink();
  Env_Mutex* pEventsMutex = nullptr;
  if (pSink == nullptr || !Env_MutexCreate(&pEventsMutex)) {
    if (pSink != nullptr) DisposeElement(pSink);
    gst_object_unref(pPipeline);
    return false;
  }
  g_object_set(pPipeline, "audio-sink", pSink, "flags", kPlayAudioOnly, nullptr);
  Env_TonePlayer* pPlayer = new Env_TonePlayer();
  pPlayer->pPipeline = pPipeline;
  pPlayer->pBus = gst_element_get_bus(pPipeline);
  pPlayer->fnNotify = fnNotify;
  pPlayer->pUser = pUser;
  pPlayer->pEventsMutex = pEventsMutex;
  // Set last, because the handler uses the fields filled in above.
  gst_bus_set_sync_handler(pPlayer->pBus, OnBusMessage, pPlayer, nullptr);
  *ppPlayer = pPlayer;
  return true;
}

bool Env_TonePlayerOpen(Env_TonePlayer* pPlayer, const char* pPath, uint32_t volumePercent) {
  Env_TonePlayerClose(pPlayer);
  gchar* pUri = gst_filename_to_uri(pPath, nullptr);
  if (pUri == nullptr) return false;
  // The volume is linear: 50 percent becomes 0.5.
  g_object_set(pPlayer->pPipeline, "uri", pUri, "volume", volumePercent / 100.0, nullptr);
  g_free(pUri);
  if (ToState(pPlayer, GST_STATE_PLAYING)) return true;
  Env_TonePlayerClose(pPlayer);
  return false;
}

bool Env_TonePlayerReplay(Env_TonePlayer* pPlayer) {
  // Dropping to READY rewinds to the start while keeping the file and volume. Queued states stay,
  // unlike in Open.
  return ToState(pPlayer, GST_STATE_READY) && ToState(pPlayer, GST_STATE_PLAYING);
}

bool Env_TonePlayerStop(Env_TonePlayer* pPlayer) {
  Env_TonePlayerClose(pPlayer);
  // Must follow the close, which would otherwise clear this event as well.
  PushEvent(pPlayer, e_Env_TonePlay_Stopped);
  return true;
}

void Env_TonePlayerClose(Env_TonePlayer* pPlayer) {
  // Once the pipeline is down no streaming thread runs, so no stale end
  // of file can follow the events dropped here.
  ToState(pPlayer, GST_STATE_NULL);
  ClearEvents(pPlayer);
}

void Env_TonePlayerDestroy(Env_TonePlayer* pPlayer) {
  if (pPlayer == nullptr) return;
  // The streaming threads have to stop before the player they point to is freed.
  ToState(pPlayer, GST_STATE_NULL);
  gst_bus_set_sync_handler(pPlayer->pBus, nullptr, nullptr, nullptr);
  gst_object_unref(pPlayer->pBus);
  gst_object_unref(pPlayer->pPipeline);
  Env_MutexDestroy(pPlayer->pEventsMutex);
  delete pPlayer;
}

bool Env_TonePlayerNextState(Env_TonePlayer* pPlayer, e_Env_TonePlayState* pState) {
  {
    Env_MutexGuard lock(pPlayer->pEventsMutex);
    // A notification can find the queue empty, since a close may have cleared its event, so
    // callers must accept false.
    if (pPlayer->events.empty()) return false;
    *pState = pPlayer->events.front();
    pPlayer->events.pop_front();
  }
  if (*pState == e_Env_TonePlay_Playing) {
    // The tap runs under the lock, so once Env_TonePlayerSetStartTap has returned, the previous
    // tap is no longer running.
    Env_MutexGuard lock(g_tapMutex.Get());
    if (g_fnTap != nullptr) g_fnTap(g_pTapUser);
  }
  return true;
}
