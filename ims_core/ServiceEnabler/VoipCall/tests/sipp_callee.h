// sipp as the line's proxy and the callee of our voice calls: the parts of
// its scenarios (responses, requests of the callee in the call's dialog,
// the answer's SDP) and the fixture that places a call while sipp runs;
// sipp as the caller: its requests in the call's dialog and the fixture
// whose user answers its calls.
#ifndef SIPP_CALLEE_H
#define SIPP_CALLEE_H

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sipp_messages.h"
#include "temp_dir.h"
#include "voice_world.h"

inline const std::string kSippDir = VOIPCALL_SIPP_DIR;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string Response(const std::string& status, const std::string& body = "") {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n"
         "      [last_Call-ID:]\n      [last_CSeq:]\n"
         "      Contact: <sip:alice@[local_ip]:[local_port]>\n" +
         (body.empty()
              ? "      Content-Length: 0\n"
              : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body) +
         "\n    ]]>\n  </send>\n";
}
inline const std::string kRinging = Response("180 Ringing");
// The ACK to the callee's final answer. Our INVITE repeated (a loaded
// machine heard no answer within 500 ms) may reach sipp after that answer,
// which sipp does not take for a repeat: it is taken wherever it comes, but
// only as the call's first INVITE again, so a re-INVITE nobody expects
// still fails.
inline const std::string kAckToTheAnswer =
    "  <recv request=\"INVITE\" optional=\"global\">\n    <action><ereg regexp=\"^ *1 INVITE\" "
    "search_in=\"hdr\" header=\"CSeq:\" check_it=\"true\" assign_to=\"again\"/></action>\n"
    "  </recv>\n  <Reference variables=\"again\"/>\n  <recv request=\"ACK\"/>\n";
inline std::string Refusal(const std::string& status) { return Response(status) + kAckToTheAnswer; }
inline constexpr const char* kCalleeDialog =
    "      From: <sip:alice@127.0.0.1>;tag=[pid]Callee[call_number]\n"
    "      To: <sip:bob@127.0.0.1>;tag=[$fromtag]\n      [last_Call-ID:]\n";
// The callee's SDP: its audio formats with their lines, then a direction line.
inline std::string CalleeSdp(int iVersion, const std::string& direction,
                             const std::string& formats = "8\n      a=rtpmap:8 PCMA/8000\n") {
  return "      v=0\n      o=alice 1 " + std::to_string(iVersion) +
         " IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
         "      t=0 0\n      m=audio [media_port] RTP/AVP " +
         formats + direction;
}
// A request of the callee in the call's dialog.
inline std::string CalleeRequest(const std::string& method, int iCseq, const std::string& body) {
  // An ACK is never answered: it goes once. Other requests are repeated
  // after 2 s, not T1: a loaded machine's answer may take longer than
  // 500 ms, and every repeat brings one more answer, which may reach sipp
  // after its next step.
  return std::string(method == "ACK" ? "  <send>" : "  <send retrans=\"2000\">") +
         "\n    <![CDATA[\n\n      " + method +
         " [$contact] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
         kCalleeDialog + "      CSeq: " + std::to_string(iCseq) + " " + method +
         "\n      Contact: <sip:alice@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" +
         (body.empty()
              ? "      Content-Length: 0\n"
              : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body) +
         "\n    ]]>\n  </send>\n";
}
// The answer to our request in the dialog (its To carries the callee's tag already).
inline std::string ResponseInDialog(const std::string& status, const std::string& body = "") {
  std::string text = Response(status, body);
  return text.replace(text.find(";tag=[pid]Callee[call_number]"), 29, "");
}
inline const std::string kOkToBye = ResponseInDialog("200 OK");
// Answers with PCMA and takes the ACK.
inline const std::string kAnswer = Response("200 OK", CalleeSdp(1, "")) + kAckToTheAnswer;
inline std::string Pause(int ms) {
  return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n";
}
inline std::string Bye(int iCseq) {
  return CalleeRequest("BYE", iCseq, "") + "  <recv response=\"200\"/>\n";
}
// Answers, talks for a while, hangs up.
inline std::string AnswerThenBye(int talkMs) { return kAnswer + Pause(talkMs) + Bye(1); }
// A re-INVITE of the callee with its audio in a new direction; our answer
// must match the expression given, and is acknowledged.
inline std::string ReInvite(int iCseq, const std::string& direction, const std::string& answered) {
  return CalleeRequest("INVITE", iCseq, CalleeSdp(iCseq, "      a=" + direction + "\n")) +
         "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\">\n"
         "    <action><ereg regexp=\"" +
         answered + "\" search_in=\"body\" check_it=\"true\" assign_to=\"a" +
         std::to_string(iCseq) + "\"/></action>\n  </recv>\n" + "  <Reference variables=\"a" +
         std::to_string(iCseq) + "\"/>\n" + CalleeRequest("ACK", iCseq, "");
}

// sipp's arguments for a scenario on that port, its messages logged to
// `log`, the RTP it gets echoed, its run bounded by `limit`.
inline std::vector<std::string> EchoingSippArgs(const std::string& scenario, uint16_t usPort,
                                                const std::string& log,
                                                const std::string& limit = "15s") {
  std::vector<std::string> args = SippScenarioArgs(scenario, usPort, limit);
  for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
  args.insert(args.end(), {"-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo"});
  return args;
}

class VoiceCallsWithSipp : public VoiceWorld {
 protected:
  explicit VoiceCallsWithSipp(const std::string& imsVoip = "YES;")
      : VoiceWorld("PCMA;PCMU;", "127.0.0.1", "sip:bob@127.0.0.1", imsVoip) {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    VoiceWorld::SetUp();
  }
  std::string Scenario(const std::string& offerCheck, const std::string& steps) {
    std::string text = ReadFile(kSippDir + "/callee.xml");
    text.replace(text.find("OFFER_CHECK"), 11, offerCheck);
    text.replace(text.find("ANSWER_STEPS"), 12, steps);
    const std::string path = dir_.File("callee-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(path) << text;
    return path;
  }
  // Places the call while sipp, echoing our RTP, runs the scenario; the
  // user does what `during` says while the call runs. Answers what the
  // user heard.
  std::vector<T_Qor_UInt32> Call(
      const std::string& scenario, const T_Qor_VoipCallParams& params, User* pUser,
      const std::function<void(T_Qor_MSSessionStateMachine)>& during = nullptr) {
    const std::string log = dir_.File("callee-" + std::to_string(scenarios_) + ".log");
    const std::vector<std::string> args = EchoingSippArgs(scenario, peerPort_, log);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(peerPort_, false));
    T_Qor_MSSessionStateMachine hCall = Place(params, pUser);
    if (during) during(hCall);
    if (!pUser->WaitEnd()) {
      // A call left live would report its end to a user the test has
      // already let go of when the world tears the manager down.
      ADD_FAILURE() << "the call did not end: " << pUser->Names();
      Qor_VoipCallHangUp(hCall);
      EXPECT_TRUE(pUser->WaitEnd()) << pUser->Names();
    }
    sipp.join();
    std::string wire;
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
    }
    EXPECT_EQ(exitCode, 0) << pUser->Names() << "\n" << wire << ReadFile(scenario) << ReadFile(log);
    EXPECT_TRUE(NoSessionsLeft());
    return pUser->Events();
  }

  TempDir dir_;
  int scenarios_ = 0;
};

// A request of the caller in the call's dialog, with the answer it expects.
inline std::string CallerRequest(const std::string& method, int iCseq, const std::string& more,
                                 const std::string& answered = "  <recv response=\"200\"/>\n") {
  return "  <send retrans=\"500\">\n    <![CDATA[\n\n      " + method +
         " sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n"
         "      Call-ID: [call_id]\n      CSeq: " +
         std::to_string(iCseq) + " " + method +
         "\n      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" + more +
         "\n    ]]>\n  </send>\n" + answered;
}

// The user answers the calls offered, each heard by the next user.
struct Answerer {
  T_Qor_MSManager hManager = nullptr;
  std::vector<User*> users;
  std::atomic<size_t> offered{0};
  std::vector<std::atomic<T_Qor_MSSessionStateMachine>> calls;
  T_Qor_VoipConsent consent = nullptr;  // each call's say in moves; none: no say
  explicit Answerer(size_t count) : users(count), calls(count) {}
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<Answerer*>(u);
    const size_t index = self->offered++;
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    for (T_Qor_MSIncomingService& e : entries) {
      e.bAccepted = index < self->users.size() ? 1 : 0;
      if (e.bAccepted == 0) continue;
      Qor_VoipCallAddEventListener(e.hService, User::Hear, self->users[index]);
      if (self->consent != nullptr) Qor_VoipCallSetConsentCallback(e.hService, self->consent, self);
      self->calls[index] = e.hService;
    }
    Qor_MSManagerAcceptMedia(self->hManager, entries.data(),
                             static_cast<T_Qor_UInt32>(entries.size()));
  }
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}
};

// sipp calls us: the fixture of calls the user answers.
class CalledBySipp : public VoiceCallsWithSipp {
 protected:
  // One sipp per caller calls us in turn and runs its steps; the user
  // answers each, and once all are connected (each but the last with its
  // sound running) does what `during` says with the calls in order.
  // Answers what each call's user heard from the answer on; each caller's
  // messages are in logs_.
  std::vector<std::vector<T_Qor_UInt32>> Called(
      const std::vector<std::string>& callers,
      const std::function<void(const std::vector<T_Qor_MSSessionStateMachine>&)>& during) {
    std::vector<User> users(callers.size());
    Answerer answerer(callers.size());
    answerer.hManager = manager_;
    answerer.consent = consent_;
    for (size_t i = 0; i < users.size(); i++) answerer.users[i] = &users[i];
    EXPECT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Answerer::Offered,
                                                       Answerer::Withdrawn, &answerer),
              e_Qor_Status_Success);
    std::vector<int> exitCodes(callers.size(), -1);
    logs_.clear();
    std::vector<std::thread> sipps;
    bool connected = true;
    for (size_t i = 0; i < callers.size() && connected; i++) {
      std::string text = ReadFile(kSippDir + "/caller.xml");
      text.replace(text.find("CALLER_STEPS"), 12, callers[i]);
      if (!offerMedia_.empty())
        text.replace(text.find(kCallerAudio), kCallerAudio.size(), offerMedia_);
      const std::string scenario = dir_.File("caller-" + std::to_string(++scenarios_) + ".xml");
      std::ofstream(scenario) << text;
      logs_.push_back(dir_.File("caller-" + std::to_string(scenarios_) + ".log"));
      // A caller's run spans the next callers' set-up and the user's steps,
      // seconds each on a loaded machine.
      std::vector<std::string> args =
          EchoingSippArgs(scenario, FreeLoopbackPort(), logs_.back(), "30s");
      args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
      sipps.emplace_back([&exitCodes, i, args] { exitCodes[i] = RunSipp(args); });
      connected = users[i].WaitFor(e_Ims_ServiceEvent_Connected);
      if (connected && i + 1 < callers.size()) connected = SoundRuns(users[i]);
    }
    if (connected) {
      std::vector<T_Qor_MSSessionStateMachine> calls;
      for (auto& hCall : answerer.calls) calls.push_back(hCall.load());
      during(calls);
    }
    std::vector<std::vector<T_Qor_UInt32>> heard;
    for (size_t i = 0; i < sipps.size(); i++) {
      if (!users[i].WaitEnd()) {
        // A call left live would tell its end to a user already gone, and
        // hold the world's teardown: it is hung up here.
        ADD_FAILURE() << "call " << i << " did not end: " << users[i].Names();
        Qor_VoipCallHangUp(answerer.calls[i].load());
        EXPECT_TRUE(users[i].WaitEnd()) << users[i].Names();
      }
      sipps[i].join();
      EXPECT_EQ(exitCodes[i], 0) << users[i].Names() << "\n" << ReadFile(logs_[i]);
      EXPECT_EQ(users[i].uiReason, 2u) << "Disconnected";
      heard.push_back(users[i].Events());
    }
    EXPECT_TRUE(NoSessionsLeft());
    Qor_MSManagerSetIncomingServiceCallbacks(manager_, nullptr, nullptr, nullptr);
    return heard;
  }
  // The next caller calls only once this call's sound runs (we speak and
  // hear the echo): the call heard "Connected" before its devices start,
  // and a start that came after the next call's would take the devices
  // back from that call instead of losing them to it.
  bool SoundRuns(User& user) {
    const size_t spoken = ears_.spoken.load(), heard = ears_.heard.load();
    const bool runs = WaitUntil([&] {
      return ears_.spoken.load() > spoken + 1600 && ears_.heard.load() > heard + 800;
    });
    EXPECT_TRUE(runs) << "connected, but no sound: " << user.Names();
    return runs;
  }
  // The value of the first header of that name in a caller's messages.
  std::string FirstHeader(size_t uiCaller, const std::string& name) {
    const std::string log = ReadFile(logs_[uiCaller]);
    const size_t at = log.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return log.substr(from, log.find_first_of("\r\n", from) - from);
  }

  std::vector<std::string> logs_;
  T_Qor_VoipConsent consent_ = nullptr;
  // The media lines of the callers' offers in place of caller.xml's audio.
  std::string offerMedia_;
  static inline const std::string kCallerAudio =
      "      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n";
};

#endif
