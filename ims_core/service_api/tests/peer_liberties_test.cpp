// What phones that are no IMS phones do to an IMS line's calls, with the
// product signed in at kamailio. A plain SIP phone (sipp, behind kamailio)
// knows no preconditions and refuses the line's INVITE with 420: the call
// goes again without them, connects and carries RTP both ways. A phone
// that speaks SRTP only (sipp calling through kamailio) offers RTP/SAVP
// alone: its offer is refused with 488, never answered RTP/AVP. A phone
// with "best effort" SRTP offers the same audio as RTP/SAVP and as RTP/AVP
// beside it: the application is offered an ordinary voice call, and the
// call it takes talks on the plain line, the SRTP one refused.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_user.h"
#include "plain_account.h"
#include "signed_in_world.h"
#include "sipp_caller.h"
#include "source_path.h"

using namespace service_api_test;

namespace {

// The line as an IMS operator gives it (its calls require preconditions),
// and kamailio relaying every call to the callee's port on its address.
class ImsLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    const std::string route =
        "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
        "  record_route();\n"
        "  if ($rU == \"carol\") { $du = \"sip:" + std::string(kRegistrarAddress) + ":" +
        std::to_string(usCallee_) + "\"; t_relay(); exit; }\n" + kRelayCalls;
    line_ = std::make_unique<SignedInLine>(LineConfig(), route);
    const std::string why = line_->Start();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  }
  void TearDown() override {
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    line_.reset();
  }

  uint16_t usCallee_ = FreeLoopbackPort();
  std::unique_ptr<SignedInLine> line_;
  CallUser user_;
  TempDir dir_;
};

std::string Text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Require header of every INVITE in a sipp message log, in order ("" for none).
std::vector<std::string> RequireOfInvites(const std::string& messages) {
  std::vector<std::string> requires;
  std::stringstream lines(messages);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("INVITE ", 0) == 0) requires.emplace_back();
    if (!requires.empty() && line.rfind("Require:", 0) == 0) requires.back() += line;
  }
  return requires;
}

TEST_F(ImsLine, APlainPhoneRefusingPreconditionsIsCalledAgainWithoutThem) {
  const uint16_t usMedia = FreeLoopbackPorts(4);
  const std::string log = dir_.File("callee.log");
  PeerProcess callee(
      {kSippPath, "-sf",
       (SourcePath(__FILE__).parent_path() / "sipp" / "callee_without_preconditions.xml").string(),
       "-i", kRegistrarAddress, "-p", std::to_string(usCallee_), "-mp", std::to_string(usMedia),
       "-rtp_echo", "-m", "2", "-timeout", "30s", "-timeout_error", "-nostdin", "-trace_msg",
       "-message_file", log},
      dir_.File("callee-out.log"));
  ASSERT_TRUE(WaitUntilListening(usCallee_, false));
  LoopbackCapture capture(dir_.Path(), "udp port " + std::to_string(usMedia));
  ASSERT_TRUE(capture.Capturing());
  T_Ims_VoIPCallParams params = user_.Params();
  Created created;
  ASSERT_EQ(Ims_VoIPInitiateCall(nullptr, (std::string("sip:carol@") + kRegistrarAddress).c_str(),
                                 4, &params, Created::On, &created),
            e_Qor_Status_Success);
  const T_Qor_UInt32 hService = created.hService;
  ASSERT_NE(hService, 0u);
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_Connected))
      << user_.Names(hService) << Text(log);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the call talks
  Ims_VoIPEndCall(hService);
  ASSERT_TRUE(user_.WaitEnd(hService)) << user_.Names(hService);
  EXPECT_EQ(callee.Wait(30000), 0) << Text(log);

  // What the callee's INVITEs required (the proxy passes Require on), and
  // the RTP each way between our media port and the callee's.
  const std::vector<std::string> requires = RequireOfInvites(Text(log));
  ASSERT_EQ(requires.size(), 2u) << Text(log);
  EXPECT_NE(requires[0].find("precondition"), std::string::npos) << requires[0];
  EXPECT_EQ(requires[1].find("precondition"), std::string::npos) << requires[1];
  int sent = 0, heard = 0;
  for (const std::string& port : capture.Fields("udp", {"udp.dstport"}))
    ++(port == std::to_string(usMedia) ? sent : heard);
  EXPECT_GE(sent, 20);
  EXPECT_GE(heard, 20);
}

TEST_F(ImsLine, AnOfferOfSrtpAloneIsRefusedNeverAnsweredPlain) {
  SippCaller caller(dir_.Path(), "srtp_caller.xml", FreeLoopbackPorts(4));
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  EXPECT_NE(caller.Messages().find("SIP/2.0 488 "), std::string::npos) << caller.Messages();
  EXPECT_EQ(caller.Messages().find("SIP/2.0 200 "), std::string::npos) << caller.Messages();
  EXPECT_TRUE(user_.Offers().empty());
}

// The media lines of the first 200 in a sipp message log that carries SDP.
std::vector<std::string> MediaLinesOfAnswer(const std::string& messages) {
  const size_t at = messages.find("SIP/2.0 200 ");
  const size_t end = at == std::string::npos ? at : messages.find("\n----", at);
  std::vector<std::string> lines;
  std::stringstream answer(at == std::string::npos ? "" : messages.substr(at, end - at));
  for (std::string line; std::getline(answer, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST_F(ImsLine, SrtpBesidePlainRtpIsAnOrdinaryCallOnThePlainLine) {
  // sipp's plain line at usMedia (where it echoes), its SRTP line two above.
  const uint16_t usMedia = FreeLoopbackPorts(4);
  LoopbackCapture capture(dir_.Path(), "udp portrange " + std::to_string(usMedia) + "-" +
                                           std::to_string(usMedia + 3));
  ASSERT_TRUE(capture.Capturing());
  SippCaller caller(dir_.Path(), "srtp_beside_rtp_caller.xml", usMedia);
  TakeTheCall(user_, caller);
  ASSERT_EQ(user_.Offers().size(), 1u);
  EXPECT_EQ(user_.Offers()[0].info.pszText, nullptr);

  const std::vector<std::string> media = MediaLinesOfAnswer(caller.Messages());
  ASSERT_EQ(media.size(), 2u) << caller.Messages();
  EXPECT_EQ(media[0].rfind("m=audio 0 RTP/SAVP ", 0), 0u) << media[0];
  EXPECT_EQ(media[1].rfind("m=audio ", 0), 0u) << media[1];
  EXPECT_EQ(media[1].rfind("m=audio 0 ", 0), std::string::npos) << media[1];
  EXPECT_NE(media[1].find(" RTP/AVP 8"), std::string::npos) << media[1];
  const std::vector<std::string> ports = UdpPorts(capture);
  ExpectVoiceBothWays(WaysOf(ports, usMedia));
  EXPECT_EQ(WaysOf(ports, usMedia + 2).toPeer, 0) << "RTP sent to the refused SRTP line";
}

}  // namespace
