// Calls a stranger cannot block: sipp, as a stranger, calls alice straight
// at the line (not through kamailio, the line's proxy) and never gives up.
// Its calls take only the places open to strangers, each offer counted
// whatever its body, and those beyond are refused 486 Busy Here at once,
// holding nothing; the line's own calls, through the proxy, are still
// offered, and beyond every place hear the same as kamailio relays it. An
// offer nobody answers rings out (480), the application hearing it
// withdrawn as when a caller gives up, and leaves its place, its RTP ports
// and its sockets behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <list>
#include <map>
#include <sstream>

#include "call_user.h"
#include "qor_msmanager.h"
#include "qor_voip_call.h"
#include "sipp_caller.h"

using namespace service_api_test;

namespace {

// The places open to calls that do not come through the proxy: half of
// the six the sound engine carries.
constexpr size_t kStrangerPlaces = 3;

std::string LineTarget() { return std::string(kLineAddress) + ":5070"; }

// The sockets this process holds.
size_t CountSockets() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    char target[PATH_MAX] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      count++;
    }
  }
  closedir(dir);
  return count;
}

// What sipp heard of each of its calls in its message log: the final
// statuses received, and how many of its 486s said when to come back.
struct Finals {
  std::map<int, size_t> byStatus;
  size_t uiRetryAfter = 0;
};

Finals ReadFinals(const std::string& log) {
  Finals finals;
  std::map<std::string, int> statusOfCall;
  std::istringstream in(log);
  std::string line, callId;
  int iStatus = 0;
  bool bReceived = false, bRetryAfter = false;
  auto close = [&] {
    if (bReceived && iStatus >= 200 && statusOfCall.emplace(callId, iStatus).second) {
      finals.byStatus[iStatus]++;
      if (iStatus == 486 && bRetryAfter) finals.uiRetryAfter++;
    }
    iStatus = 0;
    bReceived = bRetryAfter = false;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) == 0) close();
    if (line.find("message received") != std::string::npos) bReceived = true;
    if (line.rfind("SIP/2.0 ", 0) == 0) iStatus = std::atoi(line.c_str() + 8);
    if (line.rfind("Call-ID:", 0) == 0) callId = line.substr(8);
    if (line.rfind("Retry-After:", 0) == 0) bRetryAfter = true;
  }
  close();
  return finals;
}

// The offers a stranger's INVITEs carry, as a peer may send them.
struct Body {
  const char* name;
  const char* pszType;  // the Content-Type line; null for none
  const char* pszBody;
};
// The nested one hides its SDP where the session does not read it (an
// inner multipart stays one part), and what it shows offers no audio: the
// call gets our own offer and a call all the same.
const Body kBodies[] = {
    {"one SDP", "Content-Type: application/sdp",
     "v=0\n"
     "o=sam 1 1 IN IP4 [local_ip]\n"
     "s=-\n"
     "c=IN IP4 [local_ip]\n"
     "t=0 0\n"
     "m=audio [media_port] RTP/AVP 8\n"
     "a=rtpmap:8 PCMA/8000"},
    {"no body", nullptr, ""},
    {"nested multipart", "Content-Type: multipart/mixed;boundary=outer",
     "--outer\n"
     "Content-Type: multipart/alternative;boundary=inner\n"
     "\n"
     "--inner\n"
     "Content-Type: application/sdp\n"
     "\n"
     "v=0\n"
     "o=sam 1 1 IN IP4 [local_ip]\n"
     "s=-\n"
     "c=IN IP4 [local_ip]\n"
     "t=0 0\n"
     "m=audio 0 RTP/AVP 8\n"
     "m=video [media_port] RTP/AVP 96\n"
     "a=rtpmap:96 H263-1998/90000\n"
     "--inner--\n"
     "\n"
     "--outer--"},
};

class StrangerOffers : public SignedInWorld {
 protected:
  void TearDown() override {
    Qor_VoipCallSetMostCalls(0);
    Qor_MSManagerSetRingTime(0);
    Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
    SignedInWorld::TearDown();
  }
  // The stranger's scenario with this offer, written into the test's folder.
  std::string Scenario(const Body& body) {
    std::ifstream in(SourcePath(__FILE__).parent_path() / "sipp" / "stranger_rings.xml");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string type = body.pszType != nullptr ? std::string(body.pszType) + "\n" : "";
    text.replace(text.find("OFFER_TYPE\n"), 11, type);
    text.replace(text.find("OFFER_BODY"), 10, body.pszBody);
    const std::string path =
        sippDir_.Path() + "/stranger-" + std::to_string(++m_uiScenarios) + ".xml";
    std::ofstream(path) << text;
    return path;
  }
  // The stranger's calls, straight at the line, placed quickly one after another.
  std::unique_ptr<SippCaller> Stranger(const std::string& scenario, size_t uiCalls) {
    return std::make_unique<SippCaller>(sippDir_.Path(), scenario.c_str(), 0, "alice",
                                        std::vector<std::pair<std::string, std::string>>{},
                                        LineTarget(), SippLoad{static_cast<int>(uiCalls), 20, 0});
  }
  TempDir sippDir_;
  CallUser user_;

 private:
  size_t m_uiScenarios = 0;
};

// Strangers' calls, whatever their offer: the first three ring, the next
// three are refused at once with a Retry-After and hold nothing; the
// proxy's call is offered beside the three. Refused by the user, every
// stranger's call leaves its sockets behind.
TEST_F(StrangerOffers, AStrangerTakesOnlyItsPlacesWhateverItOffers) {
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  for (const Body& body : kBodies) {
    SCOPED_TRACE(body.name);
    const std::string scenario = Scenario(body);
    const size_t uiSockets = CountSockets();
    const size_t uiOffered = user_.Offers().size();
    auto ringing = Stranger(scenario, kStrangerPlaces);
    ASSERT_TRUE(user_.WaitOffers(uiOffered + kStrangerPlaces));
    const size_t uiHeld = CountSockets();
    EXPECT_LE(uiHeld, uiSockets + 2 * kStrangerPlaces) << "more than an RTP pair an offer";

    auto refused = Stranger(scenario, kStrangerPlaces);
    EXPECT_EQ(refused->Exit(), 0) << refused->Errors();
    Finals finals = ReadFinals(refused->Messages());
    EXPECT_EQ(finals.byStatus[486], kStrangerPlaces) << refused->Messages();
    EXPECT_EQ(finals.uiRetryAfter, kStrangerPlaces);
    EXPECT_EQ(user_.Offers().size(), uiOffered + kStrangerPlaces) << "a refused call was offered";
    EXPECT_LE(CountSockets(), uiHeld) << "a refused call holds sockets";

    SippCaller carol(sippDir_.Path(), "caller_cancels.xml");
    ASSERT_TRUE(user_.WaitOffers(uiOffered + kStrangerPlaces + 1)) << carol.Messages();
    EXPECT_EQ(user_.Offers().back().from, carol.From());
    EXPECT_EQ(carol.Exit(), 0) << carol.Messages();

    const std::vector<Offer> offers = user_.Offers();
    for (size_t i = uiOffered; i < uiOffered + kStrangerPlaces; i++) {
      EXPECT_EQ(Ims_VoIPRejectCall(&offers[i].info, 480, "Temporarily Unavailable"),
                e_Qor_Status_Success);
    }
    EXPECT_EQ(ringing->Exit(), 0) << ringing->Errors();
    EXPECT_EQ(ReadFinals(ringing->Messages()).byStatus[480], kStrangerPlaces);
    EXPECT_TRUE(WaitUntil([&] { return CountSockets() <= uiSockets; }))
        << CountSockets() << " sockets, " << uiSockets << " before";
  }
}

// Nobody answers: each of the stranger's calls rings out with 480 after
// the ring time, the user hears it withdrawn and ended as an offer whose
// caller gave up ends, and its place is free again: the stranger's next
// call is offered. A call answered in time is not rung out.
TEST_F(StrangerOffers, AnOfferNobodyAnswersRingsOutAndLeavesItsPlace) {
  Qor_MSManagerSetRingTime(1000);
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  const size_t uiSockets = CountSockets();
  auto stranger = Stranger(Scenario(kBodies[0]), kStrangerPlaces);
  EXPECT_EQ(stranger->Exit(), 0) << stranger->Errors();
  EXPECT_EQ(ReadFinals(stranger->Messages()).byStatus[480], kStrangerPlaces)
      << stranger->Messages();
  ASSERT_TRUE(user_.WaitOffers(kStrangerPlaces));
  ASSERT_TRUE(WaitUntil([&] { return user_.Withdrawn().size() == kStrangerPlaces; }));
  EXPECT_EQ(user_.Offers().size(), kStrangerPlaces);
  EXPECT_TRUE(WaitUntil([&] { return CountSockets() <= uiSockets; }))
      << CountSockets() << " sockets, " << uiSockets << " before";

  // Each ended as an offer whose caller gave up: Destroyed, with no
  // refusal of ours to show (the 480 was for the caller).
  for (const Offer& offer : user_.Offers()) {
    ASSERT_TRUE(user_.WaitEnd(offer.info.hService)) << user_.Names(offer.info.hService);
    EXPECT_EQ(user_.Events(offer.info.hService).back(), e_Ims_ServiceEvent_Destroyed);
    EXPECT_EQ(user_.Reason(offer.info.hService), 0u);
  }

  // The places are free again: the next call is offered.
  SippCaller gives_up(sippDir_.Path(), "caller_cancels.xml", 0, "alice", {}, LineTarget());
  ASSERT_TRUE(user_.WaitOffers(kStrangerPlaces + 1));
  EXPECT_EQ(gives_up.Exit(), 0) << gives_up.Messages();

  // An answered offer is past ringing: the call outlives the ring time,
  // and its caller hangs up.
  SippCaller carol(sippDir_.Path(), "caller.xml");
  ASSERT_TRUE(user_.WaitOffers(kStrangerPlaces + 2));
  const Offer answered = user_.Offers().back();
  ASSERT_EQ(Ims_VoIPAcceptCall(&answered.info, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(carol.Exit(), 0) << carol.Messages();
  EXPECT_TRUE(user_.WaitEvent(answered.info.hService, e_Ims_ServiceEvent_Disconnected))
      << user_.Names(answered.info.hService);
}

// Beyond every place, a call through the proxy hears Busy Here with when
// to call again, as kamailio relays it: a 503 it would have turned into
// 500 Server Internal Error (RFC 3261 16.7), which tells the caller
// nothing of a line that is only busy.
TEST_F(StrangerOffers, ACallThroughTheProxyBeyondThePlacesHearsBusyHere) {
  Qor_VoipCallSetMostCalls(1);
  ASSERT_EQ(user_.Register(), e_Qor_Status_Success);
  const std::string scenario = Scenario(kBodies[0]);
  SippCaller ringing(sippDir_.Path(), scenario.c_str());
  ASSERT_TRUE(user_.WaitOffers(1)) << ringing.Messages();
  SippCaller refused(sippDir_.Path(), scenario.c_str());
  EXPECT_EQ(refused.Exit(), 0) << refused.Messages();
  const Finals finals = ReadFinals(refused.Messages());
  EXPECT_EQ(finals.byStatus.count(486), 1u) << refused.Messages();
  EXPECT_EQ(finals.uiRetryAfter, 1u) << refused.Messages();
  EXPECT_EQ(user_.Offers().size(), 1u) << "a refused call was offered";
  const Offer offer = user_.Offers()[0];
  EXPECT_EQ(Ims_VoIPRejectCall(&offer.info, 480, "Temporarily Unavailable"), e_Qor_Status_Success);
  EXPECT_EQ(ringing.Exit(), 0) << ringing.Messages();
}

}  // namespace
