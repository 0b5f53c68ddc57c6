// A digit sent as RFC 4733 telephone events through the media's RTP
// payload operation, the way a call sends DTMF: an update packet every tick
// while the key is held (the first with the marker), each with the
// timestamp at which the digit began and the duration up to now from the
// media's RTP clock; then the end packet three times with the final
// duration. And the reading and judging of such packets on the wire.
#ifndef TELEPHONE_EVENTS_H
#define TELEPHONE_EVENTS_H

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qor_avm_media.h"

constexpr int kEventTickMs = 50;

// One telephone-event packet as it was sent or heard.
struct EventPacket {
  T_Qor_UInt8 ucEvent = 0;
  bool bEnd = false;
  T_Qor_UInt8 ucVolume = 0;
  T_Qor_UInt16 usDuration = 0;
  T_Qor_UInt32 uiTimestamp = 0;
  bool bMarker = false;
};

inline T_Qor_Status SendEventPacket(T_Qor_AvmMedia h, T_Qor_UInt8 ucPayloadType,
                                    const EventPacket& e) {
  T_Qor_UInt8 buffer[24] = {};  // the header goes in front of the payload
  buffer[20] = e.ucEvent;
  buffer[21] = static_cast<T_Qor_UInt8>((e.bEnd ? 0x80 : 0) | (e.ucVolume & 0x3F));
  buffer[22] = static_cast<T_Qor_UInt8>(e.usDuration >> 8);
  buffer[23] = static_cast<T_Qor_UInt8>(e.usDuration);
  return Qor_AvmSendRtpPayload(h, e.uiTimestamp, e.bMarker ? 1 : 0, ucPayloadType, sizeof buffer,
                               20, buffer);
}

// Holds the key for that many ticks; answers the packets sent, or none when
// the media had no clock or refused a packet.
inline std::vector<EventPacket> SendDigit(T_Qor_AvmMedia h, T_Qor_UInt8 ucPayloadType,
                                          T_Qor_UInt8 ucEvent, int iTicks) {
  std::vector<EventPacket> sent;
  T_Qor_UInt32 start = 0;
  if (Qor_AvmGetRtpTimestamp(h, &start) != e_Qor_Status_Success) return {};
  EventPacket e;
  e.ucEvent = ucEvent;
  e.ucVolume = 10;
  e.uiTimestamp = start;
  for (int tick = 0; tick < iTicks + 3; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kEventTickMs));
    e.bEnd = tick >= iTicks;
    e.bMarker = tick == 0;
    T_Qor_UInt32 now = 0;
    if (!e.bEnd) {
      if (Qor_AvmGetRtpTimestamp(h, &now) != e_Qor_Status_Success) return {};
      e.usDuration = static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(now - start, 65535));
    }
    if (SendEventPacket(h, ucPayloadType, e) != e_Qor_Status_Success) return {};
    sent.push_back(e);
  }
  return sent;
}

// The event of an RTP packet's bytes (header of 12 bytes, no CSRC).
inline EventPacket ReadEventPacket(const std::vector<T_Qor_UInt8>& rtp) {
  EventPacket e;
  if (rtp.size() < 16) return e;
  e.bMarker = (rtp[1] & 0x80) != 0;
  e.uiTimestamp = static_cast<T_Qor_UInt32>(rtp[4] << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7]);
  e.ucEvent = rtp[12];
  e.bEnd = (rtp[13] & 0x80) != 0;
  e.ucVolume = rtp[13] & 0x3F;
  e.usDuration = static_cast<T_Qor_UInt16>(rtp[14] << 8 | rtp[15]);
  return e;
}

inline bool operator==(const EventPacket& a, const EventPacket& b) {
  return a.ucEvent == b.ucEvent && a.bEnd == b.bEnd && a.ucVolume == b.ucVolume &&
         a.usDuration == b.usDuration && a.uiTimestamp == b.uiTimestamp && a.bMarker == b.bMarker;
}

// What was sent as it shows on the wire, where the RTP stack adds the
// session's random origin to each timestamp (read off the first packet).
inline std::vector<EventPacket> AsOnWire(std::vector<EventPacket> sent,
                                         const std::vector<EventPacket>& wire) {
  if (sent.empty() || wire.empty()) return sent;
  const T_Qor_UInt32 origin = wire.front().uiTimestamp - sent.front().uiTimestamp;
  for (EventPacket& e : sent) e.uiTimestamp += origin;
  return sent;
}

inline void PrintTo(const EventPacket& e, std::ostream* os) {
  *os << "{event " << int(e.ucEvent) << (e.bEnd ? " end" : "") << " volume " << int(e.ucVolume)
      << " duration " << e.usDuration << " ts " << e.uiTimestamp << (e.bMarker ? " M" : "") << "}";
}

// One digit held for that many ticks, as RFC 4733 has it: one timestamp,
// the marker on the first packet only, a duration that never shrinks and
// grows with the time the key is held (at least half of it: the clock
// follows the voice, whose packets leave with the sound device's jitter),
// and the end bit on the last three, which repeat the final duration.
inline void ExpectDigit(const std::vector<EventPacket>& p, T_Qor_UInt8 ucEvent, int iTicks) {
  ASSERT_EQ(p.size(), static_cast<size_t>(iTicks + 3)) << "digit " << int(ucEvent);
  for (size_t i = 0; i < p.size(); ++i) {
    const bool end = i >= static_cast<size_t>(iTicks);
    EXPECT_EQ(p[i].ucEvent, ucEvent) << i;
    EXPECT_EQ(p[i].uiTimestamp, p[0].uiTimestamp) << "digit " << int(ucEvent) << " packet " << i;
    EXPECT_EQ(p[i].bMarker, i == 0) << "digit " << int(ucEvent) << " packet " << i;
    EXPECT_EQ(p[i].bEnd, end) << "digit " << int(ucEvent) << " packet " << i;
    if (end) {
      EXPECT_EQ(p[i].usDuration, p[iTicks - 1].usDuration) << "digit " << int(ucEvent);
    } else {
      EXPECT_GE(p[i].usDuration, i == 0 ? 1 : p[i - 1].usDuration)
          << "digit " << int(ucEvent) << " packet " << i << ": the duration never shrinks";
    }
  }
  EXPECT_GE(p[iTicks - 1].usDuration, iTicks * kEventTickMs * 8 / 2)
      << "digit " << int(ucEvent) << ": the duration grows as the key is held";
}

#endif
