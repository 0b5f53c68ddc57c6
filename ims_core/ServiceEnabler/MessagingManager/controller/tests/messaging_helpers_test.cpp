// The helpers' readings of settings and URIs, and the port an MSRP medium
// gets: tables of what a setting or a URI may look like.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "controller_world.h"
#include "core_text.h"
#include "qor_im_controller_private.h"
#include "qor_status.h"

using namespace controller_test;

namespace {

TEST(MessagingHelpers, APortSettingNamesARangeThatNeverStartsAtZero) {
  struct Case {
    const char* value;
    T_Qor_Status status;
    T_Qor_UInt32 low, high;  // high itself is never chosen
  };
  const Case cases[] = {
      {"8001", 10, 8001, 65535},  // a single value runs to 65534
      {"9000,9010", 10, 9000, 9010},
      {"0,100", 10, 1, 100},  // port 0 would be the kernel's choice, not ours
      {"0", 10, 1, 65535},
      {"", 29, 0, 0},
      {",5000", 29, 0, 0},
      {"5000,", 29, 0, 0},
      {"abc", 29, 0, 0},
      {"-1", 29, 0, 0},
      {"9010,9000", 29, 0, 0},
      {"9000,9000", 29, 0, 0},
      {"70000", 29, 0, 0},
      {"1,70000", 29, 0, 0},
      {"99999999999", 29, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Text value(c.value);
    T_Qor_UInt32 low = 0, high = 0;
    EXPECT_EQ(c.status, Qor_StatusCode(Qor_MessagingUtilPortRange(value.h, &low, &high)));
    if (c.status != 10) continue;
    EXPECT_EQ(c.low, low);
    EXPECT_EQ(c.high, high);
  }
}

TEST(MessagingHelpers, RegisteredTagsAreFoundInsideTheContactsParameters) {
  struct Case {
    const char* params;
    T_Qor_Bool sipIm, large, system, imageShare;
    T_Qor_Bool chat, imageShareFeature;
  };
  const Case cases[] = {
      {"+g.oma.sip-im", 1, 0, 0, 0, 1, 0},
      {"+g.oma.sip-im.large-message", 1, 1, 0, 0, 1, 0},  // the short tag is inside it
      {"audio;+g.oma.sip-im.system-message", 1, 0, 1, 0, 1, 0},
      {"+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\"", 0, 0, 0, 1, 0, 1},
      {"audio;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    T_Qor_MessagingControllerRecord controller{};
    T_Qor_ImIdentityRecord identity{};
    QorImcReadTags(&controller, &identity, c.params);
    EXPECT_EQ(c.sipIm, identity.m_bSipIm);
    EXPECT_EQ(c.large, identity.m_bLargeMessage);
    EXPECT_EQ(c.system, identity.m_bSystemMessage);
    EXPECT_EQ(c.imageShare, identity.m_bImageShare);
    EXPECT_EQ(c.chat, controller.m_bChatFeature);
    EXPECT_EQ(c.chat, controller.m_bFileTransferFeature);
    EXPECT_EQ(c.chat, controller.m_bService10Feature);
    EXPECT_EQ(c.imageShareFeature, controller.m_bImageShareFeature);
  }
}

// A numeric setting as the IM sessions read it; the configuration refuses
// a value that is no number before anybody reads it.
TEST(MessagingHelpers, ANumericSettingIsReadWithItsDefault) {
  struct Case {
    const char* value;  // null: not in the file
    T_Qor_Status status;
    T_Qor_UInt32 read;
  };
  const Case cases[] = {
      {"1000", 10, 1000},
      {"4294967295", 10, 4294967295u},
      {"0", 10, 0},
      {nullptr, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
    World world(c.value != nullptr ? Entry("ImMaxMessageSize", c.value) : "");
    ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
    T_Qor_UInt32 value = 1;
    EXPECT_EQ(c.status, Qor_StatusCode(Qor_MessagingUtilReadNumericParam(
                            nullptr, e_Qor_Configuration_ImMaxMessageSize, 7, &value)));
    EXPECT_EQ(c.read, value);
  }
}

// The port choice against a live core: busy ports are passed over, the
// candidates stay in the range, and a range with every port busy fails.
class PortChoice : public testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<World>(config_);
    ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
  }
  // Holds a TCP listener on a port of 127.0.0.1.
  int Listen(T_Qor_UInt16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
      close(fd);
      return -1;
    }
    held_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    world_.reset();
  }
  std::string config_ = Entry("MessagingPort", "42000,42004");
  std::unique_ptr<World> world_;
  std::vector<int> held_;
};

TEST_F(PortChoice, ABusyPortIsPassedOverAndAFullRangeFails) {
  Text local("127.0.0.1");
  std::set<T_Qor_UInt32> seen;
  for (int i = 0; i < 40; ++i) {
    T_Qor_UInt32 port = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_MessagingUtilChoosePort(local.h, &port));
    seen.insert(port);
  }
  for (T_Qor_UInt32 port : seen) EXPECT_TRUE(port >= 42000 && port < 42004) << port;
  // Only 42003 stays free.
  for (T_Qor_UInt16 port : {42000, 42001, 42002}) ASSERT_GE(Listen(port), 0);
  for (int i = 0; i < 10; ++i) {
    T_Qor_UInt32 port = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_MessagingUtilChoosePort(local.h, &port));
    EXPECT_EQ(42003u, port);
  }
  T_Qor_Bool bFree = 1;
  ASSERT_EQ(e_Qor_Status_Success, Qor_MessagingUtilIsPortFree(local.h, 42000, &bFree));
  EXPECT_EQ(0, bFree) << "a TCP listener holds it";
  ASSERT_GE(Listen(42003), 0);
  T_Qor_UInt32 port = 0;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_MessagingUtilChoosePort(local.h, &port)));
}

}  // namespace
