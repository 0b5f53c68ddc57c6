// Multimedia sessions in an online core with sipp as the far end, over the
// session layer and the running SIP adapter. The services are the test's
// own, installed as the voice service until the real one lands. INVITEs
// from sipp: the manager offers their media to the services and shows them
// to the owner, whose accept answers 200 and reject the status it chose.
// Our INVITE: the service adds its audio, sipp rings and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_text.h"
#include "kamailio_reginfo.h"
#include "line_adapter.h"
#include "line_reg_provider.h"
#include "peer_process.h"
#include "qor_announcement.h"
#include "qor_component_container.h"
#include "qor_event_manager.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine.h"
#include "qor_msmanager.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "session_call.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "env_tone_player.h"
#include "temp_dir.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace {

using controller_test::Entry;

const std::string kSippDir = MSMANAGER_SIPP_DIR;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// The owner and the voice service in one: what they heard, in order.
struct Owner : SessionHeard {
  std::mutex lock;
  std::vector<T_Qor_MSIncomingService> offered;           // the last offer
  std::vector<std::vector<T_Qor_MSIncomingService>> offers;  // every offer, in order
  bool movable = false;                    // its calls get a say in moves, and consent
  T_Qor_MSManager acceptAtOnce = nullptr;  // when set, each offer is accepted there at once
  bool refuseOutgoing = false;             // our requests' services cannot be made

  bool WaitOffered() { return WaitCount("offered", 1); }
  std::vector<T_Qor_MSIncomingService> Offered() {
    std::lock_guard<std::mutex> guard(lock);
    return offered;
  }
  std::vector<std::vector<T_Qor_MSIncomingService>> Offers() {
    std::lock_guard<std::mutex> guard(lock);
    return offers;
  }
};

Owner* Of(T_Qor_UserData u) { return static_cast<Owner*>(u); }

void OnOffered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact, const T_Qor_MSIncomingService* p,
               T_Qor_UInt32 n) {
  {
    std::lock_guard<std::mutex> guard(Of(u)->lock);
    Of(u)->offered.assign(p, p + n);
    Of(u)->offers.push_back(Of(u)->offered);
  }
  Of(u)->Add("offered " + std::to_string(n) + (n > 0 && p[0].bNewSession ? " new" : ""));
  if (Of(u)->acceptAtOnce == nullptr) return;
  std::vector<T_Qor_MSIncomingService> entries(p, p + n);
  for (T_Qor_MSIncomingService& e : entries) e.bAccepted = 1;
  Qor_MSManagerAcceptMedia(Of(u)->acceptAtOnce, entries.data(), n);
}

void OnCancelled(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact, const T_Qor_MSIncomingService*,
                 T_Qor_UInt32 n) {
  Of(u)->Add("cancelled " + std::to_string(n));
}

T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32 eReason, T_Qor_Int32) {
  Of((*phMachine)->m_pServiceData)->Add("ended " + std::to_string(eReason));
  return Qor_MSSessionStateMachineDestroy(phMachine);
}

T_Qor_Status OnEvents(T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucIndexes,
                      const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount, T_Qor_UInt16,
                      T_Qor_HString, T_Qor_UInt32 eState, T_Qor_Bool*) {
  std::string text = "events state " + std::to_string(eState) + ":";
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    text += " " + std::to_string(piEvents[i]) + "@" + std::to_string(pucIndexes[i]);
  }
  Of(hMachine->m_pServiceData)->Add(text);
  return e_Qor_Status_Success;
}

// Our side of an outgoing call: one sendrecv audio medium.
T_Qor_Status AddAudio(T_Qor_MSSessionStateMachine hMachine) {
  T_Qor_MediaDescription audio{};
  audio.eKind = e_Qor_MediaKind_Audio;
  audio.eLocalDirection = e_Qor_MediaDirection_SendRecv;
  const T_Qor_MediaDescription* descriptions[] = {&audio};
  T_Qor_UInt8 slot = 255;
  const T_Qor_Status status = Qor_MSSessionStateMachineAddMedia(hMachine, 1, descriptions, &slot);
  Of(hMachine->m_pServiceData)->Add("audio in slot " + std::to_string(slot));
  return status;
}

T_Qor_Status OnRemoteRinging(T_Qor_MSSessionStateMachine hMachine) {
  Of(hMachine->m_pServiceData)->Add("ringing");
  return e_Qor_Status_Success;
}

T_Qor_Status OnWaitForRedial(T_Qor_MSSessionStateMachine hMachine) {
  Of(hMachine->m_pServiceData)->Add("waiting for redial");
  return e_Qor_Status_Success;
}

T_Qor_Status OnForwarded(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact) {
  Of(hMachine->m_pServiceData)->Add("forwarded");
  return e_Qor_Status_Success;
}

T_Qor_Status OnMoveProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                            T_Qor_HString hText) {
  Of(hMachine->m_pServiceData)
      ->Add("move outcome " + std::to_string(usStatus) + " " + AsciiOf(hText));
  return e_Qor_Status_Success;
}

// The call follows: in the new session it offers its audio anew.
T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact, T_Qor_Contact,
                           T_Qor_Bool bByRefer, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress) {
  Of(hMachine->m_pServiceData)->Add(bByRefer != 0 ? "move by refer" : "move by replaces");
  *pbAccept = 1;
  *pfpProgress = OnMoveProgress;
  hMachine->m_fpOnStart = AddAudio;
  return e_Qor_Status_Success;
}

// A service of the kind that tells the owner what befalls it; the owner
// hears it made with the number of media slots it took.
T_Qor_Status MakeHeard(T_Qor_UserData u, T_Qor_MSSession hSession, T_Qor_UInt32 eKind,
                       T_Qor_MSSessionStateMachine* phService) {
  const T_Qor_Status status = Qor_MSSessionStateMachineCreate(phService, hSession, eKind);
  if (Qor_IsFailure(status)) return status;
  (*phService)->m_pServiceData = u;
  (*phService)->m_fpOnEnded = OnEnded;
  (*phService)->m_fpOnServiceEvents = OnEvents;
  int slots = 0;
  for (T_Qor_UInt8 index : (*phService)->m_stSlots.aucIndex) slots += index != 255 ? 1 : 0;
  Of(u)->Add(std::string(eKind == e_Qor_MSServiceKindVoice ? "voice" : "chat") + " slots " +
             std::to_string(slots));
  return e_Qor_Status_Success;
}

// The chat service, as the messaging manager would install it.
T_Qor_Status MakeChat(T_Qor_UserData u, T_Qor_MSSession hSession, T_Qor_Contact, T_Qor_Contact,
                      T_Qor_UserData, T_Qor_MSSessionStateMachine* phService) {
  return MakeHeard(u, hSession, e_Qor_MSServiceKindMessaging, phService);
}

T_Qor_Status MakeVoice(T_Qor_UserData u, T_Qor_MSSession hSession, T_Qor_Contact, T_Qor_Contact,
                       T_Qor_UserData pRequest, T_Qor_MSSessionStateMachine* phService) {
  if (pRequest != nullptr && Of(u)->refuseOutgoing) return e_Qor_Status_NotSupported;
  const T_Qor_Status status = MakeHeard(u, hSession, e_Qor_MSServiceKindVoice, phService);
  if (Qor_IsFailure(status)) return status;
  if (pRequest != nullptr) {  // ours: it builds the offer when the session starts
    (*phService)->m_fpOnStart = AddAudio;
    (*phService)->m_fpOnRemoteRinging = OnRemoteRinging;
    (*phService)->m_fpOnForwarded = OnForwarded;
    (*phService)->m_fpOnWaitForRedial = OnWaitForRedial;
  }
  if (Of(u)->movable) (*phService)->m_fpOnMoveRequest = OnMoveRequest;
  return e_Qor_Status_Success;
}

constexpr const char* kSdpHead =
    "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
    "      v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
    "      t=0 0\n";
std::string Audio(const std::string& port, const std::string& extra) {
  return "      m=audio " + port + " RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n" + extra;
}
// The same audio as SRTP, as phones offer it beside their plain line
// ("best effort" SRTP): we speak no SRTP, so our answer refuses it.
std::string Srtp(const std::string& port, const std::string& extra) {
  return "      m=audio " + port + " RTP/SAVP 8\n      a=rtpmap:8 PCMA/8000\n" +
         "      a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n" +
         extra;
}
constexpr const char* kNoBody = "      Content-Length: 0\n";
// Our 200 is acknowledged and the call ended with BYE; the ACK carries
// the answer when the INVITE had no offer.
std::string AckAndBye(const std::string& ackBody, int holdMs = 500) {
  return "  <send>\n    <![CDATA[\n\n      ACK [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];"
         "branch=z9hG4bK-ack-[pid]-[call_number]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n" +
         ackBody + "\n    ]]>\n  </send>\n  <pause milliseconds=\"" + std::to_string(holdMs) +
         "\"/>\n"
         "  <send retrans=\"500\">\n    <![CDATA[\n\n      BYE [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];"
         "branch=z9hG4bK-bye-[pid]-[call_number]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 2 BYE\n      Max-Forwards: 70\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
}
// After our 200 and their ACK, a re-INVITE with a new offer answered
// `code` (a 200's body matching `check`), acknowledged; then their BYE.
std::string ReInviteAndBye(const std::string& offer, const std::string& code,
                           const std::string& check) {
  std::string ack = AckAndBye(kNoBody);
  ack.replace(ack.find("CSeq: 2 BYE"), 11, "CSeq: 4 BYE");
  const size_t bye = ack.find("  <pause");
  const bool ok = code == "200";
  return ack.substr(0, bye) +
         "  <pause milliseconds=\"300\"/>\n"
         "  <send retrans=\"500\">\n    <![CDATA[\n\n      INVITE [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-re-[pid]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 3 INVITE\n"
         "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" +
         offer + "\n    ]]>\n  </send>\n  <recv response=\"100\" optional=\"true\"/>\n" +
         "  <recv response=\"" + code + "\">\n" +
         (ok ? "    <action><ereg regexp=\"" + check +
                   "\" search_in=\"body\" check_it=\"true\" assign_to=\"r\"/></action>\n"
             : "") +
         "  </recv>\n  <send>\n    <![CDATA[\n\n      ACK [next_url] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-" +
         (ok ? "reack" : "re") +
         "-[pid]\n      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 3 ACK\n      Max-Forwards: 70\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n" +
         (ok ? "  <Reference variables=\"r\"/>\n" : "") + ack.substr(bye);
}

// Our BYE, answered.
const std::string kOurByeAnswered =
    "  <recv request=\"BYE\"/>\n  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n"
    "      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
    "      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n  </send>\n";

// Their BYE in the call's dialog, to our tag as they captured it in `ourtag`.
std::string TheirBye(int cseq) {
  return "  <send retrans=\"500\">\n    <![CDATA[\n\n      BYE sip:bob@[remote_ip]:[remote_port] "
         "SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-bye-[pid]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n"
         "      Call-ID: [call_id]\n      CSeq: " +
         std::to_string(cseq) +
         " BYE\n      Max-Forwards: 70\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
}

// After our 200 and their ACK, a REFER in the dialog answered `code`;
// each NOTIFY that follows must carry the next sipfrag line of `notifies`
// and is answered 200; then the call ends: with their BYE, to our tag as
// the REFER's answer gave it, or, once our services moved away, with ours.
std::string ReferAndBye(const std::string& referLines, const std::string& code,
                        const std::vector<std::string>& notifies, bool ourBye = false) {
  const std::string ack = AckAndBye(kNoBody);
  std::string steps =
      ack.substr(0, ack.find("  <pause")) +
      "  <pause milliseconds=\"300\"/>\n"
      "  <send retrans=\"500\">\n    <![CDATA[\n\n      REFER [next_url] SIP/2.0\n"
      "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-refer-[pid]\n"
      "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
      "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 3 REFER\n"
      "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" +
      referLines + "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"" + code +
      "\">\n    <action><ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"To:\" "
      "check_it=\"true\" assign_to=\"t,ourtag\"/></action>\n  </recv>\n";
  std::string checked = ourBye ? "t,ourtag" : "t";
  for (size_t i = 0; i < notifies.size(); i++) {
    const std::string n = "n" + std::to_string(i);
    steps += "  <recv request=\"NOTIFY\">\n    <action><ereg regexp=\"" + notifies[i] +
             "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + n +
             "\"/></action>\n"
             "  </recv>\n  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n"
             "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
             "      Content-Length: 0\n\n    ]]>\n  </send>\n";
    checked += "," + n;
  }
  const std::string end =
      ourBye ? kOurByeAnswered : "  <pause milliseconds=\"300\"/>\n" + TheirBye(4);
  return steps + end + "  <Reference variables=\"" + checked + "\"/>\n";
}

// A refusal is acknowledged in its own transaction.
const std::string kAckRefusal =
    "  <send>\n    <![CDATA[\n\n      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
    "      Via: SIP/2.0/[transport] "
    "[local_ip]:[local_port];branch=z9hG4bK-inv-[pid]-[call_number]\n"
    "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
    "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n"
    "      Content-Length: 0\n\n    ]]>\n  </send>\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What sipp sent and received, for a failure's message.
std::string Wire(const std::string& log) {
  std::string wire;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
  }
  return wire;
}

// Each m= line's kind of an SDP body, with " 0" when its port refuses it.
std::vector<std::string> MediaOf(const std::string& sdp) {
  std::vector<std::string> media;
  std::istringstream body(sdp);
  for (std::string line; std::getline(body, line);) {
    if (line.rfind("m=", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::string kind;
    std::string port;
    fields >> kind >> port;
    media.push_back(port == "0" ? kind + " 0" : kind);
  }
  return media;
}

// The media of the 200 sipp received to each call's INVITE, in the order
// of the calls' first 200.
std::vector<std::vector<std::string>> AnsweredMediaOfEachCall(const std::string& log) {
  std::vector<std::vector<std::string>> calls;
  std::set<std::string> answered;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    if (!m.bReceived || m.startLine.rfind("SIP/2.0 200", 0) != 0 ||
        m.Header("CSeq").find("INVITE") == std::string::npos ||
        !answered.insert(m.Header("Call-ID")).second) {
      continue;
    }
    calls.push_back(MediaOf(m.body));
  }
  return calls;
}

// The same for a run of one call.
std::vector<std::string> AnsweredMedia(const std::string& log) {
  const std::vector<std::vector<std::string>> calls = AnsweredMediaOfEachCall(log);
  return calls.empty() ? std::vector<std::string>{} : calls.front();
}

// How many INVITEs sipp received (a retransmission counts once).
int ReceivedInvites(const std::string& log) {
  std::set<std::string> invites;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    if (m.bReceived && m.startLine.rfind("INVITE ", 0) == 0)
      invites.insert(m.Header("Call-ID") + " " + m.Header("CSeq"));
  }
  return static_cast<int>(invites.size());
}

class SessionsWithSipp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipCallInstallRouting();
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), LinkUp, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(Qor_SessionManagerCreate(&sessions_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_EventManagerCreate(&events_), e_Qor_Status_Success);
    Qor_ServiceManagerSetEventManager(world_.manager, events_);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, OnOffered, OnCancelled, &owner_),
              e_Qor_Status_Success);
    ASSERT_EQ(
        Qor_MSManagerSetServiceProvider(manager_, e_Qor_MSServiceKindVoice, MakeVoice, &owner_),
        e_Qor_Status_Success);
  }
  void TearDown() override {
    if (line_ == nullptr) return;
    T_Qor_ContactProvider hProvider = nullptr;
    Qor_ServiceManagerGetContactProvider(world_.manager, &hProvider);
    for (T_Qor_Contact& hContact : contacts_)
      Qor_ContactProviderReleaseContact(hProvider, &hContact);
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    {
      Qor_MutexGuard lock(hMutex_);
      Qor_ServiceManagerSetEventManager(world_.manager, nullptr);
      Qor_EventManagerDestroy(&events_);
    }
    DestroySessionManager(hMutex_, &sessions_);
    EXPECT_TRUE(line_->Stop());
  }
  std::vector<std::string> Args(const std::string& scenario) {
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    return args;
  }
  std::string Scenario(const std::string& offer, const std::string& code,
                       const std::string& after) {
    std::string text = ReadFile(kSippDir + "/uac_invite.xml");
    text.replace(text.find("OFFER_LINES"), 11, offer);
    text.replace(text.find("FINAL_CODE"), 10, code);
    text.replace(text.find("AFTER_FINAL"), 11, after);
    const std::string path = dir_.File("invite-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(path) << text;
    return path;
  }
  // sipp runs the scenario; a failure's message shows the wire and the owner.
  void ExpectSipp(const std::string& scenario, uint16_t usPort,
                  const std::vector<std::string>& extra = {}) {
    const std::string log = dir_.File("messages-" + std::to_string(++logs_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, usPort);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunSipp(args), 0) << owner_.All() << "\n" << Wire(log) << ReadFile(scenario);
  }
  // Lets the call's sipp that holds the call of that Call-ID go on: sipp's
  // twin command to its twin socket, from a sipp whose one request (which
  // a sipp needs to be a caller) goes to itself under a Call-ID of no call.
  void ReleaseHeldCall(const std::string& callId, const std::string& twin) {
    const std::string scenario = dir_.File("release-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"release\">\n"
           "  <send>\n    <![CDATA[\n\n      OPTIONS sip:carol@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-rel-[pid]\n"
           "      From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]\n"
           "      To: <sip:carol@[remote_ip]:[remote_port]>\n      Call-ID: release-[pid]\n"
           "      CSeq: 1 OPTIONS\n      Max-Forwards: 70\n      Content-Length: 0\n\n"
           "    ]]>\n  </send>\n"
           "  <sendCmd>\n    <![CDATA[\n      Call-ID: "
        << callId << "\n\n    ]]>\n  </sendCmd>\n</scenario>\n";
    const uint16_t usPort = FreeLoopbackPort();
    std::vector<std::string> args = SippScenarioArgs(scenario, usPort);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(usPort));
    args.insert(args.end(), {"-3pcc", twin});
    EXPECT_EQ(RunSipp(args), 0) << "the held call was not released";
  }
  // Accepts what the owner is offered next.
  void AcceptOffered() {
    ASSERT_TRUE(owner_.WaitOffered()) << owner_.All();
    std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
    for (T_Qor_MSIncomingService& e : entries) e.bAccepted = 1;
    EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, entries.data(),
                                       static_cast<T_Qor_UInt32>(entries.size())),
              e_Qor_Status_Success);
  }
  // The contact of a URI, let go with the fixture (null on failure).
  T_Qor_Contact Contact(const char* pcUri) {
    T_Qor_ContactProvider hProvider = nullptr;
    T_Qor_Contact hContact = nullptr;
    if (Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(world_.manager, &hProvider)) &&
        Qor_IsSuccess(Qor_ContactProviderGetContact(hProvider, nullptr, Text(pcUri).h, 1, nullptr,
                                                    &hContact))) {
      contacts_.push_back(hContact);
    }
    return hContact;
  }
  // Our call from bob to alice with one voice service (its handle; null
  // when the manager refused it).
  T_Qor_MSSessionStateMachine CallAlice(T_Qor_UInt32 uiFlags = 0) {
    static int requestData = 0;
    T_Qor_MSServiceRequest request{e_Qor_MSServiceKindVoice, nullptr, &requestData};
    T_Qor_MSServiceRequest* requests[] = {&request};
    const T_Qor_Contact hRemote = Contact("sip:alice@127.0.0.1");
    const T_Qor_Contact hLocal = Contact("sip:bob@127.0.0.1");
    if (Qor_MSManagerCreateSession(manager_, hRemote, hLocal, uiFlags, 1, requests) !=
        e_Qor_Status_Success) {
      return nullptr;
    }
    return request.hService;
  }
  // The dialog of the one call the session layer has, as a Replaces value.
  std::string TheCallsReplaces() { return FirstSessionsReplaces(hMutex_); }
  // Until the manager holds no session: they go on the timer thread after
  // their end, which on a loaded machine may run seconds late. The bound
  // only keeps a session that never goes from hanging the case.
  bool NoSessionsLeft() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      T_Qor_Bool any = 1;
      {
        Qor_MutexGuard lock(hMutex_);
        Qor_MSManagerHasSessions(manager_, &any);
      }
      if (any == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  // A plain SIP line: other parties (a Replaces from a stranger, a
  // transfer's target) reach it straight, as on an IMS line only the
  // line's proxy may.
  controller_test::World world_{
      LineAdapterConfig(port_, sippPort_) + Entry("IETFModeEnabled", "YES") +
          controller_test::PuidListEntry({"sip:bob@127.0.0.1"}) +
          Entry("AudioCodecs", "PCMA;") + Entry("ImsVoipEnabled", "YES;") +
          Entry("ImServiceEnabled", "YES;") + controller_test::IpCanEntry("WLAN"),
      SessionNeighbours()};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_HSessionManager sessions_ = nullptr;
  T_Qor_HEventManager events_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
  Owner owner_;
  std::vector<T_Qor_Contact> contacts_;
  TempDir dir_;
  int scenarios_ = 0;
  int logs_ = 0;
};

TEST_F(SessionsWithSipp, OfferedMediaBecomeServicesTheOwnerAcceptsOrRejects) {
  const std::string sdp = kSdpHead;
  const std::string answer = sdp + Audio("[media_port]", "");
  struct Case {
    const char* name;
    std::string offer;
    const char* decision;  // "accept", "reject" or "" (the owner is never asked)
    const char* code;
    std::vector<std::string> services;  // what the voice service heard made, in order
    size_t offered;
    std::string after;
    std::vector<std::string> answered = {};  // the 200's media, when checked
  };
  const Case kCases[] = {
      {"sendrecv audio",
       sdp + Audio("[media_port]", "      a=sendrecv\n"),
       "accept",
       "200",
       {"voice slots 1"},
       1,
       AckAndBye(kNoBody)},
      {"FID group of two audio media",
       sdp + "      a=group:FID 1 2\n" + Audio("[media_port]", "      a=mid:1\n") +
           Audio("[media_port+2]", "      a=mid:2\n"),
       "accept",
       "200",
       {"voice slots 2"},
       1,
       AckAndBye(kNoBody)},
      {"two audio media without a group",
       sdp + Audio("[media_port]", "") + Audio("[media_port+2]", ""),
       "accept",
       "200",
       {"voice slots 1", "voice slots 1"},
       2,
       AckAndBye(kNoBody)},
      {"SRTP beside plain audio: only the plain line is offered to a service",
       sdp + Srtp("[media_port+2]", "") + Audio("[media_port]", ""),
       "accept",
       "200",
       {"voice slots 1"},
       1,
       AckAndBye(kNoBody),
       {"audio 0", "audio"}},
      {"SRTP and plain audio in one FID group: one slot, the plain line's",
       sdp + "      a=group:FID 1 2\n" + Srtp("[media_port+2]", "      a=mid:1\n") +
           Audio("[media_port]", "      a=mid:2\n"),
       "accept",
       "200",
       {"voice slots 1"},
       1,
       AckAndBye(kNoBody),
       {"audio 0", "audio"}},
      {"sendonly audio only",
       sdp + Audio("[media_port]", "      a=sendonly\n"),
       "",
       "486",
       {},
       0,
       kAckRefusal},
      {"no SDP: our default audio",
       kNoBody,
       "accept",
       "200",
       {"voice slots 1"},
       1,
       AckAndBye(answer)},
      {"inactive audio",
       sdp + Audio("[media_port]", "      a=inactive\n"),
       "accept",
       "200",
       {"voice slots 1"},
       1,
       AckAndBye(kNoBody)},
      {"the owner rejects with 603",
       sdp + Audio("[media_port]", ""),
       "reject",
       "603",
       {"voice slots 1"},
       1,
       kAckRefusal},
      {"push-to-talk, no service of ours",
       "      Accept-Contact: *;+g.poc.talkburst\n" + sdp + Audio("[media_port]", ""),
       "",
       "480",
       {},
       0,
       kAckRefusal},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    int exitCode = -1;
    const std::string scenario = Scenario(c.offer, c.code, c.after);
    const std::string log = dir_.File("messages-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = Args(scenario);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    std::thread sipp([&] { exitCode = RunSipp(args); });
    if (c.offered > 0 && owner_.WaitOffered()) {
      std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
      EXPECT_EQ(entries.size(), c.offered);
      for (T_Qor_MSIncomingService& e : entries) {
        EXPECT_EQ(e.eKind, e_Qor_MSServiceKindVoice);
        e.bAccepted = 1;
      }
      if (std::string(c.decision) == "accept") {
        EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, entries.data(),
                                           static_cast<T_Qor_UInt32>(entries.size())),
                  e_Qor_Status_Success);
      } else {
        EXPECT_EQ(Qor_MSManagerRejectMedia(manager_, entries.data(),
                                           static_cast<T_Qor_UInt32>(entries.size()), 603, nullptr),
                  e_Qor_Status_Success);
      }
    }
    sipp.join();
    EXPECT_EQ(owner_.Starting("offered").size(), c.offered > 0 ? 1u : 0u) << owner_.All();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << ReadFile(scenario);
    EXPECT_EQ(owner_.Starting("voice"), c.services) << owner_.All();
    if (!c.answered.empty()) {
      EXPECT_EQ(AnsweredMedia(log), c.answered) << Wire(log);
    }
    if (std::string(c.code) == "200") {
      // Connected: each service heard its media established (event 2).
      EXPECT_EQ(owner_.Starting("events state 3: 2@").size(), c.services.size()) << owner_.All();
    }
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("ended").size(), c.services.size()) << owner_.All();
  }
}

// The messaging provider of the line in a state, taken away with the scope
// (a state below 0: none registered). State 5 is "available".
class MessagingProvider {
 public:
  MessagingProvider(T_Qor_ServiceManager hManager, T_Qor_Mutex hMutex, T_Qor_Int32 iState)
      : hManager_(hManager), hMutex_(hMutex) {
    if (iState < 0) return;
    Qor_MutexGuard lock(hMutex_);
    if (Qor_IsSuccess(Qor_ServiceManagerRegisterProvider(
            hManager_, e_Qor_ProviderKind_MessagingManager)) &&
        Qor_IsSuccess(Qor_ServiceManagerGetProvider(hManager_, &hProvider_))) {
      Qor_ServiceManagerSetProviderState(hProvider_, iState);
    }
  }
  ~MessagingProvider() {
    Qor_MutexGuard lock(hMutex_);
    Qor_ServiceManagerFreeProvider(&hProvider_);
  }

 private:
  T_Qor_ServiceManager hManager_;
  T_Qor_Mutex hMutex_;
  T_Qor_ServiceProvider hProvider_ = nullptr;
};

// A message medium goes to the chat service only while the line's
// messaging is available: the owner is then offered a messaging service
// for it (beside a voice one for audio in the same INVITE), and its answer
// is the INVITE's. Messaging registered but not available, or not there at
// all, makes nothing of the medium: without audio the INVITE is refused
// 480 (the user may take it elsewhere or later; not "busy").
// The owner's answer on both services of one INVITE succeeds also when it
// ends a service it names after the first: a refusal ends both. Taking the
// call and declining the chat answers the message medium with port 0 in
// the 200 itself, and no re-INVITE takes it away later.
TEST_F(SessionsWithSipp, AMessageMediumGoesToTheChatWhileMessagingIsAvailable) {
  ASSERT_EQ(
      Qor_MSManagerSetServiceProvider(manager_, e_Qor_MSServiceKindMessaging, MakeChat, &owner_),
      e_Qor_Status_Success);
  const std::string message =
      "      m=message 9 TCP/MSRP *\n      a=accept-types:text/plain\n"
      "      a=path:msrp://[local_ip]:9/sipp1;tcp\n";
  const std::string sdp = kSdpHead;
  const struct {
    const char* name;
    T_Qor_Int32 iMessaging;  // the provider's state, -1 none
    std::string offer;
    // "accept", "accept voice" (the chat declined), "reject" (603) or ""
    // (the owner is never asked)
    const char* decision;
    const char* code;
    std::vector<std::string> made;      // the services made, chat first (the last medium first)
    std::vector<std::string> answered;  // our 200's media: kind, and "0" where refused
    std::vector<std::string> ended;     // the services' end reasons, in order
  } kCases[] = {
      {"messaging available", 5, sdp + message, "accept", "200", {"chat slots 1"}, {"message"},
       {"ended 5"}},
      {"messaging available, refused by the owner", 5, sdp + message, "reject", "603",
       {"chat slots 1"}, {}, {"ended 4"}},
      {"audio beside it", 5, sdp + Audio("[media_port]", "") + message, "accept", "200",
       {"chat slots 1", "voice slots 1"}, {"audio", "message"}, {"ended 5", "ended 5"}},
      {"audio beside it, the chat declined", 5, sdp + Audio("[media_port]", "") + message,
       "accept voice", "200", {"chat slots 1", "voice slots 1"}, {"audio", "message 0"},
       {"ended 8", "ended 5"}},
      {"audio beside it, both refused", 5, sdp + Audio("[media_port]", "") + message, "reject",
       "603", {"chat slots 1", "voice slots 1"}, {}, {"ended 4", "ended 4"}},
      {"messaging not available", 2, sdp + message, "", "480", {}, {}, {}},
      {"no messaging", -1, sdp + message, "", "480", {}, {}, {}},
      {"no messaging, audio beside it", -1, sdp + Audio("[media_port]", "") + message, "reject",
       "603", {"voice slots 1"}, {}, {"ended 4"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    MessagingProvider messaging(world_.manager, hMutex_, c.iMessaging);
    const std::string code = c.code;
    const std::string scenario =
        Scenario(c.offer, code, code == "200" ? AckAndBye(kNoBody) : kAckRefusal);
    const std::string log = dir_.File("message-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = Args(scenario);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    std::vector<T_Qor_UInt32> kinds;
    if (*c.decision != '\0' && owner_.WaitOffered()) {
      std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
      const std::string decision = c.decision;
      for (T_Qor_MSIncomingService& e : entries) {
        kinds.push_back(e.eKind);
        EXPECT_EQ(e.bNewSession, 1);
        e.bAccepted = decision != "accept voice" || e.eKind == e_Qor_MSServiceKindVoice ? 1 : 0;
      }
      const auto n = static_cast<T_Qor_UInt32>(entries.size());
      EXPECT_EQ(decision.rfind("accept", 0) == 0
                    ? Qor_MSManagerAcceptMedia(manager_, entries.data(), n)
                    : Qor_MSManagerRejectMedia(manager_, entries.data(), n, 603, nullptr),
                e_Qor_Status_Success);
    }
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << ReadFile(scenario);
    // Our 200 answers each medium as the owner decided, and nothing changes
    // them afterwards: sipp, the caller, is never sent an INVITE.
    EXPECT_EQ(AnsweredMedia(log), c.answered) << Wire(log);
    EXPECT_EQ(ReceivedInvites(log), 0) << Wire(log);
    std::vector<std::string> made = owner_.Starting("chat");
    for (const std::string& voice : owner_.Starting("voice")) made.push_back(voice);
    EXPECT_EQ(made, c.made) << owner_.All();
    // One entry per service made, each of its kind.
    std::vector<T_Qor_UInt32> madeKinds;
    for (const std::string& m : made) {
      madeKinds.push_back(m.rfind("chat", 0) == 0 ? e_Qor_MSServiceKindMessaging
                                                  : e_Qor_MSServiceKindVoice);
    }
    std::sort(kinds.begin(), kinds.end());
    std::sort(madeKinds.begin(), madeKinds.end());
    EXPECT_EQ(kinds, *c.decision != '\0' ? madeKinds : std::vector<T_Qor_UInt32>{});
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("ended"), c.ended) << owner_.All();
    if (code == "200") {
      // The services the owner took connected (event 2), and only those;
      // each ended with sipp's BYE (5).
      const size_t taken = std::count(c.ended.begin(), c.ended.end(), "ended 5");
      EXPECT_EQ(owner_.Starting("events state 3: 2@").size(), taken) << owner_.All();
    }
  }
}

// The owner's second word on an INVITE it already took (a repeated
// accept) changes nothing: the call stays answered, connects and ends with
// the caller's BYE.
TEST_F(SessionsWithSipp, ASecondAcceptOfAnAnsweredCallChangesNothing) {
  int exitCode = -1;
  const std::string scenario =
      Scenario(std::string(kSdpHead) + Audio("[media_port]", ""), "200", AckAndBye(kNoBody));
  const std::string log = dir_.File("again-" + std::to_string(scenarios_) + ".log");
  std::vector<std::string> args = Args(scenario);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  std::thread sipp([&] { exitCode = RunSipp(args); });
  AcceptOffered();
  std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
  for (T_Qor_MSIncomingService& e : entries) e.bAccepted = 1;
  EXPECT_EQ(Qor_StatusCode(Qor_MSManagerAcceptMedia(manager_, entries.data(),
                                                    static_cast<T_Qor_UInt32>(entries.size()))),
            e_Qor_Status_IllegalState);
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("events state 3: 2@").size(), 1u) << owner_.All();
  EXPECT_EQ(owner_.Starting("ended"), std::vector<std::string>{"ended 5"}) << owner_.All();
}

// On an IMS line the owner is asked only once our reliable 183 carried
// the answer: that offer/answer exchange is complete, so the 200 cannot
// take back a medium the owner then declines; it takes a new offer. That
// offer goes once the call is up, as a re-INVITE after the caller's ACK:
// the 200 answers the user at once (an UPDATE before it would hold the
// answer for a round trip to the caller), carries no SDP of its own, and
// the re-INVITE offers the chat with port 0 and the audio as agreed. The
// call goes on to the caller's BYE.
TEST_F(SessionsWithSipp, AChatDeclinedAfterTheReliableAnswerIsOfferedAwayOnceConnected) {
  ASSERT_EQ(
      Qor_MSManagerSetServiceProvider(manager_, e_Qor_MSServiceKindMessaging, MakeChat, &owner_),
      e_Qor_Status_Success);
  MessagingProvider messaging(world_.manager, hMutex_, 5);
  const std::string scenario = kSippDir + "/uac_precondition_chat.xml";
  const std::string log = dir_.File("precondition.log");
  std::vector<std::string> args = Args(scenario);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  int exitCode = -1;
  std::thread sipp([&] { exitCode = RunSipp(args); });
  if (owner_.WaitOffered()) {
    std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
    for (T_Qor_MSIncomingService& e : entries)
      e.bAccepted = e.eKind == e_Qor_MSServiceKindVoice ? 1 : 0;
    EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, entries.data(),
                                       static_cast<T_Qor_UInt32>(entries.size())),
              e_Qor_Status_Success);
  } else {
    ADD_FAILURE() << "no offer: " << owner_.All();
  }
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
  std::vector<std::string> provisional;
  std::vector<std::string> ok = {"none"};
  std::vector<std::string> reoffer;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    if (!m.bReceived) continue;
    if (m.startLine.rfind("SIP/2.0 183", 0) == 0 && provisional.empty()) {
      provisional = MediaOf(m.body);
    } else if (m.startLine.rfind("SIP/2.0 200", 0) == 0 &&
               m.Header("CSeq").find("INVITE") != std::string::npos) {
      ok = MediaOf(m.body);
    } else if (m.IsRequest("INVITE")) {
      reoffer = MediaOf(m.body);
    }
  }
  EXPECT_EQ(provisional, (std::vector<std::string>{"audio", "message"})) << Wire(log);
  EXPECT_EQ(ok, std::vector<std::string>{}) << Wire(log);
  EXPECT_EQ(reoffer, (std::vector<std::string>{"audio", "message 0"})) << Wire(log);
  EXPECT_EQ(ReceivedInvites(log), 1) << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  // The declined chat ended as not accepted (8); the call connected once
  // and ended with sipp's BYE (5).
  std::vector<std::string> ended = owner_.Starting("ended");
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"ended 5", "ended 8"})) << owner_.All();
  EXPECT_EQ(owner_.Starting("events state 3: 2@").size(), 1u) << owner_.All();
}

// The entry of an offer of the kind.
T_Qor_MSIncomingService EntryOf(const std::vector<T_Qor_MSIncomingService>& offer,
                                T_Qor_UInt32 eKind, T_Qor_UInt8 bAccepted) {
  for (T_Qor_MSIncomingService entry : offer) {
    if (entry.eKind != eKind) continue;
    entry.bAccepted = bAccepted;
    return entry;
  }
  return T_Qor_MSIncomingService{eKind, nullptr, bAccepted, 1};
}

// One answer of the owner may name the services of several ringing calls,
// in any order: each call is answered once, for its own services, and the
// answer succeeds. Three calls offering audio and a chat ring at once. One
// accept takes both services of the first and only the voice of the
// second, their entries interleaved: the first 200 answers both media, the
// second refuses the chat with port 0. A handle of no service beside the
// third call's entries fails that answer with 12, and the third call is
// still answered.
TEST_F(SessionsWithSipp, OneAnswerNamingServicesOfSeveralCallsAnswersEachForItsOwn) {
  ASSERT_EQ(
      Qor_MSManagerSetServiceProvider(manager_, e_Qor_MSServiceKindMessaging, MakeChat, &owner_),
      e_Qor_Status_Success);
  MessagingProvider messaging(world_.manager, hMutex_, 5);
  const std::string offer = kSdpHead + Audio("[media_port]", "") +
                            "      m=message 9 TCP/MSRP *\n      a=accept-types:text/plain\n"
                            "      a=path:msrp://[local_ip]:9/sipp[call_number];tcp\n";
  const std::string scenario = Scenario(offer, "200", AckAndBye(kNoBody));
  const std::string log = dir_.File("several-" + std::to_string(scenarios_) + ".log");
  std::vector<std::string> args = Args(scenario);
  *(std::find(args.begin(), args.end(), "-m") + 1) = "3";
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  int exitCode = -1;
  std::thread sipp([&] { exitCode = RunSipp(args); });
  if (owner_.WaitCount("offered", 3)) {
    const std::vector<std::vector<T_Qor_MSIncomingService>> offers = owner_.Offers();
    const T_Qor_MSIncomingService both[] = {
        EntryOf(offers[0], e_Qor_MSServiceKindMessaging, 1),
        EntryOf(offers[1], e_Qor_MSServiceKindVoice, 1),
        EntryOf(offers[0], e_Qor_MSServiceKindVoice, 1),
        EntryOf(offers[1], e_Qor_MSServiceKindMessaging, 0),
    };
    EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, both, 4), e_Qor_Status_Success) << owner_.All();
    int nothing = 0;
    const T_Qor_MSIncomingService withAGoneOne[] = {
        {e_Qor_MSServiceKindVoice, reinterpret_cast<T_Qor_MSSessionStateMachine>(&nothing), 1, 1},
        EntryOf(offers[2], e_Qor_MSServiceKindVoice, 1),
        EntryOf(offers[2], e_Qor_MSServiceKindMessaging, 1),
    };
    EXPECT_EQ(Qor_MSManagerAcceptMedia(manager_, withAGoneOne, 3), e_Qor_Status_InvalidHandle);
  } else {
    ADD_FAILURE() << "three offers: " << owner_.All();
  }
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << ReadFile(scenario);
  std::vector<std::vector<std::string>> answered = AnsweredMediaOfEachCall(log);
  std::sort(answered.begin(), answered.end());
  const std::vector<std::vector<std::string>> expected = {
      {"audio", "message"}, {"audio", "message"}, {"audio", "message 0"}};
  EXPECT_EQ(answered, expected) << Wire(log);
  EXPECT_EQ(ReceivedInvites(log), 0) << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  // The declined chat ended as not accepted (8); the rest by sipp's BYEs (5).
  std::vector<std::string> ended = owner_.Starting("ended");
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"ended 5", "ended 5", "ended 5", "ended 5", "ended 5",
                                             "ended 8"}))
      << owner_.All();
}

// Calls 10 ms apart, each hung up by the caller as soon as it is
// answered: every one ends by its own BYE, answered 200, and none by the
// end of another (a session whose address the next one took).
// sipp sends them in 0.4 s whatever we do; we take them in our own time,
// which under the sanitizers on a loaded machine is ten times that and
// more (sipp sends each INVITE and BYE again until answered, more work
// still): sipp's limit on the whole run only stops a run that hangs, so it
// is sized to the case's own, not to one call's.
TEST_F(SessionsWithSipp, CallsInQuickSuccessionEachEndByTheirOwnBye) {
  owner_.acceptAtOnce = manager_;
  const std::string scenario =
      Scenario(kSdpHead + Audio("[media_port]", ""), "200", AckAndBye(kNoBody, 0));
  std::vector<std::string> args = Args(scenario);
  *(std::find(args.begin(), args.end(), "-m") + 1) = "40";
  *(std::find(args.begin(), args.end(), "-timeout") + 1) = "75s";
  for (const char* arg : {"-r", "100", "-rp", "1000"}) args.push_back(arg);
  const std::string log = dir_.File("messages.log");
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  EXPECT_EQ(RunSipp(args), 0) << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
}

TEST_F(SessionsWithSipp, TheirCancelWithdrawsTheOfferFromTheOwner) {
  EXPECT_EQ(RunSipp(Args(kSippDir + "/uac_cancel.xml")), 0) << owner_.All();
  EXPECT_TRUE(owner_.Wait("cancelled 1")) << owner_.All();
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("ended").size(), 1u) << owner_.All();
}

// The forwarding settings of bob, the identity called: a call diverted or
// always forwarded is answered 302 naming the target before it rings (603
// when all are diverted to nobody); forwarding on busy turns the owner's
// 486 into a 302 to the busy target (a 603 stays); forwarding on no reply
// withdraws the offer from the owner after the delay and answers 302 to
// the no-reply target. Without settings the owner's 486 is sent as it is,
// and a call the owner never answers rings out: withdrawn, answered 480.
TEST_F(SessionsWithSipp, ForwardingSettingsRedirectTheCall) {
  // bob is an identity of the IMS line: his settings are kept under the
  // network's default identity for him, which the world answers as bob.
  const ms_test::LineRegProvider network(world_.manager);
  ASSERT_EQ(network.Status(), e_Qor_Status_Success);
  const T_Qor_Contact hBob = Contact("sip:bob@127.0.0.1");
  const T_Qor_Contact hDave = Contact("sip:dave@127.0.0.1");
  const T_Qor_Contact hErin = Contact("sip:erin@127.0.0.1");
  struct Case {
    const char* name;
    T_Qor_UInt8 ucFlags;
    T_Qor_Contact hTarget;  // of every flag set
    T_Qor_UInt16 usOwnerStatus;  // 0: the owner is never asked; 1: never answers
    const char* code;
    const char* contact;  // in the final response
    std::vector<std::string> owner;
    T_Qor_UInt32 uiRingTimeMs = 0;  // 0: the default, longer than any case
  };
  const Case kCases[] = {
      {"always", e_Qor_MSForwardAlways, hDave, 0, "302", "sip:dave@127.0.0.1", {}},
      {"all diverted to erin", e_Qor_MSForwardDivertAll, hErin, 0, "302", "sip:erin@127.0.0.1",
       {}},
      {"all diverted to nobody", e_Qor_MSForwardDivertAll, nullptr, 0, "603", nullptr, {}},
      {"busy, the owner is busy", e_Qor_MSForwardBusy, hDave, 486, "302", "sip:dave@127.0.0.1",
       {"offered 1 new"}},
      {"busy, the owner declines", e_Qor_MSForwardBusy, hDave, 603, "603", nullptr,
       {"offered 1 new"}},
      {"no reply in a second", e_Qor_MSForwardNoReply, hErin, 1, "302", "sip:erin@127.0.0.1",
       {"offered 1 new", "cancelled 1"}},
      {"nothing set, the owner is busy", 0, nullptr, 486, "486", nullptr, {"offered 1 new"}},
      {"nothing set, nobody answers", 0, nullptr, 1, "480", nullptr,
       {"offered 1 new", "cancelled 1"}, 500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    T_Qor_MSForwarding settings{};
    settings.m_ucFlags = c.ucFlags;
    settings.m_hAlwaysContact = settings.m_hBusyContact = settings.m_hNoReplyContact = c.hTarget;
    settings.m_hDivertContact = c.hTarget;
    settings.m_ucNoReplySeconds = 1;
    ASSERT_EQ(Qor_MSManagerSetForwarding(manager_, hBob, 0, &settings), e_Qor_Status_Success);
    Qor_MSManagerSetRingTime(c.uiRingTimeMs);
    const std::string scenario = Scenario(kSdpHead + Audio("[media_port]", ""), c.code, kAckRefusal);
    const std::string log = dir_.File("messages-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = Args(scenario);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    if (c.usOwnerStatus > 1 && owner_.WaitOffered()) {
      std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
      EXPECT_EQ(Qor_MSManagerRejectMedia(manager_, entries.data(),
                                         static_cast<T_Qor_UInt32>(entries.size()),
                                         c.usOwnerStatus, nullptr),
                e_Qor_Status_Success);
    }
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << ReadFile(scenario);
    EXPECT_TRUE(NoSessionsLeft());
    std::vector<std::string> heard = owner_.Starting("offered");
    for (const std::string& line : owner_.Starting("cancelled")) heard.push_back(line);
    EXPECT_EQ(heard, c.owner) << owner_.All();
    // The final response names the target as its Contact.
    std::string contact = "none";
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      if (m.bReceived && m.startLine.rfind(std::string("SIP/2.0 ") + c.code, 0) == 0)
        contact = m.Header("Contact");
    }
    if (c.contact != nullptr) {
      EXPECT_NE(contact.find(std::string("<") + c.contact + ">"), std::string::npos) << Wire(log);
    } else {
      EXPECT_EQ(contact.find("dave"), std::string::npos) << Wire(log);
      EXPECT_EQ(contact.find("erin"), std::string::npos) << Wire(log);
    }
  }
  const T_Qor_MSForwarding none{};
  EXPECT_EQ(Qor_MSManagerSetForwarding(manager_, hBob, 0, &none), e_Qor_Status_Success);
  Qor_MSManagerSetRingTime(0);
}

}  // namespace

namespace {

// The call's steps, its BYE held until the test releases it
// (ReleaseHeldCall): a fixed pause would end the call under the test's
// feet on a loaded machine.
std::string HeldUntilReleased(std::string steps) {
  steps.insert(steps.find("  <pause"), "  <recvCmd/>\n");
  return steps;
}

// A scenario whose INVITE comes from the party `from` (the same URI as
// another sipp's), whatever port this sipp runs on.
std::string FromParty(std::string scenario, const std::string& from) {
  const std::string ours = "<sip:carol@[local_ip]:[local_port]>;tag";
  for (size_t at = scenario.find(ours); at != std::string::npos; at = scenario.find(ours, at)) {
    scenario.replace(at, ours.size() - 4, from);
    at += from.size();
  }
  return scenario;
}

}  // namespace

// RFC 3891: a dialog is taken over only by its peer (or one its peer
// referred), only with the consent of a service of the dialog, and only a
// dialog we have: an INVITE from another party naming our connected call
// is 403 and leaves the call alone, as is one from the peer when the
// call's service has no say in moves; one naming no dialog of ours is 481.
TEST_F(SessionsWithSipp, AReplacesFromAnotherPartyOrForNoDialogIsRefused) {
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string twin = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  std::thread call([&] {
    ExpectSipp(Scenario(offer, "200", HeldUntilReleased(AckAndBye(kNoBody, 0))), sippPort_,
               {"-3pcc", twin});
  });
  AcceptOffered();
  ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
  const std::string replaces = TheCallsReplaces();
  ASSERT_FALSE(replaces.empty());
  const std::string peer = "<sip:carol@127.0.0.1:" + std::to_string(sippPort_) + ">";
  struct Case {
    const char* name;
    std::string replaces;
    std::string from;  // empty: the replacing sipp itself
    const char* code;
  };
  const Case kCases[] = {
      {"our call, from another party", replaces, "", "403"},
      {"our call, from its peer, without the service's consent", replaces, peer, "403"},
      {"no dialog of ours", "no-such-call@127.0.0.1;to-tag=1;from-tag=2", "", "481"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string scenario =
        Scenario("      Replaces: " + c.replaces + "\n" + offer, c.code, kAckRefusal);
    if (!c.from.empty()) {
      const std::string text = FromParty(ReadFile(scenario), c.from);
      std::ofstream(scenario) << text;
    }
    ExpectSipp(scenario, FreeLoopbackPort());
  }
  EXPECT_EQ(owner_.Starting("ended").size(), 0u) << "the call was touched: " << owner_.All();
  ReleaseHeldCall(replaces.substr(0, replaces.find(';')), twin);
  call.join();
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("ended").size(), 1u) << owner_.All();
}

// A dialog we are hanging up cannot be replaced: while the peer holds back
// its answer to our BYE, an INVITE naming the dialog is refused 603.
TEST_F(SessionsWithSipp, AReplacesForADialogWeAreEndingIsDeclined) {
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string theirAck = AckAndBye(kNoBody);
  std::string slowAnswer = kOurByeAnswered;
  slowAnswer.insert(slowAnswer.find("  <send>"), "  <pause milliseconds=\"1500\"/>\n");
  std::thread call([&] {
    ExpectSipp(Scenario(offer, "200", theirAck.substr(0, theirAck.find("  <pause")) + slowAnswer),
               sippPort_);
  });
  AcceptOffered();
  ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
  const std::string replaces = TheCallsReplaces();
  ASSERT_FALSE(replaces.empty());
  T_Qor_MSSessionStateMachine hService = owner_.Offered()[0].hService;
  EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hService), e_Qor_Status_Success);  // our BYE
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string scenario =
      Scenario("      Replaces: " + replaces + "\n" + offer, "603", kAckRefusal);
  const std::string text =
      FromParty(ReadFile(scenario), "<sip:carol@127.0.0.1:" + std::to_string(sippPort_) + ">");
  std::ofstream(scenario) << text;
  ExpectSipp(scenario, FreeLoopbackPort());
  call.join();
  EXPECT_TRUE(NoSessionsLeft());
}

// A peer that never answers our BYE holds the call only briefly: the
// session ends within seconds, long before the BYE's transaction gives up.
TEST_F(SessionsWithSipp, OurByeLeftUnansweredEndsTheCallWithinSeconds) {
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string theirAck = AckAndBye(kNoBody);
  std::thread call([&] {
    ExpectSipp(Scenario(offer, "200",
                        theirAck.substr(0, theirAck.find("  <pause")) + "  <recv request=\"BYE\"/>\n"),
               sippPort_);
  });
  AcceptOffered();
  ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
  T_Qor_MSSessionStateMachine hService = owner_.Offered()[0].hService;
  EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hService), e_Qor_Status_Success);  // our BYE
  call.join();  // sipp took the BYE and answers nothing
  EXPECT_TRUE(WaitUntil([&] { return NoSessionsLeft(); }, std::chrono::seconds(20)));
}

// The call's own peer replaces its dialog with a new INVITE (from another
// port, as a phone picking the call up elsewhere would): the service
// consents and moves with the new audio, the new INVITE is answered 200,
// the old dialog gets our BYE, and the call lives on until the new
// dialog's BYE.
TEST_F(SessionsWithSipp, AReplacesFromTheCallsPeerMovesTheCallAndEndsTheOldDialog) {
  owner_.movable = true;
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string theirAck = AckAndBye(kNoBody);
  const std::string ackThenOurBye = theirAck.substr(0, theirAck.find("  <pause")) + kOurByeAnswered;
  std::thread call([&] { ExpectSipp(Scenario(offer, "200", ackThenOurBye), sippPort_); });
  AcceptOffered();
  ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
  const std::string replaces = TheCallsReplaces();
  ASSERT_FALSE(replaces.empty());
  const std::string scenario =
      Scenario("      Replaces: " + replaces + "\n" + offer, "200", AckAndBye(kNoBody));
  const std::string text =
      FromParty(ReadFile(scenario), "<sip:carol@127.0.0.1:" + std::to_string(sippPort_) + ">");
  std::ofstream(scenario) << text;
  ExpectSipp(scenario, FreeLoopbackPort());
  call.join();
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("move by replaces").size(), 1u) << owner_.All();
  EXPECT_EQ(owner_.Starting("move outcome"), std::vector<std::string>{"move outcome 200 OK"})
      << owner_.All();
  EXPECT_EQ(owner_.Starting("offered").size(), 1u)
      << "the owner is not asked again: " << owner_.All();
  EXPECT_EQ(owner_.Starting("events state 3: 2@3").size(), 2u)
      << "the audio answered in both sessions, in the slot it had: " << owner_.All();
  EXPECT_EQ(owner_.Starting("ended").size(), 1u) << "the call ended once: " << owner_.All();
}

// sipp redirects our INVITE to alice to dave; the INVITE that follows is a
// call of its own, which sipp answers.
const std::string kMovedToDave =
    "  <nop test=\"toalice\" next=\"moved\"/>\n  <nop next=\"answer\"/>\n  <label id=\"moved\"/>\n"
    "  <send>\n    <![CDATA[\n\n      SIP/2.0 302 Moved Temporarily\n"
    "      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]Moved[call_number]\n"
    "      [last_Call-ID:]\n      [last_CSeq:]\n"
    "      Contact: <sip:dave@127.0.0.1:[local_port]>\n      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n  <recv request=\"ACK\" next=\"done\"/>\n  <label id=\"answer\"/>\n";

// Our INVITE: the service adds its audio when the session starts; sipp
// rings and answers (after redirecting us to dave, where asked), and the
// service hears of the ringing, of the new target, of its answered audio
// and of the end.
TEST_F(SessionsWithSipp, OurSessionOffersTheServicesAudioRingsConnectsAndEndsWithTheirBye) {
  for (const std::string& redirect : {std::string(), kMovedToDave}) {
    SCOPED_TRACE(redirect.empty() ? "answered" : "redirected, then answered");
    owner_.Clear();
    std::string text = ReadFile(kSippDir + "/uas_answer.xml");
    text.replace(text.find("REDIRECT_STEPS"), 14, redirect);
    const std::string scenario = dir_.File("uas-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    int exitCode = -1;
    const std::string log = dir_.File("uas-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
    args[3] = redirect.empty() ? "1" : "2";  // calls: the redirected one is two
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    std::thread sipp([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    EXPECT_NE(CallAlice(), nullptr);
    EXPECT_TRUE(owner_.Wait("ringing")) << owner_.All();
    EXPECT_TRUE(owner_.Wait("events state 3: 2@3"))
        << "the answered audio in slot 3: " << owner_.All();
    EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("audio in slot"), std::vector<std::string>{"audio in slot 3"});
    EXPECT_EQ(owner_.Starting("forwarded"),
              redirect.empty() ? std::vector<std::string>{} : std::vector<std::string>{"forwarded"})
        << owner_.All();
  }
}

// The callee rings, then answers with our audio refused (port 0): the
// session layer acknowledges and hangs up itself, before the call ever
// connected. The service hears its audio removed first, so it knows the
// callee refused it, and is ended after that, whatever order the two reach
// the session in.
TEST_F(SessionsWithSipp, AnAnswerRefusingOurAudioIsToldToTheServiceBeforeItsEnd) {
  std::string text = ReadFile(kSippDir + "/uas_answer.xml");
  text.replace(text.find("REDIRECT_STEPS"), 14, "");
  text.replace(text.find("m=audio [media_port]"), 20, "m=audio 0");
  const size_t tail = text.find("  <pause milliseconds=\"500\"/>");
  text.replace(tail, text.find("  <label id=\"done\"/>") - tail,
               "  <recv request=\"BYE\"/>\n  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n"
               "      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
               "      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n  </send>\n"
               "  <Reference variables=\"contact,fromtag\"/>\n");
  const std::string scenario = dir_.File("uas-refused.xml");
  std::ofstream(scenario) << text;
  int exitCode = -1;
  const std::string log = dir_.File("uas-refused.log");
  std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  std::thread sipp([&] { exitCode = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  EXPECT_NE(CallAlice(), nullptr);
  EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("events"), std::vector<std::string>{"events state 8: 1@3"})
      << owner_.All();
  const std::string all = owner_.All();
  EXPECT_LT(all.find("events state 8: 1@3"), all.find("ended 4")) << all;
}

// A busy callee watched: sipp refuses our INVITE with 486, takes our
// SUBSCRIBE to the callee's dialogs and tells of a confirmed dialog, then,
// a second later, of its end. The INVITE goes out again once, only after
// that end, the subscription is ended, and the redial is answered. A bad
// document among them (before the first full one, or after it) is answered
// 400 and changes nothing: the watch goes on with the list it had, so the
// redial still comes only after the dialog's end.
TEST_F(SessionsWithSipp, ABusyCalleeIsRedialledOnceWhenItsLastDialogEnds) {
  const std::string head =
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" ";
  const std::string entity = "entity=\"sip:alice@127.0.0.1\">";
  const std::string other =
      "<dialog id=\"other\" call-id=\"o1\" local-tag=\"a2\" remote-tag=\"o2\">";
  const struct {
    const char* name;
    std::string bad;  // a document sipp sends besides its two ("" none)
    bool before;      // before the first full one, else after it
  } kCases[] = {
      {"no bad document", "", false},
      // Taken as far as it was read, it would name no dialog: alice free.
      {"not well-formed", head + "state=\"full\" " + entity + "</dialog-info", false},
      {"an unbound prefix", "<d:dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                            "version=\"1\" state=\"full\" " + entity + "</d:dialog-info>", false},
      {"state busy", head + "state=\"full\" " + entity + other +
                         "<state>busy</state></dialog></dialog-info>", false},
      {"partial before any full", head + "state=\"partial\" " + entity + other +
                                      "<state>confirmed</state></dialog></dialog-info>", true},
  };
  const std::string watched = ReadFile(kSippDir + "/uas_busy_watched.xml");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    std::string text = watched;
    if (!c.bad.empty()) {
      // sipp's NOTIFYs number 10, 20 and 30; the bad one 5 or 15.
      for (const char* n : {"3", "2", "1"}) {
        text.replace(text.find(std::string("CSeq: ") + n + " NOTIFY"), 7,
                     std::string("CSeq: ") + n + "0");
      }
      const size_t first = text.find("  <send retrans=\"500\">\n    <![CDATA[\n\n      NOTIFY");
      const size_t firstBody = text.find("      <?xml", first);
      std::string notify = text.substr(first, firstBody - first) + "      " + c.bad +
                           "\n    ]]>\n  </send>\n  <recv response=\"400\"/>\n";
      notify.replace(notify.find("CSeq: 10"), 8, c.before ? "CSeq: 5" : "CSeq: 15");
      text.insert(c.before ? first : text.find("  <pause milliseconds=\"1000\"/>"), notify);
    }
    const std::string scenario = dir_.File("watched-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    int exitCode = -1;
    const std::string log = dir_.File("watched-" + std::to_string(++logs_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
    args[3] = "3";  // the refused INVITE, the subscription, the redial
    // sipp sends NOTIFYs of its own: to the core named here.
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    std::thread sipp([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    EXPECT_NE(CallAlice(e_Qor_MSCreateFlagWatchBusy), nullptr);
    EXPECT_TRUE(owner_.Wait("waiting for redial")) << owner_.All();
    EXPECT_TRUE(owner_.Wait("events state 3: 2@3")) << "the redial answered: " << owner_.All();
    EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << text;
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("audio in slot"),
              (std::vector<std::string>{"audio in slot 3", "audio in slot 3"}))
        << "the redial offers its audio anew: " << owner_.All();

    // On the wire: two INVITEs (a retransmission counts once), the second
    // after the NOTIFY of the ended dialog; one SUBSCRIBE to watch and one
    // to stop.
    std::vector<size_t> invites;
    std::set<std::string> seen;
    size_t ended = 0;
    int subscribes = 0;
    const std::vector<SippLoggedMessage> wire = ReadSippMessages(log);
    for (size_t i = 0; i < wire.size(); i++) {
      const SippLoggedMessage& m = wire[i];
      if (m.bReceived && m.startLine.rfind("INVITE ", 0) == 0 &&
          seen.insert(m.Header("Call-ID") + " " + m.Header("CSeq")).second) {
        invites.push_back(i);
      }
      if (m.bReceived && m.startLine.rfind("SUBSCRIBE ", 0) == 0) subscribes++;
      if (!m.bReceived && m.startLine.rfind("NOTIFY ", 0) == 0 && ended == 0 &&
          m.body.find("remote-bye") != std::string::npos) {
        ended = i;
      }
    }
    ASSERT_EQ(invites.size(), 2u) << Wire(log);
    EXPECT_GT(ended, invites[0]) << Wire(log);
    EXPECT_GT(invites[1], ended) << Wire(log);
    EXPECT_EQ(subscribes, 2) << Wire(log);
  }
}

// A watch the callee's side refuses: the waiting call ends (reason 19,
// the watch failed) and is never sent again.
TEST_F(SessionsWithSipp, ABusyCalleesRefusedWatchEndsTheCallWithoutARedial) {
  std::string text = ReadFile(kSippDir + "/uas_busy_watched.xml");
  const size_t watch = text.find("<label id=\"watch\"/>");
  const size_t answered = text.find("</send>", watch) + 7;
  text.replace(watch, answered - watch,
               "<label id=\"watch\"/>\n  <send>\n    <![CDATA[\n\n      SIP/2.0 489 Bad Event\n"
               "      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]Watch[call_number]\n"
               "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n"
               "  </send>\n  <nop next=\"done\"/>");
  const std::string scenario = dir_.File("refused-watch.xml");
  std::ofstream(scenario) << text;
  int exitCode = -1;
  const std::string log = dir_.File("refused-watch.log");
  std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
  args[3] = "2";  // the refused INVITE, the refused subscription
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  std::thread sipp([&] { exitCode = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  EXPECT_NE(CallAlice(e_Qor_MSCreateFlagWatchBusy), nullptr);
  EXPECT_TRUE(owner_.Wait("ended 19")) << owner_.All();
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(ReceivedInvites(log), 1) << Wire(log);
}

// The callee's side ends the watch while the callee is still busy: the
// waiting call ends (reason 20) and is never sent again.
TEST_F(SessionsWithSipp, ABusyCalleesWatchEndedByTheirSideEndsTheCall) {
  std::string text = ReadFile(kSippDir + "/uas_busy_watched.xml");
  const size_t second = text.find("CSeq: 2 NOTIFY");
  text.replace(text.find("active;expires=179", second), 18, "terminated;reason=noresource");
  text.replace(text.find("terminated</state>", second), 10, "confirmed");
  const size_t ending = text.find("  <recv request=\"SUBSCRIBE\"", second);
  text.replace(ending, text.find("<label id=\"done\"/>") - ending, "  <recv response=\"200\"/>\n  ");
  const std::string scenario = dir_.File("ended-watch.xml");
  std::ofstream(scenario) << text;
  int exitCode = -1;
  const std::string log = dir_.File("ended-watch.log");
  std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
  args[3] = "2";  // the refused INVITE, the subscription they end
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  std::thread sipp([&] { exitCode = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  EXPECT_NE(CallAlice(e_Qor_MSCreateFlagWatchBusy), nullptr);
  EXPECT_TRUE(owner_.Wait("ended 20")) << owner_.All();
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log) << text;
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(ReceivedInvites(log), 1) << Wire(log);
}

// The peer changes the connected call: a re-INVITE putting our audio on
// hold is answered at once (recvonly) and the service hears of it. One
// adding a medium offers the owner a service of its own inside the call
// (not a new session); the answer waits for the owner: accepted, both
// media are answered; refused, the change is refused whole (606) and the
// call goes on.
TEST_F(SessionsWithSipp, TheirReInviteIsAnsweredAndAMediumTheyAddIsOfferedToTheOwner) {
  const std::string sdp = kSdpHead;
  const std::string twoMedia = sdp + Audio("[media_port]", "") + Audio("[media_port+2]", "");
  const struct {
    const char* name;
    std::string offer;
    const char* code;
    const char* check;
    int ownerAnswer;  // 0: no offer to the owner; 1 accept; 2 refuse
    size_t ended;     // services ended by the end of the call
    std::string initial = {};  // the call's first offer; plain audio when empty
  } kCases[] = {
      {"hold", sdp + Audio("[media_port]", "      a=sendonly\n"), "200", "a=recvonly", 0, 1},
      {"a second audio medium, accepted", twoMedia, "200",
       "m=audio [1-9][0-9]* RTP/AVP 8.*m=audio [1-9][0-9]* RTP/AVP 8", 1, 2},
      {"a second audio medium, refused", twoMedia, "606", "", 2, 2},
      // A medium our answer refuses is no change for a service: the
      // modification then changes nothing anyone takes, and is refused.
      {"an SRTP medium added: our answer refuses it, the owner is never asked",
       sdp + Audio("[media_port]", "") + Srtp("[media_port+2]", ""), "606", "", 0, 1},
      {"hold of a call offered with SRTP beside its plain audio",
       sdp + Srtp("[media_port+2]", "") + Audio("[media_port]", "      a=sendonly\n"), "200",
       "m=audio 0 RTP/SAVP 8.*m=audio [1-9][0-9]* RTP/AVP 8.*a=recvonly", 0, 1,
       sdp + Srtp("[media_port+2]", "") + Audio("[media_port]", "")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    std::thread call([&] {
      ExpectSipp(Scenario(c.initial.empty() ? sdp + Audio("[media_port]", "") : c.initial, "200",
                          ReInviteAndBye(c.offer, c.code, c.check)),
                 sippPort_);
    });
    AcceptOffered();
    EXPECT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
    if (c.ownerAnswer != 0) {
      ASSERT_TRUE(owner_.WaitCount("offered", 2)) << owner_.All();
      EXPECT_EQ(owner_.Starting("offered"), (std::vector<std::string>{"offered 1 new", "offered 1"}))
          << "the new medium's service is offered inside the call";
      std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
      for (T_Qor_MSIncomingService& e : entries) e.bAccepted = c.ownerAnswer == 1 ? 1 : 0;
      EXPECT_EQ(c.ownerAnswer == 1
                    ? Qor_MSManagerAcceptMedia(manager_, entries.data(), 1)
                    : Qor_MSManagerRejectMedia(manager_, entries.data(), 1, 488, nullptr),
                e_Qor_Status_Success);
    }
    call.join();
    if (c.ownerAnswer == 0) {
      EXPECT_EQ(owner_.Starting("offered").size(), 1u) << owner_.All();
    }
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("ended").size(), c.ended) << owner_.All();
  }
}

// A REFER inside a connected call: its Refer-To is read first (a sip, sips
// or tel URI, as name-addr or addr-spec, its escaped Replaces and Require
// decoded) and a foreign scheme or none refused 400; an accepted one (202)
// that no service follows (the services here have no say in moves) is
// reported "SIP/2.0 603 Declined", unless the referrer asked for no reports.
TEST_F(SessionsWithSipp, TheirReferIsReadThenReportedDeclinedWhenNoServiceFollows) {
  // tshark reads every message of the table: none of ours is malformed.
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const struct {
    const char* name;
    std::string lines;
    const char* code;
    std::vector<std::string> notify;
  } kCases[] = {
      {"name-addr",
       "      Refer-To: \"Dave\" <sip:dave@127.0.0.1>\n",
       "202",
       {"SIP/2.0 603 Declined"}},
      {"escaped Replaces and Require",
       "      Refer-To: <sip:dave@127.0.0.1?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2"
       "&Require=replaces>\n",
       "202",
       {"SIP/2.0 603 Declined"}},
      {"addr-spec", "      Refer-To: sip:dave@127.0.0.1\n", "202", {"SIP/2.0 603 Declined"}},
      {"tel", "      Refer-To: <tel:+15551234>\n", "202", {"SIP/2.0 603 Declined"}},
      {"no reports wanted",
       "      Refer-To: <sip:dave@127.0.0.1>\n      Refer-Sub: false\n",
       "202",
       {}},
      {"a foreign scheme", "      Refer-To: <http://example.com/>\n", "400", {}},
      {"no Refer-To", "", "400", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    std::thread call([&] {
      ExpectSipp(Scenario(offer, "200", ReferAndBye(c.lines, c.code, c.notify)), sippPort_);
    });
    AcceptOffered();
    call.join();
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("ended").size(), 1u)
        << "the call itself ended once: " << owner_.All();
  }
  EXPECT_EQ(capture.Flagged(), std::vector<std::string>{});
}

// A REFER our call follows: the call moves into a new session to the
// Refer-To target (a second sipp, the line's proxy), and the referrer
// hears "100 Trying", then how the target answered. Answered: our call
// hears the move is done, leaves the referrer's dialog, which we hang up,
// and lives on with the target until it hangs up. Busy: the call hears
// the refusal and is back with the referrer, who hangs up. Without
// reports wanted: no NOTIFY at all.
TEST_F(SessionsWithSipp, TheirReferIsFollowedToTheTargetAndReportedToThem) {
  owner_.movable = true;
  LoopbackCapture capture(dir_.Path(), port_);
  ASSERT_TRUE(capture.Capturing());
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string referTo = "      Refer-To: <sip:dave@127.0.0.1>\n";
  std::string answering = ReadFile(kSippDir + "/uas_answer.xml");
  answering.replace(answering.find("REDIRECT_STEPS"), 14, "");
  // The Refer-To's escaped Replaces and Require reach the target decoded.
  std::string replacing = answering;
  replacing.insert(replacing.find("      <ereg regexp=\"m=audio"),
                   "      <ereg regexp=\"Replaces: abc@h;to-tag=1;from-tag=2\" search_in=\"msg\" "
                   "check_it=\"true\" assign_to=\"rp\"/>\n"
                   "      <ereg regexp=\"Require: [^\\r]*replaces\" search_in=\"msg\" "
                   "check_it=\"true\" assign_to=\"rq\"/>\n");
  replacing.replace(replacing.find("variables=\"m,"), 13, "variables=\"rp,rq,m,");
  const struct {
    const char* name;
    std::string lines;
    std::string target;  // the second sipp's scenario
    std::vector<std::string> notifies;
    bool ourBye;
    std::vector<std::string> moveOutcome;
  } kCases[] = {
      {"answered",
       referTo + "      Referred-By: <sip:carol@127.0.0.1>\n",
       answering,
       {"SIP/2.0 100 Trying", "SIP/2.0 200 OK"},
       true,
       {"move outcome 200 OK"}},
      {"busy",
       referTo,
       ReadFile(kSippDir + "/uas_busy.xml"),
       {"SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here"},
       false,
       {"move outcome 486 Busy Here"}},
      {"no reports wanted",
       referTo + "      Refer-Sub: false\n",
       answering,
       {},
       true,
       {"move outcome 200 OK"}},
      {"with Replaces and Require",
       "      Refer-To: <sip:dave@127.0.0.1?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2"
       "&Require=replaces>\n",
       replacing,
       {"SIP/2.0 100 Trying", "SIP/2.0 200 OK"},
       true,
       {"move outcome 200 OK"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    const std::string target = dir_.File("target-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(target) << c.target;
    int targetExit = -1;
    const std::string targetLog = dir_.File("target-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> targetArgs = SippScenarioArgs(target, sippPort_);
    for (const std::string& arg : SippMessageLogArgs(targetLog)) targetArgs.push_back(arg);
    std::thread dave([&] { targetExit = RunSipp(targetArgs); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    std::thread call([&] {
      ExpectSipp(Scenario(offer, "200", ReferAndBye(c.lines, "202", c.notifies, c.ourBye)),
                 FreeLoopbackPort());
    });
    AcceptOffered();
    call.join();
    dave.join();
    EXPECT_EQ(targetExit, 0) << owner_.All() << "\n" << Wire(targetLog);
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("move by refer").size(), 1u) << owner_.All();
    EXPECT_EQ(owner_.Starting("move outcome"), c.moveOutcome) << owner_.All();
    EXPECT_EQ(owner_.Starting("ended").size(), 1u) << "the call ended once: " << owner_.All();
  }
  EXPECT_EQ(capture.Flagged(), std::vector<std::string>{});
}

namespace {

// Our REFER reaches sipp after our 200 and their ACK (`referCheck` in its
// headers); answered with `answer` (a status line's code and reason), then
// one NOTIFY per body, each expecting our answer; then their BYE.
std::string TheyAreReferred(const std::string& referCheck, const std::string& answer,
                            const std::vector<std::pair<std::string, std::string>>& notifies) {
  const std::string ack = AckAndBye(kNoBody);
  std::string steps =
      ack.substr(0, ack.find("  <pause")) +
      "  <recv request=\"REFER\">\n    <action>\n"
      "      <ereg regexp=\"" +
      referCheck +
      "\" search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>\n"
      "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
      "assign_to=\"t,ourtag\"/>\n    </action>\n  </recv>\n"
      "  <send>\n    <![CDATA[\n\n      SIP/2.0 " +
      answer +
      "\n      [last_Via:]\n      "
      "[last_From:]\n"
      "      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
      "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Content-Length: 0\n\n    ]]>\n  "
      "</send>\n";
  int cseq = 2;
  for (size_t i = 0; i < notifies.size(); i++) {
    const bool last = i + 1 == notifies.size();
    steps +=
        "  <pause milliseconds=\"100\"/>\n"
        "  <send retrans=\"500\">\n    <![CDATA[\n\n      NOTIFY [next_url] SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
        "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n"
        "      Call-ID: [call_id]\n      CSeq: " +
        std::to_string(cseq++) +
        " NOTIFY\n"
        "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n"
        "      Event: refer\n      Subscription-State: " +
        (last ? std::string("terminated;reason=noresource") : std::string("active;expires=60")) +
        "\n      Content-Type: message/sipfrag\n      Content-Length: [len]\n\n      " +
        notifies[i].first + "\n    ]]>\n  </send>\n  <recv response=\"" + notifies[i].second +
        "\"/>\n";
  }
  return steps + "  <pause milliseconds=\"200\"/>\n" + TheirBye(cseq) +
         "  <Reference variables=\"r,t\"/>\n";
}

T_Qor_Status OnTransferProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                                T_Qor_HString hText) {
  const std::string text = AsciiOf(hText);
  const std::string code = std::to_string(usStatus);
  Of(hMachine->m_pServiceData)
      ->Add("transfer " + text + (text.compare(0, 3, code) == 0 ? "" : " but code " + code));
  return e_Qor_Status_Success;
}

}  // namespace

// Our call transfers its peer to dave: sipp gets our REFER (Refer-To dave)
// and reports its progress; the call hears the answer sipp gave, then each
// status line, with its code, and a body that is no status line is
// answered 400 and leaves the transfer going. A subscription that ends
// before a final status is heard as 487, a REFER refused outright as its
// refusal. Without a progress callback the REFER asks for no reports.
TEST_F(SessionsWithSipp, OurReferTransfersThePeerAndItsReportsReachTheCall) {
  const T_Qor_Contact hDave = Contact("sip:dave@127.0.0.1");
  ASSERT_NE(hDave, nullptr);
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string toDave = "Refer-To: .?sip:dave@127.0.0.1";
  const struct {
    const char* name;
    bool progress;
    std::string referCheck;
    std::string answer;
    std::vector<std::pair<std::string, std::string>> notifies;
    std::vector<std::string> heard;
  } kCases[] = {
      {"reported",
       true,
       toDave,
       "202 Accepted",
       {{"SIP/2.0 100 Trying", "200"}, {"SIP/2.0 180 Ringing", "200"}, {"SIP/2.0 200 OK", "200"}},
       {"transfer 202 Accepted", "transfer 100 Trying", "transfer 180 Ringing", "transfer 200 OK"}},
      {"a body that is no status line, after an answer of its own wording",
       true,
       toDave,
       "202 Taken Up",
       {{"SIP/2.0 100 Trying", "200"}, {"SIP/2.0 18 Short", "400"}, {"SIP/2.0 200 OK", "200"}},
       {"transfer 202 Taken Up", "transfer 100 Trying", "transfer 200 OK"}},
      {"target busy",
       true,
       toDave,
       "202 Accepted",
       {{"SIP/2.0 100 Trying", "200"}, {"SIP/2.0 486 Busy Here", "200"}},
       {"transfer 202 Accepted", "transfer 100 Trying", "transfer 486 Busy Here"}},
      {"ended with no final status",
       true,
       toDave,
       "202 Accepted",
       {{"SIP/2.0 100 Trying", "200"}},
       {"transfer 202 Accepted", "transfer 100 Trying", "transfer 487 Request Terminated"}},
      {"refused outright", true, toDave, "603 Decline", {}, {"transfer 603 Decline"}},
      {"no reports wanted", false, "Refer-Sub: false", "202 Accepted", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    std::thread call([&] {
      ExpectSipp(Scenario(offer, "200", TheyAreReferred(c.referCheck, c.answer, c.notifies)),
                 sippPort_);
    });
    AcceptOffered();
    ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
    {
      // Both asks under the manager's lock, which the peer's answers take
      // too: however slowly this thread runs, the transfer is still out at
      // the second (sipp answers at once; an answer that ends it came
      // between the two under load).
      Qor_MutexGuard lock(hMutex_);
      EXPECT_EQ(Qor_MSSessionStateMachineTransfer(owner_.Offered()[0].hService, hDave,
                                                  c.progress ? OnTransferProgress : nullptr),
                e_Qor_Status_Success);
      // A second transfer is refused while ours is out, and costs it nothing.
      EXPECT_EQ(Qor_StatusCode(Qor_MSSessionStateMachineTransfer(owner_.Offered()[0].hService,
                                                                 hDave, OnTransferProgress)),
                e_Qor_Status_IllegalState);
    }
    call.join();
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(owner_.Starting("transfer"), c.heard) << owner_.All();
    EXPECT_EQ(owner_.Starting("ended").size(), 1u) << owner_.All();
  }
}

// Our call puts the peer on hold: the service reads its audio's
// description, makes it sendonly, and the session sends the change in a
// re-INVITE; sipp answers recvonly and the service hears its change
// answered. A slot that is not the service's is refused before anything
// is sent. When sipp's own re-INVITE, adding a medium, crosses ours, it is
// refused whole (491) while our change is open, its medium is offered to
// nobody, and ours is then answered as before. When sipp's ACK comes late,
// the call is connected without it (the accept delay), and a change asked
// for then waits for the ACK: no INVITE may go before it.
TEST_F(SessionsWithSipp, OurServiceChangesItsMediaInAReInvite) {
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const std::string ack = AckAndBye(kNoBody);
  // Their re-INVITE crossing ours, refused and acknowledged; ours is then
  // answered from the headers sipp kept of it.
  const std::string crossing =
      "  <send retrans=\"500\">\n    <![CDATA[\n\n      INVITE sip:bob@[remote_ip]:[remote_port] "
      "SIP/2.0\n      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-x-[pid]\n"
      "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
      "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n      Call-ID: [call_id]\n"
      "      CSeq: 2 INVITE\n      Contact: <sip:carol@[local_ip]:[local_port]>\n"
      "      Max-Forwards: 70\n" +
      std::string(kSdpHead) + Audio("[media_port]", "") + Audio("[media_port+2]", "") +
      "\n    ]]>\n  </send>\n  <recv response=\"100\" optional=\"true\"/>\n"
      "  <recv response=\"491\"/>\n"
      "  <send>\n    <![CDATA[\n\n      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
      "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-x-[pid]\n"
      "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
      "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n      Call-ID: [call_id]\n"
      "      CSeq: 2 ACK\n      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]>\n  </send>\n";
  const struct {
    const char* name;
    bool crossed;
    int ackAfterMs;  // well past the accept delay when not 0
  } kCases[] = {{"answered at once", false, 0},
                {"their re-INVITE crosses ours", true, 0},
                {"asked for before their ACK", false, 1500}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    const std::string lateAck =
        c.ackAfterMs == 0 ? ""
                          : "  <pause milliseconds=\"" + std::to_string(c.ackAfterMs) + "\"/>\n";
    const std::string held =
        lateAck + ack.substr(0, ack.find("  <pause")) +
        "  <recv request=\"INVITE\">\n    <action>\n"
        "      <ereg regexp=\"a=sendonly\" search_in=\"body\" check_it=\"true\" assign_to=\"h\"/>\n"
        "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
        "assign_to=\"t,ourtag\"/>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"via\"/>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"from\"/>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"to\"/>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/>\n"
        "    </action>\n  </recv>\n" +
        (c.crossed ? crossing : "") +
        "  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      " +
        (c.crossed ? "Via: [$via]\n      From: [$from]\n      To: [$to]\n      Call-ID: [call_id]\n"
                               "      CSeq: [$cseq]\n"
                   : "[last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
                     "      [last_CSeq:]\n") +
        "      Contact: <sip:carol@[local_ip]:[local_port]>\n" + std::string(kSdpHead) +
        Audio("[media_port]", "      a=recvonly\n") +
        "\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n  <pause milliseconds=\"300\"/>\n" +
        TheirBye(c.crossed ? 3 : 2) + "  <Reference variables=\"h,t,via,from,to,cseq\"/>\n";
    std::thread call([&] { ExpectSipp(Scenario(offer, "200", held), sippPort_); });
    AcceptOffered();
    ASSERT_TRUE(owner_.WaitCount("events state 3", 1)) << owner_.All();
    T_Qor_MSSessionStateMachine hService = owner_.Offered()[0].hService;
    const T_Qor_UInt8 notOurs[] = {2};
    T_Qor_MediaDescription* pDescription = nullptr;
    EXPECT_EQ(Qor_StatusCode(Qor_MSSessionStateMachineGetMediaDescriptions(hService, 1, notOurs,
                                                                           &pDescription)),
              e_Qor_Status_UnknownFailure);
    const T_Qor_UInt8 audio[] = {3};
    ASSERT_EQ(Qor_MSSessionStateMachineGetMediaDescriptions(hService, 1, audio, &pDescription),
              e_Qor_Status_Success);
    pDescription->eLocalDirection = e_Qor_MediaDirection_SendOnly;
    const T_Qor_MediaDescription* descriptions[] = {pDescription};
    EXPECT_EQ(Qor_MSSessionStateMachineModifyMedia(hService, 1, descriptions, audio),
              e_Qor_Status_Success);
    Qor_SessionManagerFreeMediaDescription(&pDescription);
    EXPECT_TRUE(owner_.WaitCount("events state 3", 2)) << owner_.All();
    call.join();
    EXPECT_TRUE(NoSessionsLeft());
    const std::vector<std::string> events = owner_.Starting("events state 3");
    ASSERT_EQ(events.size(), 2u) << owner_.All();
    EXPECT_EQ(events[1], "events state 3: 15@3")
        << "our change answered (change 8): " << owner_.All();
    EXPECT_EQ(owner_.Starting("offered").size(), 1u) << "their medium is never offered";
    EXPECT_EQ(owner_.Starting("ended").size(), 1u) << owner_.All();
  }
}

namespace {

// The callee's progress before it rings: 183, then 181.
const std::string kProgressSteps =
    "  <send>\n    <![CDATA[\n\n      SIP/2.0 183 Session Progress\n      [last_Via:]\n"
    "      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n      [last_Call-ID:]\n"
    "      [last_CSeq:]\n      [last_Record-Route:]\n"
    "      Contact: <sip:alice@[local_ip]:[local_port]>\n      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n"
    "  <send>\n    <![CDATA[\n\n      SIP/2.0 181 Call Is Being Forwarded\n      [last_Via:]\n"
    "      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n      [last_Call-ID:]\n"
    "      [last_CSeq:]\n      [last_Record-Route:]\n"
    "      Contact: <sip:alice@[local_ip]:[local_port]>\n      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n";

}  // namespace

// Our call through kamailio to sipp: the callee's 183 reaches the service
// as progress (event 9), its 181 as a forwarding, its 180 as ringing, its
// 200 as the answered audio (event 2); its BYE ends the call.
TEST_F(SessionsWithSipp, OurCallThroughKamailioHearsProgressRingingAndTheAnswer) {
  if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
  const uint16_t usCallee = FreeLoopbackPort();
  KamailioPeer proxy(dir_.Path(), sippPort_, KamailioProxyTo(usCallee));
  ASSERT_TRUE(proxy.Listening()) << ReadFile(proxy.Dir() + "/kamailio.log");
  std::string text = ReadFile(kSippDir + "/uas_answer.xml");
  text.replace(text.find("REDIRECT_STEPS"), 14, kProgressSteps);
  const std::string scenario = dir_.File("uas-progress.xml");
  std::ofstream(scenario) << text;
  int exitCode = -1;
  const std::string log = dir_.File("uas-progress.log");
  std::vector<std::string> args = SippScenarioArgs(scenario, usCallee);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  std::thread callee([&] { exitCode = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(usCallee, false));
  EXPECT_NE(CallAlice(), nullptr);
  EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
  callee.join();
  EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
  EXPECT_TRUE(NoSessionsLeft());
  EXPECT_EQ(owner_.Starting("events"),
            (std::vector<std::string>{"events state 2: 9@3", "events state 3: 2@3"}))
      << owner_.All();
  EXPECT_EQ(owner_.Starting("ringing").size(), 1u) << owner_.All();
  EXPECT_EQ(owner_.Starting("forwarded").size(), 1u) << "the 181: " << owner_.All();
}

namespace {

// sipp's 200 to our INVITE sent once: under load sipp would send it again
// before our ACK came, and our ACK to the copy (a request of its own)
// would reach sipp after the first while it pauses, as a message out of
// turn. Loopback loses nothing.
std::string AnsweredOnce(const std::string& text) {
  std::string once = text;
  const std::string repeating = "<send retrans=\"500\">";
  once.replace(once.find(repeating + "\n    <![CDATA[\n\n      SIP/2.0 200 OK"), repeating.size(),
               "<send>");
  return once;
}

// Their answer to our re-INVITE adding a second audio medium: both media
// with `code` 200, else the refusal; then their ACK for it.
std::string JoinAnswered(const std::string& code) {
  const bool ok = code == "200";
  return "  <recv request=\"INVITE\">\n    <action><ereg regexp=\"m=audio [1-9][0-9]* RTP/AVP.*"
         "m=audio [1-9][0-9]* RTP/AVP\" search_in=\"body\" check_it=\"true\" assign_to=\"two\"/>"
         "</action>\n  </recv>\n"
         "  <send>\n    <![CDATA[\n\n      SIP/2.0 " +
         code + (ok ? " OK" : " Not Acceptable Here") +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
         "      [last_CSeq:]\n      Contact: <sip:alice@[local_ip]:[local_port]>\n" +
         (ok ? "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      v=0\n"
               "      o=alice 1 2 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
               "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n"
               "      m=audio [media_port+2] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n"
             : "      Content-Length: 0\n") +
         "\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n  <Reference variables=\"two\"/>\n";
}

}  // namespace

// A second request to alice while our call to her is up joins that call's
// session: its audio goes to her in a re-INVITE of the same dialog. The
// call itself goes on whatever the join meets: her refusal of the new
// medium, or a service that cannot be made. Her BYE, answered 200, shows
// the dialog still up; a join that ended the call would have hung it up
// first. Flag 4 on either request, or privacy the call does not have, make
// a session (a dialog) of their own.
TEST_F(SessionsWithSipp, ASecondRequestToTheSamePartyJoinsTheirCallAndItsFailureLeavesTheCall) {
  const struct {
    const char* name;
    T_Qor_UInt32 firstFlags;
    T_Qor_UInt32 secondFlags;
    bool refuse;       // the second service cannot be made
    std::string join;  // her steps between our ACK and her BYE
    int calls;         // sipp's calls (dialogs)
    size_t invites;    // INVITEs she received
    size_t ended;      // services ended by her BYEs
  } kCases[] = {
      {"joined, both media answered", 0, 0, false, JoinAnswered("200"), 1, 2, 2},
      {"joined, the new medium refused", 0, 0, false, JoinAnswered("488"), 1, 2, 2},
      {"joined, no service made", 0, 0, true, "", 1, 1, 1},
      {"never share asked", 0, e_Qor_MSCreateFlagNoReuse, false, "", 2, 2, 2},
      {"the call is never shared", e_Qor_MSCreateFlagNoReuse, 0, false, "", 2, 2, 2},
      {"privacy asked, the call has none", 0, e_Qor_MSCreateFlagPrivacy, false, "", 2, 2, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    owner_.refuseOutgoing = false;
    std::string text = AnsweredOnce(ReadFile(kSippDir + "/uas_answer.xml"));
    text.replace(text.find("REDIRECT_STEPS"), 14, "");
    const std::string acked = "  <recv request=\"ACK\"/>\n  <pause milliseconds=\"500\"/>";
    text.replace(text.find(acked), acked.size(),
                 "  <recv request=\"ACK\"/>\n" + c.join + "  <pause milliseconds=\"1500\"/>");
    const std::string scenario = dir_.File("join-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    const std::string log = dir_.File("join-" + std::to_string(scenarios_) + ".log");
    // The run's bound is for a hang, not for a loaded machine's pace.
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_, "60s");
    args[3] = std::to_string(c.calls);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    ASSERT_NE(CallAlice(c.firstFlags), nullptr);
    ASSERT_TRUE(owner_.Wait("events state 3: 2@3")) << owner_.All();
    owner_.refuseOutgoing = c.refuse;
    const T_Qor_MSSessionStateMachine hSecond = CallAlice(c.secondFlags);
    EXPECT_EQ(hSecond == nullptr, c.refuse) << owner_.All();
    if (!c.join.empty()) {
      EXPECT_TRUE(owner_.WaitCount("events state 3:", 2)) << owner_.All();
    }
    EXPECT_TRUE(owner_.WaitCount("ended", c.ended)) << owner_.All();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
    EXPECT_TRUE(NoSessionsLeft());
    // An INVITE by its Call-ID and CSeq: under load our transaction sends
    // one again before sipp's answer comes, and the copy is the same request.
    std::set<std::pair<std::string, std::string>> invites;
    std::set<std::string> callIds;
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      if (!m.bReceived || !m.IsRequest("INVITE")) continue;
      invites.emplace(m.Header("Call-ID"), m.Header("CSeq"));
      callIds.insert(m.Header("Call-ID"));
    }
    EXPECT_EQ(invites.size(), c.invites) << Wire(log);
    EXPECT_EQ(callIds.size(), static_cast<size_t>(c.calls)) << "dialogs: " << Wire(log);
    EXPECT_EQ(owner_.Starting("ended").size(), c.ended) << owner_.All();
    if (c.join == JoinAnswered("200")) {
      EXPECT_EQ(owner_.Starting("events state 3: 2@3").size(), 2u)
          << "each service's audio answered: " << owner_.All();
    }
  }
  owner_.refuseOutgoing = false;
}

namespace {

constexpr const char* kDialogInfoModule =
    "/usr/lib/x86_64-linux-gnu/kamailio/modules/presence_dialoginfo.so";

// kamailio as our proxy and as the presence server of alice's dialogs
// (presence_dialoginfo on db_text): dialog SUBSCRIBEs and PUBLISHes are
// its own, other new requests go to alice at the callee's port. A watch
// lasts at most maxExpires seconds.
std::string PresenceProxy(const std::string& dir, uint16_t usSelf, uint16_t usCallee,
                          int maxExpires) {
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"db_text.so\"\n"
      "loadmodule \"presence.so\"\nloadmodule \"presence_dialoginfo.so\"\n"
      "modparam(\"presence\", \"db_url\", \"text://" +
          dir + "/db\")\nmodparam(\"presence\", \"server_address\", \"sip:127.0.0.1:" +
          std::to_string(usSelf) + "\")\nmodparam(\"presence\", \"max_expires\", " +
          std::to_string(maxExpires) + ")\n",
      std::string(kReginfoServerRoute) +
          "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
          "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
          "  record_route();\n  $du = \"sip:127.0.0.1:" +
          std::to_string(usCallee) + "\";\n  t_relay();\n");
}

}  // namespace

// The busy callee's watch against kamailio's presence server: alice's side
// publishes a confirmed dialog; our call with the watch flag is refused
// 486 and our "dialog" SUBSCRIBE goes to kamailio, which tells us of it.
// Only once alice's side publishes the dialog terminated does the INVITE
// go out anew, and alice answers it. With kamailio granting the watch 3 s,
// the watch ends while alice is still busy and so does the call (reason
// 20), never sent again. When her side writes its documents under a prefix
// of its own, kamailio copies her dialog into its own document without the
// prefix's declaration: each document it sends is refused as not
// namespace-well-formed (answered 400) and the watch goes on; her dialog's
// end is never read, so no redial comes before the watch ends. That watch
// is granted 10 s, so that her end is published inside it with seconds
// to spare on a loaded machine: near the watch's end kamailio tells of its
// expiry instead, and after it we no longer read its documents. When her
// side publishes over its first document (SIP-If-Match) a full one that
// names no dialog, kamailio's next document lists none: the dialog it no
// longer names is gone, she is free, and the redial comes.
TEST_F(SessionsWithSipp, ABusyCalleeWatchedAtKamailiosPresenceServer) {
  if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
  if (access(kDialogInfoModule, R_OK) != 0) GTEST_SKIP() << "kamailio-presence-modules missing";
  std::string publish = ReadFile(kSippDir + "/dialog_publish.xml");
  for (size_t at = publish.find("sip:bob@"); at != std::string::npos;
       at = publish.find("sip:bob@", at)) {
    publish.replace(at, 8, "sip:alice@");
  }
  // Her documents with elements under the prefix "d:".
  std::string prefixed = publish;
  prefixed.replace(prefixed.find("<dialog-info xmlns="), 19, "<d:dialog-info xmlns:d=");
  for (const char* name : {"<dialog ", "<state>", "</state>", "</dialog>", "</dialog-info>"}) {
    const std::string tag(name);
    const size_t at = prefixed.find(tag);
    prefixed.replace(at, tag.size(), tag.substr(0, tag[1] == '/' ? 2 : 1) + "d:" +
                                         tag.substr(tag[1] == '/' ? 2 : 1));
  }
  // Her full document with no dialog, published over her first one.
  std::string emptied = publish;
  emptied.replace(emptied.find("Expires: 300\n"), 13, "Expires: 300\nSIP-If-Match: [etag]\n");
  const size_t dialog = emptied.find("<dialog id=");
  emptied.erase(dialog, emptied.find("</dialog>") + 9 - dialog);
  const struct {
    const char* name;
    int maxExpires;
    std::string publish;
    const std::string* pEnd;  // what her side publishes once alice is free (none: nothing)
    bool freed;               // the redial comes
    const char* answered;     // our answer to each of kamailio's NOTIFYs
  } kCases[] = {
      {"the dialog ends", 180, publish, &publish, true, "200"},
      {"a full document without her dialog, over her first", 180, publish, &emptied, true,
       "200"},
      {"the watch ends first", 3, publish, nullptr, false, "200"},
      {"her prefix, left unbound by kamailio", 10, prefixed, &prefixed, false, "400"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    TempDir kamailioDir;
    ASSERT_TRUE(MakeReginfoTables(kamailioDir.Path()));
    const uint16_t usCallee = FreeLoopbackPort();
    KamailioPeer proxy(kamailioDir.Path(), sippPort_,
                       PresenceProxy(kamailioDir.Path(), sippPort_, usCallee, c.maxExpires));
    ASSERT_TRUE(proxy.Listening()) << ReadFile(proxy.Dir() + "/kamailio.log");
    // What kamailio tells our line of her dialogs, shown when a redial goes wrong.
    LoopbackCapture capture(kamailioDir.Path(), port_);
    ASSERT_TRUE(capture.Capturing());
    const auto Told = [&] {
      return ::testing::PrintToString(
          capture.Fields("sip.Method == \"NOTIFY\"", {"raw_sip.line"},
                         {"-o", "sip.display_raw_text:TRUE"}));
    };
    // Publishes her dialog d1 in a state; answers the entity tag kamailio gave.
    const auto Publish = [&](const std::string& text, const std::string& state,
                             const std::string& etag) {
      const std::string name = "publish-alice-" + std::to_string(++logs_);
      const std::string scenario = dir_.File(name + ".xml");
      std::ofstream(scenario) << text;
      std::vector<std::string> args = SippScenarioArgs(scenario, FreeLoopbackPort());
      args.insert(args.end(), {"-key", "id", "d1", "-key", "state", state, "-key", "etag", etag,
                               "127.0.0.1:" + std::to_string(sippPort_)});
      for (const std::string& arg : SippMessageLogArgs(dir_.File(name + ".log"))) {
        args.push_back(arg);
      }
      EXPECT_EQ(RunSipp(args), 0) << state;
      for (const SippLoggedMessage& m : ReadSippMessages(dir_.File(name + ".log"))) {
        if (m.bReceived && m.startLine.rfind("SIP/2.0 200", 0) == 0) return m.Header("SIP-ETag");
      }
      return std::string();
    };
    const std::string etag = Publish(c.publish, "confirmed", "");
    ASSERT_FALSE(etag.empty()) << "kamailio gave her publication no entity tag";
    const std::string log = dir_.File("busy-then-free-" + std::to_string(++logs_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(kSippDir + "/uas_busy_then_free.xml", usCallee);
    args[3] = c.freed ? "2" : "1";
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread callee([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(usCallee, false));
    ASSERT_NE(CallAlice(e_Qor_MSCreateFlagWatchBusy), nullptr);
    ASSERT_TRUE(owner_.Wait("waiting for redial")) << owner_.All();
    if (c.pEnd != nullptr) {
      // Alice still talks: no redial while her dialog is confirmed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(ReceivedInvites(log), 1) << Wire(log);
      Publish(*c.pEnd, "terminated", etag);
    }
    if (c.freed) {
      EXPECT_TRUE(owner_.Wait("events state 3: 2@3"))
          << "the redial answered: " << owner_.All() << "\n" << Told();
      EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
    } else {
      EXPECT_TRUE(owner_.Wait("ended 20")) << owner_.All() << "\n" << Told();
    }
    callee.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << Wire(log);
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(ReceivedInvites(log), c.freed ? 2 : 1) << Wire(log);
    const std::vector<std::string> answers = capture.Fields(
        "sip.CSeq.method == \"NOTIFY\" && sip.Status-Code", {"sip.Status-Code"});
    EXPECT_GE(answers.size(), c.pEnd != nullptr ? 2u : 1u) << Told();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), c.answered),
              static_cast<std::ptrdiff_t>(answers.size()))
        << ::testing::PrintToString(answers);
    const std::string kamailioLog = ReadFile(proxy.Dir() + "/kamailio.log");
    EXPECT_EQ(kamailioLog.find("ERROR"), std::string::npos) << kamailioLog;
  }
}

namespace {

// The tones the core's announcement provider plays, from files of the
// test's own (sox makes them; the player goes by content) on a silent sink
// paced in real time, in place of the world's provider, which finds none
// beside the test program. A watcher notes each tone that becomes current:
// its kind and the text its requester gave.
class ToneWatch {
 public:
  // brokenProgress: the call-in-progress file cannot be decoded, so that
  // tone ends as soon as it starts.
  ToneWatch(const std::string& dir, bool brokenProgress) {
    const struct {
      const char* name;
      double seconds;
    } kFiles[] = {{"RingTone.wma", 0.2}, {"RingBack.mp3", 0.2}, {"busy.mp3", 1.5},
                  {"congestion.mp3", 0.2}, {"CallinProgress.wma", 0.2}};
    for (const auto& f : kFiles) {
      const std::string path = dir + "/" + f.name;
      const std::string command = "sox -q -n -r 8000 -c 1 -t mp3 '" + path + "' synth " +
                                  std::to_string(f.seconds) + " sine 440";
      made_ = made_ && std::system(command.c_str()) == 0;
    }
    if (brokenProgress) std::ofstream(dir + "/CallinProgress.wma") << "not a sound at all";
    Env_TonePlayerSelectSink(e_Env_ToneSink_Fake);
    Text hDir(dir.c_str());
    made_ = made_ && Qor_AnnouncementProviderCreateIn(hDir.h, &provider_) == e_Qor_Status_Success;
    T_Qor_ComponentContainer hContainer = nullptr;
    Qor_ComponentContainerGetInstance(&hContainer);
    if (!made_ || hContainer == nullptr) return;
    worlds_ = hContainer->m_hAnnouncementProvider;
    hContainer->m_hAnnouncementProvider = provider_;
    watcher_ = std::thread([this] { Watch(); });
  }
  ~ToneWatch() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    T_Qor_ComponentContainer hContainer = nullptr;
    Qor_ComponentContainerGetInstance(&hContainer);
    if (hContainer != nullptr && hContainer->m_hAnnouncementProvider == provider_)
      hContainer->m_hAnnouncementProvider = worlds_;
    if (provider_ != nullptr) Qor_AnnouncementProviderDestroy(&provider_);
  }
  bool Made() const { return made_ && watcher_.joinable(); }
  // Each tone that became current, in order: "kind" or "kind text".
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }
  // Until the tone was current once: a player on a loaded machine may take
  // many seconds to start it.
  bool WaitSeen(const std::string& tone) {
    return WaitUntil(
        [&] {
          const std::vector<std::string> seen = Seen();
          return std::find(seen.begin(), seen.end(), tone) != seen.end();
        },
        std::chrono::seconds(60));
  }
  // The tone current now ("" for none), asked of the provider.
  std::string Now() {
    Text hText("");
    T_Qor_UInt32 kind = 0;
    if (Qor_AnnouncementProvider_GetCurrentTone(provider_, &kind, hText.h) !=
        e_Qor_Status_Success) {
      return std::string();
    }
    const std::string text = AsciiOf(hText.h);
    return std::to_string(kind) + (text.empty() ? "" : " " + text);
  }

 private:
  void Watch() {
    while (!stop_) {
      const std::string tone = Now();
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (tone != now_ && !tone.empty()) seen_.push_back(tone);
        now_ = tone;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool made_ = true;
  T_Qor_AnnouncementProvider provider_ = nullptr;
  T_Qor_AnnouncementProvider worlds_ = nullptr;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> seen_;
  std::string now_;
};

// sipp's ringing held until the test lets it ring (LetItRing): before its
// 180 sipp waits for an INFO of the call that only the test sends, so that
// what the call had to hear before the ringing has been heard whatever the
// machine's load. sipp's answers copy the headers of the last message it
// received, which would be that INFO: the answers to our INVITE take the
// INVITE's, kept from it. Between the 180 and the 200, a second of ringing.
std::string HeldRinging(const std::string& text) {
  std::string held = text;
  std::string kept;
  const struct {
    const char* header;
    const char* variable;
  } kKept[] = {{"Via", "inviteVia"},
               {"From", "inviteFrom"},
               {"To", "inviteTo"},
               {"Call-ID", "inviteCallId"},
               {"CSeq", "inviteCSeq"}};
  for (const auto& [header, variable] : kKept) {
    kept += std::string("      <ereg regexp=\".*\" search_in=\"hdr\" header=\"") + header +
            ":\" check_it=\"true\" assign_to=\"" + variable + "\"/>\n";
    const std::string last = std::string("[last_") + header + ":]";
    const std::string own = std::string(header) + ": [$" + variable + "]";
    for (size_t at = held.find(last); at != std::string::npos; at = held.find(last, at))
      held.replace(at, last.size(), own);
  }
  held.insert(held.find("    </action>"), kept);
  held.replace(held.find("REDIRECT_STEPS"), 14, "  <recv request=\"INFO\"/>");
  const size_t ringing = held.find("</send>", held.find("SIP/2.0 180 Ringing")) + 7;
  held.insert(ringing, "\n  <pause milliseconds=\"1000\"/>");
  return held;
}

// The INFO a HeldRinging scenario waits for, once sipp has logged our
// INVITE (its Call-ID names the call for sipp), sent from a port of the
// test's own: our line never sees it.
bool LetItRing(const std::string& log, uint16_t usSipp) {
  std::string callId;
  for (int i = 0; i < 1000 && callId.empty(); i++) {
    for (const SippLoggedMessage& m : ReadSippMessages(log))
      if (m.bReceived && m.IsRequest("INVITE")) callId = m.Header("Call-ID");
    if (callId.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (callId.empty()) return false;
  UdpPeer test;
  test.SendText(usSipp, "INFO sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(test.Port()) +
                            ";branch=z9hG4bK-let-it-ring\r\nFrom: <sip:test@127.0.0.1>;tag=t\r\n"
                            "To: <sip:alice@127.0.0.1>\r\nCall-ID: " +
                            callId + "\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\n"
                            "Content-Length: 0\r\n\r\n");
  return true;
}

// Whether the session of our call has taken the end of its progress tone
// (the provider's callback has run), after which it plays no ring-back.
bool ProgressToneDone(T_Qor_MSSessionStateMachine hService) {
  T_Qor_MSSession hSession = nullptr;
  if (Qor_MSSessionStateMachineGetSession(hService, &hSession) != e_Qor_Status_Success ||
      Qor_MSSessionLock(hSession) != e_Qor_Status_Success)
    return false;
  const bool done = hSession->m_bToneDone != 0;
  Qor_MSSessionUnlock(hSession);
  return done;
}

}  // namespace

// Our call's tones: call in progress while it goes out, ring-back while
// alice rings, none once she answers; a call-in-progress tone that ended
// on its own leaves the ringing silent. A refusal sounds once: 486 and 603
// the busy tone, another the error tone.
TEST_F(SessionsWithSipp, OurCallsTonesFollowItsProgressAndItsEnd) {
  const struct {
    const char* name;
    bool brokenProgress;
    const char* refusal;  // alice's final answer; null: she answers
    std::vector<std::string> seen;
  } kCases[] = {
      {"answered", false, nullptr, {"23", "20"}},
      {"the progress tone ended", true, nullptr, {}},
      {"busy", false, "486 Busy Here", {"23", "21"}},
      {"declined", false, "603 Decline", {"23", "21"}},
      {"not found", false, "404 Not Found", {"23", "24"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    TempDir toneDir;
    ToneWatch tones(toneDir.Path(), c.brokenProgress);
    ASSERT_TRUE(tones.Made());
    std::string text = ReadFile(kSippDir + (c.refusal == nullptr ? "/uas_answer.xml" : "/uas_busy.xml"));
    if (c.refusal == nullptr) {
      text = AnsweredOnce(HeldRinging(text));
    } else {
      text.replace(text.find("486 Busy Here"), 13, c.refusal);
      text.insert(text.find("  <send>"), "  <pause milliseconds=\"800\"/>\n");
    }
    const std::string scenario = dir_.File("tones-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    const std::string log = dir_.File("tones-" + std::to_string(scenarios_) + ".log");
    // The run's bound is for a hang, not for a loaded machine's pace.
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_, "60s");
    for (const std::string& arg : SippLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(sippPort_, false));
    const T_Qor_MSSessionStateMachine hService = CallAlice();
    ASSERT_NE(hService, nullptr);
    if (c.refusal == nullptr) {
      // She rings once the call-in-progress tone has been heard, or, with
      // its file broken, once our session has taken its end: the player
      // may take long to find the file broken on a loaded machine (past
      // 10 s with the sanitizers at a low share of two loaded cores), and
      // a ringing before that end rightly sounds.
      if (c.brokenProgress) {
        EXPECT_TRUE(WaitUntil([&] { return ProgressToneDone(hService); }, std::chrono::seconds(60)))
            << owner_.All();
      } else {
        EXPECT_TRUE(tones.WaitSeen("23"));
      }
      EXPECT_TRUE(LetItRing(log, sippPort_)) << Wire(log);
      EXPECT_TRUE(owner_.Wait("ringing")) << owner_.All();
      EXPECT_TRUE(owner_.Wait("events state 3: 2@3")) << owner_.All();
      EXPECT_TRUE(WaitUntil([&] { return tones.Now().empty(); })) << "the answer stops the tone";
    } else {
      EXPECT_TRUE(tones.WaitSeen(c.seen.back())) << c.refusal;
    }
    EXPECT_TRUE(owner_.WaitCount("ended", 1)) << owner_.All();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << owner_.All() << "\n" << SippLogs(log);
    EXPECT_TRUE(NoSessionsLeft());
    const std::vector<std::string> seen = tones.Seen();
    if (c.brokenProgress) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "20"), 0) << "no ring-back";
    } else {
      EXPECT_EQ(seen, c.seen);
    }
  }
}

// An incoming call rings with the caller's URI (none when the caller hid
// itself) while it waits for the owner; accepting or refusing stops the
// ring, and a refusal of ours sounds nothing.
TEST_F(SessionsWithSipp, AnIncomingCallRingsWithTheCallersUriUntilTheOwnerAnswers) {
  const std::string offer = std::string(kSdpHead) + Audio("[media_port]", "");
  const struct {
    const char* name;
    const char* privacy;
    bool accept;
  } kCases[] = {
      {"accepted", "", true},
      {"refused", "", false},
      {"the caller hides itself", "      Privacy: id\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    TempDir toneDir;
    ToneWatch tones(toneDir.Path(), false);
    ASSERT_TRUE(tones.Made());
    std::thread call([&] {
      ExpectSipp(Scenario(c.privacy + offer, c.accept ? "200" : "486",
                          c.accept ? AckAndBye(kNoBody) : kAckRefusal),
                 sippPort_);
    });
    ASSERT_TRUE(owner_.WaitOffered()) << owner_.All();
    for (int i = 0; i < 400 && tones.Seen().empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> seen = tones.Seen();
    ASSERT_EQ(seen.size(), 1u);
    if (std::string(c.privacy).empty()) {
      EXPECT_EQ(seen[0].find("sip:carol@127.0.0.1:", 3), 3u) << "the caller's URI: " << seen[0];
    } else {
      EXPECT_EQ(seen[0], "19") << "no URI of a caller who hid itself";
    }
    std::vector<T_Qor_MSIncomingService> entries = owner_.Offered();
    for (T_Qor_MSIncomingService& e : entries) e.bAccepted = 1;
    const auto count = static_cast<T_Qor_UInt32>(entries.size());
    EXPECT_EQ(c.accept ? Qor_MSManagerAcceptMedia(manager_, entries.data(), count)
                       : Qor_MSManagerRejectMedia(manager_, entries.data(), count, 486, nullptr),
              e_Qor_Status_Success);
    EXPECT_EQ(tones.Now(), "") << "the owner's answer stops the ring at once";
    call.join();
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(tones.Seen(), seen) << "nothing more sounds, also not for our refusal";
  }
}

namespace {

// sipp as the callee that rings until our CANCEL: it answers the CANCEL
// and, a second later, ends the INVITE with 487, which we acknowledge.
const char* const kRingsUntilCancelled = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="ringing until cancelled">
  <recv request="INVITE">
    <action>
      <ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" check_it="true" assign_to="cseq"/>
    </action>
  </recv>
  <send>
    <![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]Callee[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:alice@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <recv request="CANCEL"/>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]Callee[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="1000"/>
  <send>
    <![CDATA[

      SIP/2.0 487 Request Terminated
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]Callee[call_number]
      [last_Call-ID:]
      CSeq: [$cseq] INVITE
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK"/>
  <Reference variables="cseq"/>
</scenario>
)";

}  // namespace

// We hang up while alice's phone rings: the ring-back stops at once, before
// alice's 487, and the cancelled call sounds neither busy nor error.
TEST_F(SessionsWithSipp, OurHangUpWhileRingingStopsTheRingBack) {
  owner_.Clear();
  TempDir toneDir;
  ToneWatch tones(toneDir.Path(), false);
  ASSERT_TRUE(tones.Made());
  const std::string scenario = dir_.File("cancelled-" + std::to_string(++scenarios_) + ".xml");
  std::ofstream(scenario) << kRingsUntilCancelled;
  int exitCode = -1;
  std::thread sipp([&] { exitCode = RunSipp(SippScenarioArgs(scenario, sippPort_)); });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  T_Qor_MSSessionStateMachine hCall = CallAlice();
  ASSERT_NE(hCall, nullptr);
  EXPECT_TRUE(owner_.Wait("ringing")) << owner_.All();
  EXPECT_TRUE(tones.WaitSeen("20")) << "ring-back while alice rings";
  EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hCall), e_Qor_Status_Success);  // our CANCEL
  // Stopped by the hang-up itself, not by the 487 that ends the call later.
  EXPECT_EQ(tones.Now(), "") << "our hang-up stops the ring-back";
  sipp.join();
  EXPECT_EQ(exitCode, 0) << owner_.All();
  EXPECT_TRUE(NoSessionsLeft());
  // The call-in-progress tone may be over before the watcher sees it (sipp
  // rings at once): what counts is that the ring-back is the last tone.
  const std::vector<std::string> seen = tones.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "20") << "no busy or error tone: " << ::testing::PrintToString(seen);
  EXPECT_LE(seen.size(), 2u) << ::testing::PrintToString(seen);
}
