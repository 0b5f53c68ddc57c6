// No-file mode against the real PC/SC daemon. pcsc_peer.sh runs this test
// with OSTREL_PCSC_PEER set to the phase it has arranged: "noreader" (the
// daemon without readers), "nocard" (a virtual reader without a card) or
// "card" (a virtual card in it). Anywhere else it is skipped.
#include <gtest/gtest.h>
#include <winscard.h>

#include <cstdlib>
#include <string>

#include "machine_limit.h"
#include "qor_sim_internal.h"

namespace {

// Another program's view of the first reader, through its own context.
class Client {
 public:
  Client() { SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context); }
  ~Client() { SCardReleaseContext(m_context); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string FirstReader() {
    char readers[1024] = {};
    DWORD length = sizeof readers;
    if (SCardListReaders(m_context, nullptr, readers, &length) != SCARD_S_SUCCESS) return {};
    return readers;
  }

  // Waits, at most ten seconds, until the virtual card has reached the reader.
  bool WaitForCard() {
    SCARD_READERSTATE state{};
    const std::string reader = FirstReader();
    state.szReader = reader.c_str();
    for (int round = 0; round < 20; ++round) {
      SCardGetStatusChange(m_context, 500, &state, 1);
      if (state.dwEventState & SCARD_STATE_PRESENT) return true;
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    return false;
  }

  LONG ConnectExclusively() {
    const std::string reader = FirstReader();
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG answer = SCardConnect(m_context, reader.c_str(), SCARD_SHARE_EXCLUSIVE,
                                     SCARD_PROTOCOL_T0, &card, &protocol);
    if (answer == SCARD_S_SUCCESS) SCardDisconnect(card, SCARD_LEAVE_CARD);
    return answer;
  }

 private:
  SCARDCONTEXT m_context = 0;
};

TEST(SimCardPeer, WithoutTheFileTheFirstCardIsHeldUntilDestroyButTheTypeStaysUnknown) {
  const char* phase = std::getenv("OSTREL_PCSC_PEER");
  if (phase == nullptr) GTEST_SKIP() << MachineLimit("a PC/SC reader: runs under pcsc_peer.sh against the PC/SC daemon");
  const bool withCard = std::string(phase) == "card";
  Client other;
  if (withCard) {
    ASSERT_TRUE(other.WaitForCard());
  }

  // The test program's directory holds no "sim_params.txt".
  T_Qor_SimProvider h = nullptr;
  EXPECT_EQ(Qor_SimProviderCreate(&h), e_Qor_Status_UnknownSimType);
  ASSERT_NE(h, nullptr);
  T_Qor_UInt32 type = 99;
  Qor_SimProviderGetSimType(h, &type);
  EXPECT_EQ(type, e_Qor_SimType_None);
  EXPECT_EQ(h->card.bConnected, withCard);
  EXPECT_EQ(h->card.bContext, withCard);  // a failed open keeps nothing open
  if (withCard) {
    EXPECT_EQ(other.ConnectExclusively(), SCARD_E_SHARING_VIOLATION);
  }

  Qor_SimProviderDestroy(&h);
  if (withCard) {
    EXPECT_EQ(other.ConnectExclusively(), SCARD_S_SUCCESS);
  }
}

}  // namespace
