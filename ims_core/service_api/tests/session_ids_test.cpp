// A chat session whose IM session the core has freed keeps its id until
// its Terminated arrives later; a new session made meanwhile at the same
// address must get an id of its own, which that late end leaves alone.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ims_chat_private.h"
#include "ims_service_api_private.h"

namespace {

using namespace ims_api;

constexpr T_Qor_Int32 kTerminated = 3;
constexpr T_Qor_Int32 kConnected = 2;

// The states the application heard, in order, with the session's id.
std::vector<std::pair<T_Qor_UInt32, T_Qor_Int32>> g_heard;

T_Qor_ImSession Machine() { return reinterpret_cast<T_Qor_ImSession>(uintptr_t{0x7a10}); }

T_Qor_UserData User(T_Qor_UInt32 id) { return reinterpret_cast<T_Qor_UserData>(uintptr_t{id}); }

// A session recorded as a start or an offer records it.
T_Qor_UInt32 Record(const T_Ims_ChatCallbacks& callbacks) {
  auto session = std::make_shared<ChatSession>();
  EXPECT_EQ(HandleAddNew(Machine(), &session->hService), e_Qor_Status_Success);
  session->hMachine = Machine();
  session->callbacks = callbacks;
  EXPECT_EQ(ChatSessionAdd(session), e_Qor_Status_Success);
  return session->hService;
}

TEST(SessionIds, TheLateEndOfAFreedSessionLeavesTheSessionAtItsAddressAlone) {
  ChatRegistration reg;
  ChatRegistrationNewKey(&reg.uiKey);
  reg.usId = 0x5e1d;
  ChatRegistrationAdd(reg);
  T_Ims_ChatCallbacks callbacks{};
  callbacks.fpSessionStateChanged = [](void*, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32) {
    g_heard.emplace_back(h, eState);
  };
  const T_Qor_ImSessionListener& listener = ChatSessionListener();

  // The peer ended the first session: the core freed it and its end is on
  // the way when the next session comes at the same address.
  const T_Qor_UInt32 old = Record(callbacks);
  const T_Qor_UInt32 next = Record(callbacks);
  EXPECT_NE(next, old);
  // The address leads to the new session now, as a withdrawal of its offer looks it up.
  T_Qor_UInt32 byAddress = 0;
  EXPECT_EQ(HandleAdd(Machine(), &byAddress), e_Qor_Status_Success);
  EXPECT_EQ(byAddress, next);
  listener.m_fpState(User(old), Machine(), kTerminated, 0);
  listener.m_fpState(User(next), Machine(), kConnected, 0);
  const std::vector<std::pair<T_Qor_UInt32, T_Qor_Int32>> expected = {{old, kTerminated},
                                                                       {next, kConnected}};
  EXPECT_EQ(g_heard, expected);
  void* pHandle = nullptr;
  EXPECT_EQ(HandleFind(next, &pHandle), e_Qor_Status_Success);
  EXPECT_EQ(pHandle, Machine());
  EXPECT_EQ(ChatSessionFind(old), nullptr);
  ASSERT_NE(ChatSessionFind(next), nullptr);

  // Its own end then goes as any other.
  listener.m_fpState(User(next), Machine(), kTerminated, 0);
  EXPECT_EQ(g_heard.back(), std::make_pair(next, kTerminated));
  EXPECT_EQ(HandleFind(next, &pHandle), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(ChatSessionFind(next), nullptr);
  bool bLast = false;
  std::vector<ChatSessionRef> left;
  ChatRegistrationRemove(reg.usId, &bLast, &left);
  EXPECT_TRUE(left.empty());
}

}  // namespace
