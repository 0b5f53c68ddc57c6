// The loopback wake-up socket and the general porting functions.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port_fixture.h"

namespace {

using Loopback = PortFixture;

TEST_F(Loopback, AMessageToItselfArrivesWhole) {
  const char payload[] = "wake";
  ASSERT_EQ(IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, payload, sizeof payload), 0);
  IFX_SIP_LoopMessage xMessage{};
  ASSERT_TRUE(ReceiveLoop(&xMessage));
  EXPECT_EQ(xMessage.ucClass, kIfxSipLoopClass);
  EXPECT_EQ(xMessage.ucSubClass, kIfxSipLoopClass);
  EXPECT_EQ(xMessage.uiType, e_IFX_SIP_LoopWake);
  ASSERT_EQ(xMessage.usLength, sizeof payload);
  EXPECT_STREQ(reinterpret_cast<const char*>(xMessage.payload), payload);
  EXPECT_EQ(IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, payload, kIfxSipLoopMaxPayload + 1),
            -1);
}

// Other threads post while the socket closes and opens again: a post finds
// the socket open or gets -1, and never uses one being freed (the sanitizer
// build reports that).
TEST_F(Loopback, PostsFromOtherThreadsRaceTheCloseSafely) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([&] {
      while (!stop.load()) {
        const int result = IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, nullptr, 0);
        EXPECT_TRUE(result == 0 || result == -1);
      }
    });
  for (int round = 0; round < 200; ++round) {
    IFX_SIP_SocketDeInit(&m_sets);
    ASSERT_GE(IFX_SIP_SocketInit(&m_sets, 0), 0);
  }
  stop = true;
  for (std::thread& sender : senders) sender.join();
}

// Sends raw bytes to the loopback port from a socket of the test's own.
void SendFromStranger(const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength) {
  T_Qor_Socket hStranger = nullptr;
  ASSERT_EQ(Qor_SocketCreate(IFX_SIP_SocketComponent(), e_Qor_SocketFamily_Ipv4,
                             e_Qor_SocketType_Datagram, 0, &hStranger),
            e_Qor_Status_Success);
  T_Qor_UInt32 uiSent = 0;
  EXPECT_EQ(Qor_SocketSendToAscii(hStranger, "127.0.0.1", IFX_SIP_InternalPort(), pBytes, uiLength,
                                  0, &uiSent),
            e_Qor_Status_Success);
  Qor_SocketClose(IFX_SIP_SocketComponent(), hStranger);
}

TEST_F(Loopback, DatagramsFromAnyOtherSocketAreRefused) {
  // A well-formed shut-down message from another local program.
  const T_Qor_UInt8 shutdown[8] = {7, 7, 0, 0, 5, 0, 0, 0};
  SendFromStranger(shutdown, sizeof shutdown);
  IFX_SIP_LoopMessage xMessage{};
  EXPECT_FALSE(ReceiveLoop(&xMessage));
}

TEST_F(Loopback, BadHeadersAreDropped) {
  struct Case {
    const char* name;
    T_Qor_UInt8 ucClass;
    T_Qor_UInt16 usClaimed;  // payload length in the header
  };
  for (const Case& c : {Case{"class above 10", 11, 0}, Case{"length beyond the bytes", 7, 40}}) {
    SCOPED_TRACE(c.name);
    // Build the bytes through the socket itself so that only the header is wrong.
    T_Qor_UInt8 datagram[8] = {c.ucClass, 7, 0, 0, 2, 0, 0, 0};
    std::memcpy(datagram + 2, &c.usClaimed, 2);
    T_Qor_Socket hOwn = IFX_SIP_FindSocket(IFX_SIP_InternalSocket());
    T_Qor_UInt32 uiSent = 0;
    ASSERT_EQ(Qor_SocketSendToAscii(hOwn, "127.0.0.1", IFX_SIP_InternalPort(), datagram,
                                    sizeof datagram, 0, &uiSent),
              e_Qor_Status_Success);
    IFX_SIP_LoopMessage xMessage{};
    EXPECT_FALSE(ReceiveLoop(&xMessage));
  }
}

// Other test processes free and take high ports meanwhile, so the new port
// may lie above or below ours: it is only never the one held.
TEST_F(Loopback, ATakenHighPortMakesTheNextSocketBindAnother) {
  T_Qor_UInt16 usTaken = IFX_SIP_InternalPort();
  IFX_SIP_SocketDeInit(&m_sets);
  // The port we just had is free again; hold it so the next socket cannot get it.
  T_Qor_Socket hHolder = nullptr;
  ASSERT_EQ(Qor_SocketCreate(IFX_SIP_SocketComponent(), e_Qor_SocketFamily_Ipv4,
                             e_Qor_SocketType_Datagram, 0, &hHolder),
            e_Qor_Status_Success);
  T_Qor_HString hAddress = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hAddress);
  ASSERT_EQ(Qor_SocketBind(hHolder, hAddress, usTaken), e_Qor_Status_Success);
  Qor_StringDestroy(&hAddress);
  ASSERT_GE(IFX_SIP_SocketInit(&m_sets, 0), 0);
  EXPECT_NE(IFX_SIP_InternalPort(), usTaken);
  Qor_SocketClose(IFX_SIP_SocketComponent(), hHolder);
}

TEST(PortServices, CallocRefusesAProductBeyondThirtyTwoBits) {
  EXPECT_EQ(IFX_SIP_Calloc(0x10000, 0x10000), nullptr);
  void* pBlock = IFX_SIP_Calloc(4, 8);
  ASSERT_NE(pBlock, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(pBlock)[31], 0);
  IFX_SIP_Free(pBlock);
}

TEST(PortServices, RandomTextsAreHexAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char text[kIfxSipRandomTextSize] = {0};
    ASSERT_EQ(IFX_SIP_GetRandomText(text), 0);
    std::string value(text);
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PortServices, UniqueIdsHaveTheTimeBasedLayout) {
  T_Qor_UInt8 first[16], second[16];
  ASSERT_EQ(IFX_SIP_GenerateUniqueId(first), 0);
  ASSERT_EQ(IFX_SIP_GenerateUniqueId(second), 0);
  EXPECT_EQ(first[6] >> 4, 1) << "version 1";
  EXPECT_EQ(first[8] & 0xC0, 0x80) << "variant bits 10";
  EXPECT_NE(std::memcmp(first, second, 16), 0);
}

}  // namespace
