// A sipp scenario of the far end of an echo call: it answers one INVITE
// with 200 and the media lines given, takes the ACK and answers the BYE;
// run with -rtp_echo, sipp meanwhile sends back every RTP packet it gets on
// its media port. Shared by the media call tests and the mouth-to-ear
// benchmark.
#ifndef SIPP_ECHO_ANSWER_H
#define SIPP_ECHO_ANSWER_H

#include <fstream>
#include <string>

// Writes the scenario to path; `media` holds the answer's m= and a= lines,
// each indented and ended by a line feed.
inline bool WriteEchoAnswerScenario(const std::string& path, const std::string& media) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"echo call\">\n"
         "  <recv request=\"INVITE\"/>\n  <send retrans=\"500\">\n    <![CDATA[\n\n"
         "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
         "      [last_To:];tag=[pid]SIPpTag01[call_number]\n      [last_Call-ID:]\n"
         "      [last_CSeq:]\n      Contact: <sip:bob@[local_ip]:[local_port]>\n"
         "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
         "      v=0\n      o=bob 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
         "      t=0 0\n"
      << media
      << "\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n"
         "  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n"
         "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n</scenario>\n";
  return static_cast<bool>(out);
}

#endif
