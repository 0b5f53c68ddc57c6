// The timer table: its three id families, a full table, and expiries that
// reach the callback only on the thread that serves the loopback socket.
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "port_fixture.h"
#include "qor_memory.h"

namespace {

struct Fired {
  std::atomic<int> count{0};
  std::atomic<T_Qor_UInt32> thread{0};
  T_Qor_UInt8 data[kIfxSipSubscDataSize] = {0};
};

void RecordFired(void* pParameter) {
  auto* pFired = static_cast<Fired*>(pParameter);
  T_Qor_UInt32 uiThread = 0;
  Qor_GetCurrentThreadId(&uiThread);
  pFired->thread = uiThread;
  ++pFired->count;
}

Fired g_subscFired;
void RecordSubscData(void* pParameter) {
  std::memcpy(g_subscFired.data, pParameter, sizeof g_subscFired.data);
  ++g_subscFired.count;
}

void Ignore(void*) {}

class TimerTable : public PortFixture {
 protected:
  // Takes the next expiry from the loopback socket; its slot reference.
  T_Qor_UInt32 NextExpiry() {
    IFX_SIP_LoopMessage xMessage{};
    EXPECT_TRUE(ReceiveLoop(&xMessage));
    EXPECT_EQ(xMessage.uiType, e_IFX_SIP_LoopTimer);
    EXPECT_EQ(xMessage.usLength, 4);
    T_Qor_UInt32 uiRef = 0;
    std::memcpy(&uiRef, xMessage.payload, sizeof uiRef);
    return uiRef;
  }
};

TEST_F(TimerTable, EachFamilyCountsItsOwnIds) {
  T_Qor_UInt16 a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  ASSERT_EQ(IFX_SIP_StartTimer(60000, Ignore, nullptr, &a), 0);
  ASSERT_EQ(IFX_SIP_StartTimer(60000, Ignore, nullptr, &b), 0);
  ASSERT_EQ(IFX_SIP_StartSubscTimer(60000, Ignore, "x", 1, &c), 0);
  ASSERT_EQ(IFX_SIP_StartSubscTimer(60000, Ignore, "y", 1, &d), 0);
  ASSERT_EQ(IFX_SIP_StartDnsTimer(60000, Ignore, nullptr, &e), 0);
  ASSERT_EQ(IFX_SIP_StartDnsTimer(60000, Ignore, nullptr, &f), 0);
  EXPECT_GE(a, 10000);
  EXPECT_EQ(b, a + 1);
  EXPECT_GE(c, 2);
  EXPECT_LT(c, 10000);
  EXPECT_EQ(d, c % 9999 + 1);
  EXPECT_GE(e, 1);
  EXPECT_GT(f, e);
  EXPECT_EQ(std::set<T_Qor_UInt16>({a, b, c, d, e, f}).size(), 6u)
      << "no two live timers share an id";
  for (T_Qor_UInt16 id : {a, b, c, d, e, f}) EXPECT_EQ(IFX_SIP_StopTimer(id), 0);
  EXPECT_EQ(IFX_SIP_StopTimer(a), -1) << "a stopped id is no longer carried";
  EXPECT_EQ(IFX_SIP_StopTimer(0), -1);
}

// The subscription and DNS families count in the same low range; a stop by
// id must still reach only the timer that was given the id.
TEST_F(TimerTable, IdsOfDifferentFamiliesNeverCollideAmongLiveTimers) {
  std::vector<T_Qor_UInt16> ids;
  for (int i = 0; i < 40; ++i) {
    T_Qor_UInt16 subsc = 0, dns = 0;
    ASSERT_EQ(IFX_SIP_StartSubscTimer(60000, Ignore, "x", 1, &subsc), 0);
    ASSERT_EQ(IFX_SIP_StartDnsTimer(60000, Ignore, nullptr, &dns), 0);
    ids.push_back(subsc);
    ids.push_back(dns);
  }
  EXPECT_EQ(std::set<T_Qor_UInt16>(ids.begin(), ids.end()).size(), ids.size());
  for (T_Qor_UInt16 id : ids) EXPECT_EQ(IFX_SIP_StopTimer(id), 0) << id;
}

TEST_F(TimerTable, AFullTableRefusesTheNextTimerAndAStopFreesASlot) {
  std::vector<T_Qor_UInt16> ids(kIfxSipTimerSlots);
  for (T_Qor_UInt16& id : ids) ASSERT_EQ(IFX_SIP_StartTimer(60000, Ignore, nullptr, &id), 0);
  T_Qor_UInt16 extra = 0;
  EXPECT_EQ(IFX_SIP_StartDnsTimer(60000, Ignore, nullptr, &extra), -1);
  EXPECT_EQ(std::set<T_Qor_UInt16>(ids.begin(), ids.end()).size(), ids.size());
  ASSERT_EQ(IFX_SIP_StopTimer(ids[50]), 0);
  EXPECT_EQ(IFX_SIP_StartSubscTimer(60000, Ignore, nullptr, 0, &extra), 0);
}

// Work a peer started stops at the reserve; the core's own requests still
// get every slot of it.
TEST_F(TimerTable, PeerTimersLeaveTheReserveToTheCoresOwnTimers) {
  std::vector<T_Qor_UInt16> ids;
  for (T_Qor_UInt16 id = 0; IFX_SIP_StartPeerTimer(60000, Ignore, nullptr, &id) == 0;)
    ids.push_back(id);
  EXPECT_EQ(ids.size(), kIfxSipTimerSlots - kIfxSipTimerReserve);
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), kIfxSipTimerReserve);
  for (T_Qor_UInt32 i = 0; i < kIfxSipTimerReserve; ++i) {
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(IFX_SIP_StartTimer(60000, Ignore, nullptr, &id), 0) << i;
  }
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), 0u);
  ASSERT_EQ(IFX_SIP_StopTimer(ids.front()), 0);
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), 1u);
}

TEST_F(TimerTable, AnExpiryRunsTheCallbackOnTheLoopbackThreadNotTheTimerWorker) {
  Fired fired;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(IFX_SIP_StartTimer(0, RecordFired, &fired, &id), 0);
  T_Qor_UInt32 uiRef = NextExpiry();
  EXPECT_EQ(fired.count, 0) << "the timer worker must not run the kit's callback";
  IFX_SIP_ProcessTimerMsg(uiRef);
  T_Qor_UInt32 uiSelf = 0;
  Qor_GetCurrentThreadId(&uiSelf);
  EXPECT_EQ(fired.count, 1);
  EXPECT_EQ(fired.thread, uiSelf);
  IFX_SIP_ProcessTimerMsg(uiRef);
  EXPECT_EQ(fired.count, 1) << "a second message for a freed slot is dropped";
  EXPECT_EQ(IFX_SIP_StopTimer(id), -1);
}

TEST_F(TimerTable, ATimerStoppedAfterItsExpiryWasPostedNeverCallsBack) {
  Fired fired;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(IFX_SIP_StartTimer(10, RecordFired, &fired, &id), 0);
  T_Qor_UInt32 uiRef = NextExpiry();
  EXPECT_EQ(IFX_SIP_StopTimer(id), 0);
  IFX_SIP_ProcessTimerMsg(uiRef);
  EXPECT_EQ(fired.count, 0);
  // The slot is free again: the whole table can be taken.
  std::vector<T_Qor_UInt16> ids(kIfxSipTimerSlots);
  for (T_Qor_UInt16& each : ids) ASSERT_EQ(IFX_SIP_StartTimer(60000, Ignore, nullptr, &each), 0);
}

TEST_F(TimerTable, ASubscriptionCallbackGetsTheCopyMadeAtItsStart) {
  T_Qor_UInt8 data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(IFX_SIP_StartSubscTimer(0, RecordSubscData, data, sizeof data, &id), 0);
  std::memset(data, 0xEE, sizeof data);
  IFX_SIP_ProcessTimerMsg(NextExpiry());
  ASSERT_EQ(g_subscFired.count, 1);
  EXPECT_EQ(g_subscFired.data[0], 1);
  EXPECT_EQ(g_subscFired.data[11], 12);
  EXPECT_EQ(IFX_SIP_StartSubscTimer(0, RecordSubscData, data, kIfxSipSubscDataSize + 1, &id), -1);
}

// A flood fills the loopback socket's receive queue and the kernel drops
// every doorbell rung meanwhile; the expiries themselves wait in memory, so
// each callback still runs once and every slot comes back.
TEST_F(TimerTable, ExpiriesWhoseDoorbellsTheKernelDroppedAreNotLost) {
  FillLoopbackReceiveQueue();
  constexpr int kTimers = 300;
  Fired fired;
  for (int i = 0; i < kTimers; ++i) {
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(IFX_SIP_StartTimer(10, RecordFired, &fired, &id), 0);
  }
  ServeLoopUntil([&] { return fired.count == kTimers; });
  EXPECT_EQ(fired.count, kTimers);
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), kIfxSipTimerSlots);
}

// The stack stops with expiries still queued: their slots come back too,
// and the stale references find nothing to run.
TEST_F(TimerTable, StoppingAllFreesSlotsWhoseExpiryWasPostedButNotServed) {
  Fired fired;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(IFX_SIP_StartTimer(0, RecordFired, &fired, &id), 0);
  T_Qor_UInt32 uiRef = NextExpiry();
  IFX_SIP_StopAllTimers();
  EXPECT_EQ(IFX_SIP_FreeTimerSlots(), kIfxSipTimerSlots);
  IFX_SIP_ProcessTimerMsg(uiRef);
  EXPECT_EQ(fired.count, 0);
}

}  // namespace
