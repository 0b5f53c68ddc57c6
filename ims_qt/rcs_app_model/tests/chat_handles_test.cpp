// The chat handle registry: open sessions, the handle each party was last
// served by, and page mode's handle of its own for every party.
#include <gtest/gtest.h>

#include "rcsmodelchat.h"

namespace {

class ChatHandles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (quint32 handle = 1; handle < 10; ++handle) chats->forgetChatHandle(handle);
  }
  RcsModelChat* chats = RcsModelChat::instance();
};

TEST_F(ChatHandles, EveryPartyGetsAHandleOfItsOwnAndKeepsIt) {
  const QString parties[] = {"sip:ann@example.net", "sip:bob@example.net", "sip:cy@example.net"};
  for (const QString& party : parties) {
    ASSERT_EQ(chats->chatHandle(party), 0u);
    chats->setChatHandle(chats->unusedHandle(), party);
  }
  EXPECT_EQ(chats->chatHandle(parties[0]), 1u);
  EXPECT_EQ(chats->chatHandle(parties[1]), 2u);
  EXPECT_EQ(chats->chatHandle(parties[2]), 3u);
  EXPECT_EQ(chats->chatUri(2), parties[1]);
  // A party's handle is free again once its session is forgotten.
  chats->forgetChatHandle(2);
  EXPECT_EQ(chats->chatHandle(parties[1]), 0u);
  EXPECT_EQ(chats->unusedHandle(), 2u);
  // URIs are exact texts.
  EXPECT_EQ(chats->chatHandle("sip:ANN@example.net"), 0u);
}

TEST_F(ChatHandles, OpenSessionsAreListedOnceAndLeaveAsTheyEnd) {
  chats->setChatHandle(7, "sip:ann@example.net");
  EXPECT_FALSE(chats->containsChatHandle(7));  // mapped is not yet connected
  chats->addChatHandle(7);
  chats->addChatHandle(7);
  EXPECT_TRUE(chats->containsChatHandle(7));
  chats->removeChatHandle(7);
  EXPECT_FALSE(chats->containsChatHandle(7));
  EXPECT_EQ(chats->chatHandle("sip:ann@example.net"), 7u);  // ended here, still mapped
  chats->setChatHandle(8, "sip:ann@example.net");           // a later session replaces it
  EXPECT_EQ(chats->chatHandle("sip:ann@example.net"), 8u);
  EXPECT_EQ(chats->chatUri(7), "");
  EXPECT_EQ(chats->chatUri(0), "");
}

}  // namespace
