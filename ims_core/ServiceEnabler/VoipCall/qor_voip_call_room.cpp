// Incoming calls beyond what the sound devices can carry are turned away as
// they arrive: before the SIP adapter makes anything for a new INVITE it
// asks whether one more call with that offer fits. A call that would find
// no channel for its audio was answered 200 and then hung up at once; a
// flood of them cost each a whole set-up and drowned the calls carried.
#include <algorithm>
#include <atomic>

#include "qor_sip_adapter.h"
#include "qor_voip_call_private.h"

namespace qor_voip {
namespace {

std::atomic<T_Qor_UInt32> g_uiMostCalls{0};  // 0: the engine's channels

// The port field of an "m=audio" line, as text.
bool AudioLineWithPort(const char* pcLine, const char* pcEnd) {
  static constexpr char kAudio[] = "m=audio ";
  constexpr size_t kAudioLength = sizeof kAudio - 1;
  if (static_cast<size_t>(pcEnd - pcLine) <= kAudioLength ||
      std::char_traits<char>::compare(pcLine, kAudio, kAudioLength) != 0)
    return false;
  const char* pcPort = pcLine + kAudioLength;
  return !(*pcPort == '0' && (pcPort + 1 == pcEnd || pcPort[1] == ' ' || pcPort[1] == '/'));
}

// An offer with an audio line that is not turned down (port 0). A call
// without an offer gets ours, which has audio.
bool OffersAudio(const char* pcOffer, T_Qor_UInt32 uiLength) {
  if (pcOffer == nullptr || uiLength == 0) return true;
  const char* const pcEnd = pcOffer + uiLength;
  for (const char* pcLine = pcOffer; pcLine < pcEnd;) {
    const char* pcNext = std::char_traits<char>::find(pcLine, pcEnd - pcLine, '\n');
    const char* pcLineEnd = pcNext != nullptr ? pcNext : pcEnd;
    if (pcLineEnd > pcLine && pcLineEnd[-1] == '\r') --pcLineEnd;
    if (AudioLineWithPort(pcLine, pcLineEnd)) return true;
    pcLine = pcNext != nullptr ? pcNext + 1 : pcEnd;
  }
  return false;
}

// Every live voice call holds a channel, in its media or promised to it
// until it makes them; the media of calls that ended hold none, only a
// place among those winding down. One more fits only below the calls
// taken at once and within the room the engines have for media. The call
// an offer makes is promised its channel on this same thread before the
// next offer is asked about.
T_Qor_Bool RoomForCall(T_Qor_UserData, const char* pcOffer, T_Qor_UInt32 uiLength) {
  if (!OffersAudio(pcOffer, uiLength)) return 1;
  const T_Qor_UInt32 uiChannels = Qor_AvmMostAudioCalls();
  const T_Qor_UInt32 uiMost = g_uiMostCalls != 0 ? std::min(g_uiMostCalls.load(), uiChannels)
                                                 : uiChannels;
  return CountCalls() < uiMost && CountPromisedChannels() < Qor_AvmRoomForAudioMedia();
}

}  // namespace

void TurnAwayCallsBeyondMedia(bool bOn) {
  Qor_SipAdapterSetCallRoom(bOn ? RoomForCall : nullptr, nullptr);
}

}  // namespace qor_voip

void Qor_VoipCallSetMostCalls(T_Qor_UInt32 uiMost) { qor_voip::g_uiMostCalls = uiMost; }
