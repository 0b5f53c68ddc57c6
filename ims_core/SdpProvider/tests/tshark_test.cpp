// Every kind of SDP we write, carried in a SIP INVITE over UDP, dissects in
// tshark without malformed or expert-warning marks: offers with
// preconditions, answers, refused lines and MSRP lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sdp_provider_world.h"

namespace {

// Runs the SDP bodies the provider writes through tshark as an independent reader. BodiesWeWrite
// collects them, Invite wraps each in a SIP request whose number n keeps branch, tag, Call-ID and
// CSeq distinct, and HexDump turns the request into text. The test writes the dumps to one file,
// closes it so that text2pcap sees all of it, converts it to a capture and reads tshark's verdict
// through Output.
std::string Invite(const std::string& body, int n) {
  const std::string cseq = std::to_string(n);
  return "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" +
         cseq +
         "abc\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@127.0.0.1>;tag=" +
         cseq +
         "1\r\n"
         "To: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: " +
         cseq +
         "@127.0.0.1\r\n"
         "CSeq: " +
         cseq +
         " INVITE\r\n"
         "Contact: <sip:alice@127.0.0.1:5060>\r\n"
         "Content-Type: application/sdp\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One hex dump block per message, in the form text2pcap reads.
std::string HexDump(const std::string& message) {
  std::string out;
  char line[24];
  for (size_t i = 0; i < message.size(); ++i) {
    // text2pcap starts a new packet at an offset of 0, so the count restarts with each message. A
    // message of 20 bytes gives a row at 000000 with 16 bytes and one at 000010 with 4.
    if (i % 16 == 0) {
      std::snprintf(line, sizeof line, "%06zx", i);
      out += (i == 0 ? "" : "\n") + std::string(line);
    }
    // The cast keeps bytes from 0x80 up at two digits; a signed char would be widened and print as
    // ffffff80.
    std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(message[i]));
    out += line;
  }
  return out + "\n";
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pPipe = popen(command.c_str(), "r");
  if (pPipe == nullptr) return "<popen failed>";
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pPipe) != nullptr) out += buffer;
  pclose(pPipe);
  return out;
}

std::vector<std::string> BodiesWeWrite() {
  std::vector<std::string> bodies;
  {
    SdpWorld w("AMR;PCMU;G722;ILBC;");
    T_Qor_UInt8 index = 0;
    Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index);
    Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Message, &index);
    Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Application, &index);
    CoreText path("msrp://127.0.0.1:7000/s1;tcp");
    // Index 1 is the message line, the second one added.
    Qor_SdpProvider_SetMediaPathAndPort(w.hContext, 1, path, 7000);
    bodies.push_back(w.Local(1));
    bodies.push_back(w.Local(0));
  }
  {
    SdpWorld w("AMR;PCMU;", 1);
    // This world has neither a video codec nor G722, so the offer brings refused lines into the
    // answer beside the accepted audio line.
    w.Negotiate(Offer(
        "m=audio 49170 RTP/AVP 96 0 101\r\nb=AS:30\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 "
        "mode-set=0,2\r\n"
        "a=rtpmap:101 telephone-event/8000\r\na=curr:qos local none\r\na=curr:qos remote none\r\n"
        "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n"
        "m=video 51372 RTP/AVP 31\r\nm=audio 49172 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n"));
    bodies.push_back(w.Local(1));
    char* pText = nullptr;
    T_Qor_UInt16 length = 0;
    Qor_SdpProvider_CapabilityBody(w.hProvider, nullptr, &pText, &length);
    bodies.emplace_back(pText, length);
    Qor_Free(&pText);
  }
  return bodies;
}

TEST(Tshark, OurBodiesDissectWithoutWarnings) {
  if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tshark or text2pcap not installed";
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/ostrel-sdp-tshark-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dump = std::string(folder) + "/messages.txt",
                    pcap = std::string(folder) + "/messages.pcap";
  std::ofstream out(dump);
  int n = 1;
  for (const std::string& body : BodiesWeWrite()) out << HexDump(Invite(body, n++));
  out.close();
  // The port pair makes text2pcap add UDP headers, and 5060 leads tshark to its SIP dissector.
  ASSERT_EQ(std::system(("text2pcap -q -u 5060,5060 " + dump + " " + pcap).c_str()), 0);
  // One SDP packet is expected per message, and n has ended one above their count. This also shows
  // that tshark read the capture, which the empty output expected next could not.
  EXPECT_EQ(Output("tshark -r " + pcap + " -Y sdp 2>/dev/null | wc -l"),
            std::to_string(n - 1) + "\n");
  EXPECT_EQ(Output("tshark -r " + pcap +
                   " -Y '_ws.malformed || _ws.expert.severity >= \"Warning\"' 2>/dev/null"),
            "");
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
