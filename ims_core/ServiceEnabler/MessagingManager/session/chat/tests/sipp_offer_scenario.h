// The end of a sipp scenario that offered the core a session: after a
// refusal the ACK of the final response; after a 200 the ACK, a pause for
// the session to do its work, BYE and its 200, then `closing` (say a
// <Reference> of the variables the checks assigned).
#ifndef SIPP_OFFER_SCENARIO_H
#define SIPP_OFFER_SCENARIO_H

#include <string>

inline std::string OfferScenarioEnd(const std::string& code, int pauseMs,
                                    const std::string& closing = "") {
  const std::string dialog =
      "From: <sip:carol@ostrel.test>;tag=[pid]Tag\nTo: <sip:alice@ostrel.test>[peer_tag_param]\n"
      "Call-ID: [call_id]\nMax-Forwards: 70\n";
  if (code != "200") {
    return "<send><![CDATA[\n\nACK sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-inv\n" + dialog +
           "CSeq: 1 ACK\nContent-Length: 0\n\n]]></send>\n</scenario>\n";
  }
  return "<send><![CDATA[\n\nACK [next_url] SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-ack\n" + dialog +
         "CSeq: 1 ACK\nContent-Length: 0\n\n]]></send>\n<pause milliseconds=\"" +
         std::to_string(pauseMs) + "\"/>\n"
         "<send retrans=\"500\"><![CDATA[\n\nBYE [next_url] SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-bye\n" + dialog +
         "CSeq: 2 BYE\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n" + closing +
         "</scenario>\n";
}

#endif
