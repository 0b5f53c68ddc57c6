// A chat session whose IM session the core has freed keeps its id until
// its Terminated arrives later; a new session made meanwhile at the same
// address must get an id of its own, which that late end leaves alone, and
// an application's call on the old id must not reach the new session.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework_world.h"
#include "ims_chat_private.h"
#include "ims_service_api_private.h"
#include "ims_transfer_private.h"

namespace {

using namespace ims_api;

constexpr T_Qor_Int32 kTerminated = 3;
constexpr T_Qor_Int32 kConnected = 2;

// The states the application heard, in order, with the session's id.
std::vector<std::pair<T_Qor_UInt32, T_Qor_Int32>> g_heard;

T_Qor_ImSession Machine(uintptr_t address = 0x7a10) {
  return reinterpret_cast<T_Qor_ImSession>(address);
}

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

// Two sessions of a service recorded at one address, the older freed by
// the core and its end still on the way.
template <typename Session>
struct AtOneAddress {
  T_Qor_UInt32 old = 0, next = 0;
  template <typename Add>
  AtOneAddress(T_Qor_ImSession hMachine, Add add) {
    for (T_Qor_UInt32* pId : {&old, &next}) {
      auto session = std::make_shared<Session>();
      EXPECT_EQ(HandleAddNew(hMachine, &session->hService), e_Qor_Status_Success);
      session->hMachine = hMachine;
      EXPECT_EQ(add(session), e_Qor_Status_Success);
      *pId = session->hService;
    }
  }
};

T_Qor_Status MediaAnswer(T_Qor_UInt32 id, bool bAccept) {
  T_Ims_IncomingServiceEntry entry{};
  entry.uiServiceFlag = e_Ims_ServiceFlag_Chat;
  entry.hService = id;
  return bAccept ? Ims_MSAcceptSession(&entry, 1, nullptr, nullptr)
                 : Ims_MSRejectSession(&entry, 1, 486, nullptr);
}

// An application's call on a session by its id, and what it answers for
// a session that has ended.
struct CallOnId {
  const char* name;
  bool bTransfer;  // on a file transfer's id, else a chat's
  T_Qor_Status (*run)(T_Qor_UInt32 id);
  T_Qor_Status ended;
};

const CallOnId kCalls[] = {
    {"chat accept", false, [](T_Qor_UInt32 id) { return Ims_ChatAcceptSession(id); },
     e_Qor_Status_NotFound},
    {"chat line", false,
     [](T_Qor_UInt32 id) { return Ims_ChatSendMessage(id, "hi", 2, "text/plain", nullptr, 0); },
     e_Qor_Status_NotFound},
    {"offered media accepted", false, [](T_Qor_UInt32 id) { return MediaAnswer(id, true); },
     e_Qor_Status_InvalidHandle},
    {"offered media refused", false, [](T_Qor_UInt32 id) { return MediaAnswer(id, false); },
     e_Qor_Status_InvalidHandle},
    {"file accept", true, [](T_Qor_UInt32 id) { return Ims_FileTransferAccept(id); },
     e_Qor_Status_NotFound},
    {"file refused", true, [](T_Qor_UInt32 id) { return Ims_FileTransferReject(id, 486, nullptr); },
     e_Qor_Status_NotFound},
    {"file end", true, [](T_Qor_UInt32 id) { return Ims_FileTransferEnd(id); },
     e_Qor_Status_NotFound},
};

// With the framework running offline and chat and file transfer on, so the
// calls get past their switches to the lookup of the session.
TEST(SessionIds, ACallOnTheOldIdOfAReusedAddressAnswersAsForAnEndedSession) {
  using namespace service_api_test;
  Folders folders(controller_test::Entry("ImServiceEnabled", "YES;") +
                  controller_test::Entry("ChatEnabled", "YES;") +
                  controller_test::Entry("FileTransferEnabled", "YES;") + OfflineLineConfig());
  ASSERT_EQ(folders.status, e_Qor_Status_Success);
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("create"));
  T_Ims_ChatCallbacks chatTable{};
  chatTable.fpSessionStateChanged = [](void*, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32) {
    g_heard.emplace_back(h, eState);
  };
  T_Qor_UInt16 chatId = 0, fileId = 0;
  ASSERT_EQ(Ims_ChatRegisterCallbacks(&chatTable, nullptr, &chatId), e_Qor_Status_Success);
  const T_Ims_FileTransferCallbacks fileTable{};
  ASSERT_EQ(Ims_FileTransferRegisterCallbacks(&fileTable, nullptr, &fileId), e_Qor_Status_Success);
  const TransferKind& files = FileTransferKind();

  for (const CallOnId& call : kCalls) {
    SCOPED_TRACE(call.name);
    AtOneAddress<ChatSession> chats(Machine(), [&](const ChatSessionRef& s) {
      s->callbacks = chatTable;
      return ChatSessionAdd(s);
    });
    AtOneAddress<TransferSession> transfers(
        Machine(0x7b20), [&](const TransferSessionRef& s) { return TransferSessionAdd(files, s); });
    const T_Qor_UInt32 old = call.bTransfer ? transfers.old : chats.old;
    const T_Qor_UInt32 next = call.bTransfer ? transfers.next : chats.next;
    EXPECT_EQ(Qor_StatusCode(call.run(old)), call.ended);
    // Nothing of the old record was touched: its own end still finds it.
    if (call.bTransfer) {
      ASSERT_NE(TransferSessionFind(files, old), nullptr);
      EXPECT_FALSE(TransferSessionFind(files, old)->bAnswered);
    } else {
      ASSERT_NE(ChatSessionFind(old), nullptr);
      EXPECT_FALSE(ChatSessionFind(old)->bAnswered);
    }
    // The new id's call goes on to the session at the address (which the
    // offline core does not know, so it fails further on).
    EXPECT_NE(Qor_StatusCode(call.run(next)), call.ended);
    for (T_Qor_UInt32 id : {chats.old, chats.next, transfers.old, transfers.next}) {
      ChatSessionRemove(id);
      TransferSessionRemove(files, id);
      HandleRemove(id);
    }
  }

  // An end on the old id ends nothing either: the old session's own end
  // still reaches the application, and the new id stays its session's.
  g_heard.clear();
  AtOneAddress<ChatSession> chats(Machine(), [&](const ChatSessionRef& s) {
    s->callbacks = chatTable;
    return ChatSessionAdd(s);
  });
  Ims_ChatEndSession(chats.old);
  ChatSessionListener().m_fpState(User(chats.old), Machine(), kTerminated, 0);
  const std::vector<std::pair<T_Qor_UInt32, T_Qor_Int32>> expected = {{chats.old, kTerminated}};
  EXPECT_EQ(g_heard, expected);
  EXPECT_NE(ChatSessionFind(chats.next), nullptr);
  void* pHandle = nullptr;
  EXPECT_EQ(HandleFind(chats.next, &pHandle), e_Qor_Status_Success);
  EXPECT_EQ(pHandle, Machine());
  EXPECT_EQ(HandleFind(chats.old, &pHandle), e_Qor_Status_InvalidHandle);

  EXPECT_EQ(Ims_ChatRegisterCallbacks(nullptr, nullptr, &chatId), e_Qor_Status_Success);
  EXPECT_EQ(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &fileId), e_Qor_Status_Success);
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("destroy", 1, std::chrono::seconds(30)));
}

}  // namespace
