// The SIP side of the strict MSRP peer (msrp_strict_peer.h): sipp scenarios
// through kamailio whose SDP names the peer's path, either answering our
// INVITE (bob) or offering alice a session. An offer asks us to listen
// (setup "active": the peer connects once our answer names our path,
// read from sipp's message log) or to connect (setup "passive": the peer
// listens). `media` adds lines to the peer's media description
// (a=sendonly, a file-selector, accept-wrapped-types ...), `accept` is its
// accept-types.
#ifndef STRICT_PEER_SIPP_H
#define STRICT_PEER_SIPP_H

#include <string>

#include "sipp_messages.h"
#include "wait_until.h"

namespace strict_peer_sipp {

// The port of an MSRP URL ("msrp://host:port/session;tcp").
inline std::string PortOf(const std::string& url) {
  const size_t slash = url.find('/', url.find("://") + 3);
  const size_t colon = url.rfind(':', slash);
  return url.substr(colon + 1, slash - colon - 1);
}

inline constexpr const char* kAcceptTypes = "text/plain message/cpim application/octet-stream *";

inline std::string Sdp(const std::string& peerUrl, const std::string& setup, const std::string& media,
                       const std::string& accept) {
  return "v=0\no=peer 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
         "m=message " + PortOf(peerUrl) + " TCP/MSRP *\na=accept-types:" + accept + "\n"
         "a=path:" + peerUrl + "\na=setup:" + setup + "\n" + media;
}

// Bob answering our INVITE: 200 with the peer's path and setup "passive"
// (we connect), a file's selector named again (bFile); then our BYE.
inline std::string Answer(const std::string& peerUrl, bool bFile = false,
                          const std::string& accept = kAcceptTypes) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"a=setup:active\" search_in=\"body\" check_it=\"true\" assign_to=\"s\"/>" +
         std::string(bFile ? "<ereg regexp=\"a=file-selector:[^\r\n]*\" search_in=\"body\" "
                             "check_it=\"true\" assign_to=\"f\"/>"
                           : "") +
         "</action></recv>\n"
         "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\n" +
         Sdp(peerUrl, "passive", bFile ? "a=recvonly\n[$f]\n" : "", accept) + "]]></send>\n"
         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<Reference variables=\"s" + std::string(bFile ? ",f" : "") + "\"/>\n</scenario>\n";
}

// Bob's INVITE to alice through kamailio, offering the peer's path; our
// answer must name a path; ACK (to alice's address of record, which
// kamailio finds, as sipp sends everything to it), then our BYE.
inline std::string Offer(const std::string& peerUrl, const std::string& setup, const std::string& media,
                         const std::string& header = "", const std::string& accept = kAcceptTypes) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"offer\">\n"
         "<send retrans=\"500\"><![CDATA[\n\nINVITE sip:alice@ostrel.test SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:bob@ostrel.test>;tag=[pid]Offer\nTo: <sip:alice@ostrel.test>\n"
         "Call-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\n" + header +
         "Content-Type: application/sdp\nContent-Length: [len]\n\n" + Sdp(peerUrl, setup, media, accept) +
         "]]></send>\n"
         "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
         "<recv response=\"183\" optional=\"true\"/>\n"
         "<recv response=\"200\" rrs=\"true\"><action>"
         "<ereg regexp=\"a=path:msrp://\" search_in=\"body\" check_it=\"true\" assign_to=\"all\"/>"
         "</action></recv>\n"
         "<send><![CDATA[\n\nACK sip:alice@ostrel.test SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:bob@ostrel.test>;tag=[pid]Offer\nTo: <sip:alice@ostrel.test>[peer_tag_param]\n"
         "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
         "<recv request=\"BYE\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
         "<Reference variables=\"all\"/>\n</scenario>\n";
}

// Our path as our answer to the offer named it, from sipp's message log
// (written as sipp goes); empty when it never came.
inline std::string OurPath(const std::string& sippLog) {
  std::string path;
  WaitUntil([&] {
    for (const SippLoggedMessage& m : ReadSippMessages(sippLog)) {
      const size_t at = m.body.find("a=path:");
      if (!m.bReceived || m.startLine.rfind("SIP/2.0 200", 0) != 0 || at == std::string::npos) continue;
      path = m.body.substr(at + 7, m.body.find_first_of(" \r\n", at) - at - 7);
    }
    return !path.empty();
  }, std::chrono::seconds(20));
  return path;
}

}  // namespace strict_peer_sipp

#endif
