// baresip as a real peer in a network namespace the test makes: its INVITE
// offer, caught by a sipp server beside it, is answered by us, and our
// offer, sent to it by a sipp scenario the test writes, comes back as an
// answer that negotiates to a shared codec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sdp_provider_world.h"

namespace {

// baresip takes no loopback address as its own: the namespace gets a veth
// pair, baresip on one end, sipp on the other.
constexpr const char* kBaresipAddress = "10.77.0.1";
// Both addresses lie in one /24, so the two veth ends reach each other without any route being
// added.
constexpr const char* kSippAddress = "10.77.0.2";
constexpr int kBaresipPort = 5070;
constexpr int kSippPort = 5080;

// The shell's exit status decides: command -v gives 0 only when it finds the program. The name is
// pasted into the command as it is, so it must be a plain word.
bool Installed(const char* pProgram) {
  return std::system((std::string("command -v ") + pProgram + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process that the test stops by its own pid.
class Child {
 public:
  // The parent returns at once with the child's pid; the child sends its output to the log and
  // becomes the program. When fork fails, pid_ is -1, Wait gives -2 without waiting and Stop does
  // nothing.
  Child(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit leaves the forked copy without running the test
    // program's exit handlers or flushing its buffers a second time; 127 is the shell's code for a
    // command not found.
    _exit(127);
  }
  ~Child() { Stop(); }
  // Waits up to the given time for the child to end by itself.
  int Wait(int milliseconds) {
    // Polls every 20 ms. The result is the exit code, -1 for a child ended by a signal, or -2
    // while it still runs.
    for (int waited = 0; pid_ > 0 && waited < milliseconds; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, so its pid may be given to another process; forgetting it keeps
        // Stop from signalling a stranger.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -2;
  }
  // Asks with SIGTERM, waits up to two seconds, then uses SIGKILL and blocks until the child is
  // reaped, so no zombie stays behind. A second call finds pid_ at -1 and returns.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (Wait(2000) == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class BaresipPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing programs or rights are a matter of the machine, so the tests are skipped there and
    // do not fail.
    if (!Installed("baresip") || !Installed("sipp") || !Installed("sox"))
      GTEST_SKIP() << "baresip, sipp or sox missing";
    if (std::system("unshare -n true 2>/dev/null") != 0)
      GTEST_SKIP() << "no network namespaces here";
    // mkdtemp writes the final name over the X letters, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/ostrel-baresip-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    // Three seconds of 8 kHz mono silence serve as baresip's microphone, so no sound device is
    // needed.
    ASSERT_EQ(
        std::system(
            ("sox -n -r 8000 -c 1 -b 16 " + dir_ + "/silence.wav trim 0 3 2>/dev/null").c_str()),
        0);
  }
  // Runs a shell script in a fresh network namespace with its veth pair up;
  // the script's exit status, or -2 when it did not end in time.
  int RunInNamespace(const std::string& script) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the shell starts. Each setup step has its own exit code from 90 to 93, which tells a
    // network failure from a failure of the script. lo must be up too: both addresses belong to
    // one namespace, and Linux carries traffic between local addresses over loopback.
    std::ofstream(dir_ + "/run.sh")
        << "ip link set lo up || exit 90\n"
        << "ip link add o0 type veth peer name o1 || exit 91\n"
        << "ip addr add " << kBaresipAddress << "/24 dev o0 || exit 92\n"
        << "ip addr add " << kSippAddress << "/24 dev o1 || exit 92\n"
        << "ip link set o0 up && ip link set o1 up || exit 93\n"
        << script;
    // After 15 seconds Wait gives -2 and the destructor stops the shell on the way out.
    Child shell({"unshare", "-n", "sh", dir_ + "/run.sh"}, dir_ + "/run.log");
    return shell.Wait(15000);
  }
  // A file that does not exist reads as an empty string, which the tests catch with their checks
  // for emptiness.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Must run before baresip starts, since both tests point it at this folder with -f. Sound comes
  // from and goes to files.
  void WriteConfig() {
    std::ofstream(dir_ + "/config")
        << "poll_method poll\n"
        << "sip_listen " << kBaresipAddress << ":" << kBaresipPort << "\n"
        << "audio_player aufile," << dir_ << "/heard.wav\n"
        << "audio_source aufile," << dir_ << "/silence.wav\n"
        << "audio_alert aufile,/dev/null\n"
        << "module_path /usr/lib/baresip/modules\n"
        << "module g711.so\nmodule g722.so\nmodule amr.so\nmodule aufile.so\n"
        << "module menu.so\nmodule_app account.so\nmodule_app menu.so\n";
    // regint=0 keeps baresip from registering anywhere, and answermode=auto makes it take the call
    // from sipp with nobody there to accept it.
    std::ofstream(dir_ + "/accounts") << "<sip:alice@127.0.0.1>;regint=0;answermode=auto\n";
  }
  void TearDown() override {
    // gtest calls TearDown after a skipped SetUp as well; dir_ is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

// The first request of sipp's message log, CR LF lines.
std::string FirstMessage(const std::string& log, const std::string& start) {
  // The message runs from the start word to the next line of dashes, or to the end of the log if
  // none follows. Lines are accepted with or without CR and leave with CR LF, which BodyOf relies
  // on.
  const size_t at = log.find(start);
  if (at == std::string::npos) return "";
  const size_t end = log.find("\n---", at);
  std::string out;
  std::istringstream in(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

// The body begins four characters after the start of the first CR LF CR LF; a message without an
// empty line has no body.
std::string BodyOf(const std::string& message) {
  const size_t blank = message.find("\r\n\r\n");
  if (blank == std::string::npos) return "";
  std::string body = message.substr(blank + 4);
  while (body.size() > 2 && body.compare(body.size() - 4, 4, "\r\n\r\n") == 0)
    body.resize(body.size() - 2);
  return body;
}

TEST_F(BaresipPeer, ItsOfferIsAnsweredWithPcmuAndOctetAlignedAmrAndNotItsG722) {
  WriteConfig();
  const std::string sipp = std::to_string(kSippPort);
  // sipp gets 0.3 seconds to open its port before baresip dials, and baresip quits by itself after
  // three. The script ends with exit 0 because the evidence is the logged INVITE, not an exit
  // status.
  RunInNamespace(std::string("sipp -sn uas -i ") + kSippAddress + " -p " + sipp +
                 " -m 1 -nostdin -timeout 6s -trace_msg -message_file " + dir_ + "/uas.log > " +
                 dir_ +
                 "/sipp.log 2>&1 &\n"
                 "s=$!\nsleep 0.3\n"
                 "baresip -f " +
                 dir_ + " -e '/dial sip:bob@" + kSippAddress + ":" + sipp + "' -t 3 > " + dir_ +
                 "/baresip.log 2>&1\n"
                 "kill $s 2>/dev/null\nwait $s\nexit 0\n");
  const std::string invite = FirstMessage(Read("uas.log"), "INVITE ");
  ASSERT_FALSE(invite.empty()) << Read("baresip.log") << Read("sipp.log");
  const std::string offer = BodyOf(invite);
  // Without G722 in the offer, its absence from our answer would prove nothing.
  ASSERT_NE(offer.find("a=rtpmap:9 G722/8000"), std::string::npos) << offer;

  SdpWorld w("AMR;PCMU;G722;", 1);
  Qor_SdpProvider_SetPreconditionMode(w.hContext, 0);
  ASSERT_EQ(w.Negotiate(offer), e_Qor_Status_Success) << offer;
  const std::string answer = w.Local();
  // PCMU, AMR in the octet-aligned mode it offers, telephone-event; never
  // its G722 at 9, nor PCMA and AMR-WB that we do not run here.
  EXPECT_EQ(MediaLines(answer), std::vector<std::string>{"m=audio P RTP/AVP 0 97 101"}) << answer;
  EXPECT_EQ(LinesOf(answer, {"a=fmtp:97"}),
            std::vector<std::string>{"a=fmtp:97 mode-set=0,1,2,3,4,5,6,7; mode-change-period=2; "
                                     "mode-change-neighbor=1; octet-align=1"});
}

// Wraps our SDP in a whole call: INVITE, optional provisional responses, 200, ACK, a short pause,
// BYE and its 200. The CRs are dropped so that the body's lines end like the rest of the scenario.
std::string Scenario(const std::string& body) {
  std::string sdp;
  for (char c : body)
    if (c != '\r') sdp += c;
  const std::string target =
      std::string("sip:alice@") + kBaresipAddress + ":" + std::to_string(kBaresipPort);
  // sipp fills in the words in brackets as it sends. The peer's tag is empty in the INVITE and
  // known from the response on, so one text serves all three requests.
  const std::string dialog =
      "From: <sip:ostrel@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "To: <" +
      target + ">[peer_tag_param]\nCall-ID: [call_id]\n";
  const std::string via =
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nMax-Forwards: 70\n";
  // The ACK repeats the INVITE's CSeq number 1 and the BYE takes 2. Only INVITE and BYE are sent
  // again after 500 ms, since an ACK gets no response that could stop the repeats.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"ostrel offer\">\n"
         "<send retrans=\"500\"><![CDATA[\nINVITE " +
         target + " SIP/2.0\n" + via + dialog +
         "CSeq: 1 INVITE\nContact: <sip:ostrel@[local_ip]:[local_port]>\nContent-Type: "
         "application/sdp\n"
         "Content-Length: [len]\n\n" +
         sdp +
         "]]></send>\n"
         "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
         "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\"/>\n"
         "<send><![CDATA[\nACK " +
         target + " SIP/2.0\n" + via + dialog +
         "CSeq: 1 ACK\nContent-Length: 0\n\n]]></send>\n"
         "<pause milliseconds=\"200\"/>\n"
         "<send retrans=\"500\"><![CDATA[\nBYE " +
         target + " SIP/2.0\n" + via + dialog +
         "CSeq: 2 BYE\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
}

// The body of the 200 to the INVITE in sipp's message log.
std::string AnswerIn(const std::string& log) {
  // The log also holds the 200 to the BYE, so the search goes on until a 200 has both INVITE and
  // an SDP body. INVITE alone would not do, as an Allow header can name it too.
  size_t at = log.find("SIP/2.0 200");
  while (at != std::string::npos) {
    const size_t end = log.find("\n---", at);
    const std::string message =
        log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (message.find("INVITE") != std::string::npos && message.find("v=0") != std::string::npos) {
      std::string body = message.substr(message.find("v=0"));
      // Blank space before the log's separator is cut off and each line gets CR LF again, so that
      // the text reads as SDP.
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
        body.pop_back();
      std::string crlf;
      std::istringstream in(body);
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) crlf += line + "\r\n";
      }
      return crlf;
    }
    at = log.find("SIP/2.0 200", at + 1);
  }
  return "";
}

TEST_F(BaresipPeer, OurOfferSentBySippNegotiatesToASharedCodec) {
  SdpWorld w("AMR;PCMU;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  // A default line starts as inactive; the call needs audio both ways.
  ASSERT_EQ(Qor_SdpProvider_SetMediaDirection(w.hContext, index, e_Qor_SdpDirection_SendRecv),
            e_Qor_Status_Success);
  // The same context that wrote this offer takes the answer further down, so w must live through
  // the whole call.
  std::ofstream(dir_ + "/offer.xml") << Scenario(w.Local());
  WriteConfig();
  // sipp's status is kept in rc before kill and wait overwrite it. A 0 therefore means that the
  // scenario ran to its end, BYE included.
  EXPECT_EQ(
      RunInNamespace("baresip -f " + dir_ + " -t 8 > " + dir_ +
                     "/baresip.log 2>&1 &\n"
                     "b=$!\nsleep 0.5\n"
                     "sipp -sf " +
                     dir_ + "/offer.xml -i " + kSippAddress + " -p " + std::to_string(kSippPort) +
                     " " + kBaresipAddress + ":" + std::to_string(kBaresipPort) +
                     " -m 1 -nostdin -timeout 6s -trace_msg"
                     " -message_file " +
                     dir_ + "/messages.log > " + dir_ +
                     "/sipp.log 2>&1\n"
                     "rc=$?\nkill $b 2>/dev/null\nwait $b\nexit $rc\n"),
      0)
      << Read("sipp.log");
  const std::string log = Read("messages.log");
  const std::string answer = AnswerIn(log);
  ASSERT_FALSE(answer.empty()) << log;
  ASSERT_EQ(w.Negotiate(answer), e_Qor_Status_Success) << answer;
  T_Qor_UInt16 port = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, 0, &port);
  // Port 0 would mean that the audio line was refused.
  EXPECT_NE(port, 0) << w.Local();
  T_Qor_UInt8 pt = 0, type = 0;
  T_Qor_AvmCodecParams p{};
  ASSERT_EQ(Qor_SdpProvider_GetAudioFormat(w.hContext, 0, 0, &pt, &type, &p), e_Qor_Status_Success);
  // baresip picks among the offered codecs, so either outcome counts, but AMR only in
  // octet-aligned form.
  EXPECT_TRUE(type == e_Qor_AudioCodec_Pcmu || type == e_Qor_AudioCodec_AmrOctetAligned)
      << w.Local();
}

}  // namespace
