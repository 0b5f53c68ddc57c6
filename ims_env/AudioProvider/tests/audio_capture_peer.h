// The media manager's side of a capture stream in the tests: it lends
// packet buffers of a chosen size and records every delivery.
#pragma once
#include <memory>

#include "audio_test_support.h"

namespace audio_test {

// One packet as the stream handed it over, with its bytes copied so that tests can compare them
// later.
struct Delivery {
  std::vector<T_Qor_UInt8> bytes;
  T_Qor_UInt8 frames;
  T_Qor_UInt8 codecType;
  T_Qor_UInt32 timestamp;
};

struct CapturePeer {
  StateLog log;
  Monitor monitor;
  // Room for two 80-byte G.711 frames, matching the default framesWanted.
  T_Qor_UInt32 capacity = 160;
  // Zero asks for no particular count: a capacity of 250 then yields three 80-byte frames, 240
  // bytes.
  T_Qor_UInt8 framesWanted = 2;
  // Each buffer has its own heap vector, so a pointer already lent stays valid when this list
  // grows.
  std::vector<std::unique_ptr<std::vector<T_Qor_UInt8>>> lent;
  std::vector<Delivery> deliveries;

  static T_Qor_Status GetBuffer(T_Qor_UserData pUser, T_Qor_UInt8** ppBuffer,
                                T_Qor_UInt32* puiCapacity, T_Qor_UInt8* pucFrames) {
    CapturePeer* pPeer = static_cast<CapturePeer*>(pUser);
    pPeer->monitor.Update([&] {
      pPeer->lent.push_back(std::make_unique<std::vector<T_Qor_UInt8>>(pPeer->capacity));
      *ppBuffer = pPeer->lent.back()->data();
      *puiCapacity = pPeer->capacity;
      *pucFrames = pPeer->framesWanted;
    });
    return 10;
  }
  static T_Qor_Status Deliver(T_Qor_UserData pUser, T_Qor_UInt8* pBuffer, T_Qor_UInt32 bytes,
                              T_Qor_UInt8 frames, const T_Qor_CodecConfig* pCodec,
                              T_Qor_UInt32 timestamp) {
    CapturePeer* pPeer = static_cast<CapturePeer*>(pUser);
    pPeer->monitor.Update([&] {
      pPeer->deliveries.push_back(
          {{pBuffer, pBuffer + bytes}, frames, pCodec->codecType, timestamp});
    });
    return 10;
  }
  static T_Qor_Status StateChanged(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
    return StateLog::Record(&static_cast<CapturePeer*>(pUser)->log, state, reason);
  }
  // The callbacks carry this object's address, so the peer must stay in place while the stream can
  // still call them.
  T_Qor_CaptureCallbacks Callbacks() { return {Deliver, GetBuffer, StateChanged, this}; }
  std::vector<Delivery> DeliveriesOnce(size_t count) {
    std::vector<Delivery> all;
    // Copying inside the condition returns the very list that met the count, which may hold more
    // than count deliveries.
    monitor.WaitUntil([&] {
      all = deliveries;
      return all.size() >= count;
    });
    return all;
  }
};

}  // namespace audio_test
