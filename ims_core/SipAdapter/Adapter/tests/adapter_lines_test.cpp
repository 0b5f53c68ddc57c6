// Lines of the running adapter: behind a NAT the line's proxy gets a
// keep-alive OPTIONS each period of the STUN service (faked here), a line
// configured twice is a duplicate, and the Contact of an open line is its
// local address and SIP port.
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

// The STUN service's keep-alive entries, as the adapter registers them.
struct FakeStun {
  // Add and Remove get no pointer to the fake, so they find the running test's instance here;
  // SetUp must set it before the adapter can register.
  static FakeStun*& Current() {
    static FakeStun* current = nullptr;
    return current;
  }
  void* keepAlive = nullptr;
  T_Qor_UserData user = nullptr;
  // Stays null until Add runs, which is how the tests tell whether a keep-alive was registered;
  // Tick may be called only after that.
  void (*fn)(T_Qor_UInt8, void*, T_Qor_UserData) = nullptr;
  int removed = 0;
  static T_Qor_Status Add(void* pKeepAlive, T_Qor_UserData user,
                          void (*fn)(T_Qor_UInt8, void*, T_Qor_UserData), T_Qor_UInt8* pucId) {
    Current()->keepAlive = pKeepAlive;
    Current()->user = user;
    Current()->fn = fn;
    *pucId = 7;
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Remove(T_Qor_UInt8 ucId) {
    // Counts only the id that Add handed out, so a count of 1 shows that the adapter kept that 7
    // and gave it back once.
    if (ucId == 7) ++Current()->removed;
    return e_Qor_Status_Success;
  }
  // One period of the service's thread.
  void Tick() { fn(7, keepAlive, user); }
};

class AdapterLines : public RunningAdapter {
 protected:
  void SetUp() override {
    RunningAdapter::SetUp();
    FakeStun::Current() = &stun_;
    T_Qor_SipAdapterNeighbours neighbours{};
    neighbours.pfnStunAddKeepAlive = FakeStun::Add;
    neighbours.pfnStunRemoveKeepAlive = FakeStun::Remove;
    Qor_SipAdapterSetNeighbours(&neighbours);
  }
  void TearDown() override {
    Qor_SipAdapterSetNeighbours(nullptr);
    RunningAdapter::TearDown();
  }
  // Returns null when the start failed, and then leaves the manager untouched, so callers check
  // the handle before going on.
  T_Qor_HSipAdapter StartManaged() {
    T_Qor_HSipAdapter adapter = Start();
    if (adapter != nullptr) Qor_ServiceManagerSetSipAdapter(world_.manager, adapter);
    return adapter;
  }
  void StopManaged(T_Qor_HSipAdapter adapter) {
    // The manager lets go of the handle first, so it does not hold an adapter that is being
    // stopped.
    Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
    Stop(adapter);
  }
  FakeStun stun_;
};

TEST_F(AdapterLines, BehindANatTheProxyGetsAKeepAliveEachPeriod) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  // Set before the start, because the registration is expected to be there as soon as StartManaged
  // returns.
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerSetLineNatType(world_.manager, 0, 1));  // a full-cone NAT
  T_Qor_HSipAdapter adapter = StartManaged();
  ASSERT_NE(nullptr, adapter);
  ASSERT_NE(nullptr, stun_.fn) << "no keep-alive registered behind a NAT";
  const auto* pKeepAlive = static_cast<const T_Qor_SipKeepAlive*>(stun_.keepAlive);
  EXPECT_EQ(sippPort_, pKeepAlive->usProxyPort);
  EXPECT_EQ(port_, pKeepAlive->usSipPort);
  EXPECT_EQ("127.0.0.1", AsciiOf(pKeepAlive->hProxyAddress));
  // Each round runs a new sipp on the proxy port, so the second one passes only if the same entry
  // sends another OPTIONS.
  for (int period = 0; period < 2; ++period) {
    std::vector<std::string> args = SippArgs("uas_keepalive.xml", sippPort_);
    int exit = -1;
    std::thread sipp([&] { exit = RunSipp(args); });
    // Tick has to wait for sipp to listen: an OPTIONS sent earlier would reach nobody and the
    // round would fail.
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    stun_.Tick();
    // The sipp thread writes exit, so it may be read only after the join.
    sipp.join();
    EXPECT_EQ(0, exit) << "no keep-alive OPTIONS in period " << period;
  }
  StopManaged(adapter);
  EXPECT_EQ(1, stun_.removed);
}

TEST_F(AdapterLines, AnOpenLineHasNoKeepAliveAndAdvertisesItsLocalAddress) {
  T_Qor_HSipAdapter adapter = StartManaged();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(nullptr, stun_.fn);
  T_Qor_HString hContact = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetContactAddress(adapter, 0, &hContact));
  EXPECT_EQ("<sip:127.0.0.1:" + std::to_string(port_) + ">", AsciiOf(hContact));
  Qor_StringDestroy(&hContact);
  EXPECT_EQ(e_Qor_Status_DuplicatedEntry, Qor_StatusCode(Qor_SipAdapterAddLine(adapter, 0)));
  T_Qor_UInt8 ucInterface = 9, ucInstance = 9;
  EXPECT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterGetLineStackInstance(adapter, 0, &ucInterface, &ucInstance));
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Qor_SipAdapterRemoveLine(adapter, 3)));
  StopManaged(adapter);
}

}  // namespace
