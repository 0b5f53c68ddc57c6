// baresip as a real peer on loopback, started by the test: its INVITE offer
// is answered by us, and our offer, sent to it by a sipp scenario the test
// writes, comes back as an answer that negotiates to a shared codec.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sdp_provider_world.h"

namespace {

// Each test has its own ports: ctest runs them side by side.
constexpr int kDialingBaresipPort = 47160;
constexpr int kCapturePort = 47162;
constexpr int kAnsweringBaresipPort = 47170;
constexpr int kSippPort = 47174;

bool Installed(const char* pProgram) {
  return std::system((std::string("command -v ") + pProgram + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process that the test stops by its own pid.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ~Child() { Stop(); }
  // Waits up to the given time for the child to end by itself.
  int Wait(int milliseconds) {
    for (int waited = 0; pid_ > 0 && waited < milliseconds; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -2;
  }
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
    if (!Installed("baresip") || !Installed("sipp") || !Installed("sox")) GTEST_SKIP() << "baresip, sipp or sox missing";
    char folder[] = "/tmp/ostrel-baresip-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 " + dir_ + "/silence.wav trim 0 3 2>/dev/null").c_str()), 0);
  }
  void WriteConfig(int port) {
    std::ofstream(dir_ + "/config") << "poll_method poll\n"
                                    << "sip_listen 127.0.0.1:" << port << "\n"
                                    << "audio_player aufile," << dir_ << "/heard.wav\n"
                                    << "audio_source aufile," << dir_ << "/silence.wav\n"
                                    << "audio_alert aufile,/dev/null\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                    << "module g711.so\nmodule g722.so\nmodule amr.so\nmodule aufile.so\n"
                                    << "module menu.so\nmodule_app account.so\nmodule_app menu.so\n";
    std::ofstream(dir_ + "/accounts") << "<sip:alice@127.0.0.1>;regint=0;answermode=auto\n";
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

// The first datagram that reaches the port within five seconds.
std::string CaptureOne(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return "";
  char buffer[65536];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::string BodyOf(const std::string& message) {
  const size_t blank = message.find("\r\n\r\n");
  return blank == std::string::npos ? "" : message.substr(blank + 4);
}

TEST_F(BaresipPeer, ItsOfferIsAnsweredWithPcmuAndOctetAlignedAmrAndNotItsG722) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(kCapturePort);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  WriteConfig(kDialingBaresipPort);
  Child baresip({"baresip", "-f", dir_, "-e", "/dial sip:bob@127.0.0.1:" + std::to_string(kCapturePort), "-t", "4"},
                dir_ + "/baresip.log");
  const std::string invite = CaptureOne(fd);
  close(fd);
  baresip.Stop();
  ASSERT_NE(invite.find("INVITE "), std::string::npos) << invite;
  const std::string offer = BodyOf(invite);
  ASSERT_NE(offer.find("a=rtpmap:9 G722/8000"), std::string::npos) << offer;

  SdpWorld w("AMR;PCMU;G722;", 1);
  Qor_SdpProvider_SetPreconditionMode(w.hContext, 0);
  ASSERT_EQ(w.Negotiate(offer), e_Qor_Status_Success) << offer;
  const std::string answer = w.Local();
  // PCMU, AMR in the octet-aligned mode it offers, telephone-event; never
  // its G722 at 9, nor PCMA and AMR-WB that we do not run here.
  EXPECT_EQ(MediaLines(answer), std::vector<std::string>{"m=audio P RTP/AVP 0 97 101"}) << answer;
  EXPECT_EQ(LinesOf(answer, {"a=fmtp:97"}),
            std::vector<std::string>{
                "a=fmtp:97 mode-set=0,1,2,3,4,5,6,7; mode-change-period=2; mode-change-neighbor=1; octet-align=1"});
}

std::string Scenario(const std::string& body) {
  std::string sdp;
  for (char c : body)
    if (c != '\r') sdp += c;
  const std::string target = "sip:alice@127.0.0.1:" + std::to_string(kAnsweringBaresipPort);
  const std::string dialog = "From: <sip:ostrel@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                             "To: <" + target + ">[peer_tag_param]\nCall-ID: [call_id]\n";
  const std::string via = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nMax-Forwards: 70\n";
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"ostrel offer\">\n"
         "<send retrans=\"500\"><![CDATA[\nINVITE " + target + " SIP/2.0\n" + via + dialog +
         "CSeq: 1 INVITE\nContact: <sip:ostrel@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\n" + sdp + "]]></send>\n"
         "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
         "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\"/>\n"
         "<send><![CDATA[\nACK " + target + " SIP/2.0\n" + via + dialog + "CSeq: 1 ACK\nContent-Length: 0\n\n]]></send>\n"
         "<pause milliseconds=\"200\"/>\n"
         "<send retrans=\"500\"><![CDATA[\nBYE " + target + " SIP/2.0\n" + via + dialog +
         "CSeq: 2 BYE\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
}

// The body of the 200 to the INVITE in sipp's message log.
std::string AnswerIn(const std::string& log) {
  size_t at = log.find("SIP/2.0 200");
  while (at != std::string::npos) {
    const size_t end = log.find("\n---", at);
    const std::string message = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (message.find("INVITE") != std::string::npos && message.find("v=0") != std::string::npos) {
      std::string body = message.substr(message.find("v=0"));
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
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
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SdpProvider_SetMediaDirection(w.hContext, index, e_Qor_SdpDirection_SendRecv), e_Qor_Status_Success);
  std::ofstream(dir_ + "/offer.xml") << Scenario(w.Local());
  WriteConfig(kAnsweringBaresipPort);
  Child baresip({"baresip", "-f", dir_, "-t", "8"}, dir_ + "/baresip.log");
  usleep(500000);
  Child sipp({"sipp", "-sf", dir_ + "/offer.xml", "-i", "127.0.0.1", "-p", std::to_string(kSippPort),
              "127.0.0.1:" + std::to_string(kAnsweringBaresipPort), "-m", "1", "-nostdin", "-timeout", "6s", "-trace_msg",
              "-message_file", dir_ + "/messages.log"},
             dir_ + "/sipp.log");
  EXPECT_EQ(sipp.Wait(8000), 0);
  baresip.Stop();
  std::ifstream in(dir_ + "/messages.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string answer = AnswerIn(log);
  ASSERT_FALSE(answer.empty()) << log;
  ASSERT_EQ(w.Negotiate(answer), e_Qor_Status_Success) << answer;
  T_Qor_UInt16 port = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, 0, &port);
  EXPECT_NE(port, 0) << w.Local();
  T_Qor_UInt8 pt = 0, type = 0;
  T_Qor_AvmCodecParams p{};
  ASSERT_EQ(Qor_SdpProvider_GetAudioFormat(w.hContext, 0, 0, &pt, &type, &p), e_Qor_Status_Success);
  EXPECT_TRUE(type == e_Qor_AudioCodec_Pcmu || type == e_Qor_AudioCodec_AmrOctetAligned) << w.Local();
}

}  // namespace
