// Incoming calls beyond what the sound devices can carry are turned away as
// they arrive: before the SIP adapter makes anything for a new INVITE it
// asks whether one more call fits. A call that would find no channel for
// its audio was answered 200 and then hung up at once; a flood of them
// cost each a whole set-up and drowned the calls carried.
//
// Every INVITE counts, whatever its body: an offer without audio, or with
// its SDP nested where only the session's reader finds it, still gets our
// audio offer and a call, and a room that let such offers pass unasked
// handed a flood a call and an RTP pair each.
//
// A stranger (anyone but the line's proxy) takes a place only while half
// of them stay free: calls that reach us straight, unanswered until they
// ring out, never keep the line's own calls, which come through its proxy,
// from ringing.
#include <algorithm>
#include <atomic>

#include "qor_sip_adapter.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

std::atomic<T_Qor_UInt32> g_uiMostCalls{0};  // 0: the engine's channels

// The places a caller may fill: all of them through the proxy, the first
// half (rounded up) straight.
T_Qor_UInt32 PlacesOpenTo(T_Qor_UInt32 uiMost, bool bFromProxy) {
  return bFromProxy ? uiMost : uiMost - uiMost / 2;
}

// Every live voice call holds a channel, in its media or promised to it
// until it makes them; the media of calls that ended hold none, only a
// place among those winding down. One more fits only below the calls
// taken at once and within the room the engines have for media. The call
// an offer makes is promised its channel on this same thread before the
// next offer is asked about.
T_Qor_Bool RoomForCall(T_Qor_UserData, T_Qor_Bool bFromProxy) {
  const T_Qor_UInt32 uiChannels = Qor_AvmMostAudioCalls();
  const T_Qor_UInt32 uiMost = g_uiMostCalls != 0 ? std::min(g_uiMostCalls.load(), uiChannels)
                                                 : uiChannels;
  return CountCalls() < PlacesOpenTo(uiMost, bFromProxy != 0) &&
         CountPromisedChannels() < Qor_AvmRoomForAudioMedia();
}

}  // namespace

void TurnAwayCallsBeyondMedia(bool bOn) {
  Qor_SipAdapterSetCallRoom(bOn ? RoomForCall : nullptr, nullptr);
}

}  // namespace qor_voip

void Qor_VoipCallSetMostCalls(T_Qor_UInt32 uiMost) { qor_voip::g_uiMostCalls = uiMost; }
