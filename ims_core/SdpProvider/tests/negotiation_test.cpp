// Offer in, answer out: what we answer to offers (RFC 3264 and RFC 4317
// shapes), and how our offer narrows to the answer a peer sends.
#include <gtest/gtest.h>

#include "sdp_provider_world.h"

namespace {

// Prefixes, not whole lines: "a=send" takes in both sendonly and sendrecv. An a=sendrecv line in
// an answer would therefore show up, and the plain two-way cases expect none.
const std::vector<std::string> kAnswerLines = {"m=",     "a=rtpmap",   "a=fmtp",  "a=send",
                                               "a=recv", "a=inactive", "a=ptime", "a=maxptime"};

struct AnswerCase {
  const char* what;
  // Our codec list, each name closed by a semicolon. It decides what is shared, while the offer
  // decides the order: "AMR;PCMU;" offered 101 0 96 under mode 3 keeps 101 0, not AMR.
  const char* codecs;
  // Mode 0 keeps every shared codec, such as 0 and 97 in the first case. Mode 3 keeps one voice
  // codec beside telephone-event, so 96 0 101 becomes 96 101.
  T_Qor_UInt32 mode;  // precondition mode: 0 plain IETF, 3 the 3GPP release 6 rules
  const char* offer;
  // A refused line still shows a format after its port 0. With nothing shared, that is the offer's
  // first one, without an rtpmap; where the codec is one we know, its rtpmap stays too. Refused
  // audio and video lines also carry a=inactive, while refused text and image lines show no
  // attribute.
  std::vector<std::string>
      answer;  // m= lines with their port as "P" unless 0, then the lines above
};

// Puts the m= lines first, with ports already masked by MediaLines, then the chosen attributes of
// the whole body in their own order. The result doesn't say which line an attribute belongs to;
// its position does. An a=inactive for a refused first line comes before the accepted line's
// rtpmap, and for a refused second line it comes last.
std::vector<std::string> AnswerShape(const std::string& body) {
  std::vector<std::string> out = MediaLines(body);
  // "m=" is among the prefixes, so these lines come back a second time here, with their real
  // ports. Without the skip, the comparison would depend on the port chosen in this run.
  for (const std::string& line : LinesOf(body, kAnswerLines))
    if (line.compare(0, 2, "m=") != 0) out.push_back(line);
  return out;
}

TEST(Answer, OffersAnsweredLineByLine) {
  // The first case, traced: we have PCMU and iLBC, the offer lists 0, 8 and 97. PCMA (8) drops
  // out, leaving 0 and 97 in the offer's order. No video codec is shared, so that line stays in
  // its place with port 0 and its first format, 31, because RFC 3264 pairs the lines of offer and
  // answer by position. The packet times and directions follow in body order.
  const AnswerCase cases[] = {
      {"audio and video, RFC 3264 10.1: the shared codecs in the offer's order, video refused",
       "PCMU;ILBC;",
       0,
       "m=audio 49170 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 "
       "PCMA/8000\r\na=rtpmap:97 iLBC/8000\r\n"
       "m=video 51372 RTP/AVP 31 32\r\na=rtpmap:31 H261/90000\r\na=rtpmap:32 MPV/90000\r\n",
       {"m=audio P RTP/AVP 0 97", "m=video 0 RTP/AVP 31", "a=rtpmap:0 PCMU/8000",
        "a=rtpmap:97 iLBC/8000/1", "a=fmtp:97 mode=20", "a=ptime:20", "a=maxptime:200",
        "a=inactive"}},
      {"RFC 4317 shape: audio with telephone-event on hold, video refused, numbers kept",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0 97 98\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:97 iLBC/8000\r\n"
       "a=rtpmap:98 telephone-event/8000\r\na=fmtp:98 0-15\r\na=sendonly\r\n"
       "m=video 51372 RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n",
       {"m=audio P RTP/AVP 0 98", "m=video 0 RTP/AVP 31", "a=rtpmap:0 PCMU/8000",
        "a=rtpmap:98 telephone-event/8000", "a=fmtp:98 0-15", "a=ptime:20", "a=maxptime:200",
        "a=recvonly", "a=inactive"}},
      {"PCMU without rtpmap",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200"}},
      {"hold: sendonly is answered recvonly",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\na=sendonly\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200",
        "a=recvonly"}},
      {"recvonly is answered sendonly",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\na=recvonly\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200",
        "a=sendonly"}},
      {"inactive stays inactive",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\na=inactive\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200",
        "a=inactive"}},
      {"a line refused in the offer is refused in the answer",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\nm=audio 0 RTP/AVP 0\r\n",
       {"m=audio P RTP/AVP 0", "m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20",
        "a=maxptime:200", "a=rtpmap:0 PCMU/8000", "a=inactive"}},
      {"a media type we have no name for is refused, not dropped",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\nm=text 11000 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n",
       {"m=audio P RTP/AVP 0", "m=text 0 RTP/AVP 98", "a=rtpmap:0 PCMU/8000", "a=ptime:20",
        "a=maxptime:200"}},
      {"nothing shared: refused, keeping the offer's first format",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 8 96\r\na=rtpmap:96 X-UNKNOWN/8000\r\n",
       {"m=audio 0 RTP/AVP 8", "a=inactive"}},
      {"a standard G722 never meets our private G.722",
       "G722;PCMU;",
       0,
       "m=audio 49170 RTP/AVP 9 96 0\r\na=rtpmap:9 G722/8000\r\na=rtpmap:96 G722/16000\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200"}},
      {"our private G.722 name meets itself",
       "G722;",
       0,
       "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 X-OSTREL-G722-48/16000\r\n",
       {"m=audio P RTP/AVP 96", "a=rtpmap:96 X-OSTREL-G722-48/16000/1", "a=ptime:20",
        "a=maxptime:240"}},
      {"AMR and telephone-event keep the offer's numbers",
       "AMR;",
       0,
       "m=audio 49170 RTP/AVP 97 101\r\na=rtpmap:97 AMR/8000\r\na=rtpmap:101 "
       "telephone-event/8000\r\n"
       "a=fmtp:101 0-15\r\n",
       {"m=audio P RTP/AVP 97 101", "a=rtpmap:97 AMR/8000/1",
        "a=fmtp:97 mode-set=0,1,2,3,4,5,6,7; mode-change-period=2; mode-change-neighbor=1",
        "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15", "a=ptime:20", "a=maxptime:240"}},
      {"octet-aligned AMR alone is answered octet-aligned",
       "AMR;",
       0,
       "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 octet-align=1; "
       "mode-set=0,2,7\r\n",
       {"m=audio P RTP/AVP 96", "a=rtpmap:96 AMR/8000/1",
        "a=fmtp:96 mode-set=0,2,7; mode-change-period=2; mode-change-neighbor=1; octet-align=1",
        "a=ptime:20", "a=maxptime:240"}},
      {"a mode-set naming no AMR mode refuses that format only",
       "AMR;PCMU;",
       0,
       "m=audio 49170 RTP/AVP 96 0\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 mode-set=8\r\n",
       {"m=audio P RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200"}},
      {"3GPP: one voice codec with telephone-event, the voice codec's packet times",
       "AMR;PCMU;",
       3,
       "m=audio 49170 RTP/AVP 96 0 101\r\na=rtpmap:96 AMR/8000\r\na=rtpmap:101 "
       "telephone-event/8000\r\n",
       {"m=audio P RTP/AVP 96 101", "a=rtpmap:96 AMR/8000/1",
        "a=fmtp:96 mode-set=0,1,2,3,4,5,6,7; mode-change-period=2; mode-change-neighbor=1",
        "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15", "a=ptime:20", "a=maxptime:240"}},
      {"3GPP with telephone-event first: the first voice codec stays beside it",
       "AMR;PCMU;",
       3,
       "m=audio 49170 RTP/AVP 101 0 96\r\na=rtpmap:96 AMR/8000\r\na=rtpmap:101 "
       "telephone-event/8000\r\n",
       {"m=audio P RTP/AVP 101 0", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15",
        "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200"}},
      {"telephone-event alone is refused",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       {"m=audio 0 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15",
        "a=inactive"}},
      {"a media kind we do not run is refused",
       "PCMU;",
       0,
       "m=image 49170 udptl t38\r\n",
       {"m=image 0 udptl t38"}},
      {"SRTP audio alone is refused with its own transport, never answered RTP/AVP",
       "PCMU;",
       0,
       "m=audio 49170 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n",
       {"m=audio 0 RTP/SAVP 0", "a=inactive"}},
      {"SRTP beside plain audio: the SRTP line refused, the plain one answered",
       "PCMU;",
       0,
       "m=audio 49170 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
       "m=audio 49172 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
       {"m=audio 0 RTP/SAVP 0", "m=audio P RTP/AVP 0", "a=inactive", "a=rtpmap:0 PCMU/8000",
        "a=ptime:20", "a=maxptime:200"}},
      {"video with feedback we do not give is refused likewise",
       "PCMU;",
       0,
       "m=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVPF 96\r\na=rtpmap:96 H264/90000\r\n",
       {"m=audio P RTP/AVP 0", "m=video 0 RTP/AVPF 96", "a=rtpmap:0 PCMU/8000", "a=ptime:20",
        "a=maxptime:200", "a=inactive"}},
      {"MSRP accepts the shared types",
       "PCMU;",
       0,
       "m=message 7394 TCP/MSRP *\r\na=accept-types:message/cpim "
       "text/plain\r\na=path:msrp://192.0.2.1:7394/a;tcp\r\n",
       {"m=message P TCP/MSRP *"}},
  };
  for (const AnswerCase& c : cases) {
    // A new world for each case, so no line, port or saved state carries over from the case
    // before.
    SdpWorld w(c.codecs, 1);
    SCOPED_TRACE(c.what);
    // Set before negotiating, because the mode shapes the answer that Negotiate builds.
    Qor_SdpProvider_SetPreconditionMode(w.hContext, c.mode);
    // Refusing lines isn't a failure: an offer whose every line is refused still gives Success and
    // an answer with port 0 throughout.
    ASSERT_EQ(w.Negotiate(Offer(c.offer)), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(AnswerShape(w.Local()), c.answer) << c.what;
  }
}

TEST(Answer, BandwidthFollowsTheOffer) {
  SdpWorld w("AMR;", 1);
  ASSERT_EQ(w.Negotiate(Offer("m=audio 49170 RTP/AVP 96\r\nb=AS:30\r\na=rtpmap:96 AMR/8000\r\n")),
            e_Qor_Status_Success);
  // The answer doesn't echo the offered 30. It states 29, and adds the RR and RS lines for RTCP
  // although the offer had neither.
  EXPECT_EQ(LinesOf(w.Local(), {"b="}),
            (std::vector<std::string>{"b=AS:29", "b=RR:1102", "b=RS:377"}));
  // The same codec and line without b= in the offer: the answer then has no bandwidth line at all,
  // not even for RTCP. A second world keeps the first offer's bandwidth out of it.
  SdpWorld plain("AMR;", 1);
  ASSERT_EQ(plain.Negotiate(Offer("m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\n")),
            e_Qor_Status_Success);
  EXPECT_EQ(LinesOf(plain.Local(), {"b="}), std::vector<std::string>{});
}

TEST(Answer, ReofferAddsOnlyTheNewLine) {
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Negotiate(Offer("m=audio 49170 RTP/AVP 0\r\n")), e_Qor_Status_Success);
  T_Qor_UInt16 first = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, 0, &first);
  ASSERT_EQ(w.Negotiate(Offer("m=audio 49170 RTP/AVP 0\r\nm=message 7394 TCP/MSRP *\r\n"
                              "a=accept-types:message/cpim\r\n")),
            e_Qor_Status_Success);
  T_Qor_UInt8 count = 0;
  T_Qor_UInt16 again = 0;
  Qor_SdpProvider_GetMediaCount(w.hContext, &count);
  Qor_SdpProvider_GetMediaPort(w.hContext, 0, &again);
  EXPECT_EQ(count, 2);
  // The comparison of m= lines below can't see a changed port, because any port but 0 reads as P
  // there. A new port here would move a stream that is already set up.
  EXPECT_EQ(again, first);
  EXPECT_EQ(MediaLines(w.Local()),
            (std::vector<std::string>{"m=audio P RTP/AVP 0", "m=message P TCP/MSRP *"}));
}

// A call offered with SRTP beside its plain audio is answered again in
// place: when the 3GPP modes renew the answer, and at the peer's hold.
// The SRTP line stays refused with its own transport, the plain one keeps
// its port.
TEST(Answer, SrtpBesidePlainStaysRefusedWhenAnsweredAgain) {
  // Placed before the plain audio in both offers, so the refused line holds index 0 and the plain
  // one is index 1. The port checks rely on a refused line keeping its place.
  const std::string srtp =
      "m=audio 49170 RTP/SAVP 0\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n";
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Negotiate(Offer(srtp + "m=audio 49172 RTP/AVP 0\r\n")), e_Qor_Status_Success);
  T_Qor_UInt16 first = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, 1, &first);
  // A refused line has port 0. Without this check, two refusals would compare equal at the end and
  // the test would pass with no audio.
  ASSERT_NE(first, 0);
  Qor_SdpProvider_SetPreconditionMode(w.hContext, 3);
  // Called directly, with no new offer: it answers again from the offer the context already holds,
  // now under mode 3.
  ASSERT_EQ(Qor_SdpProvider_Negotiate(w.hContext), e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()),
            (std::vector<std::string>{"m=audio 0 RTP/SAVP 0", "m=audio P RTP/AVP 0"}));
  // Back to plain mode, so the hold below is answered by the same rules as the first offer.
  Qor_SdpProvider_SetPreconditionMode(w.hContext, 0);
  ASSERT_EQ(w.Negotiate(Offer(srtp + "m=audio 49172 RTP/AVP 0\r\na=sendonly\r\n")),
            e_Qor_Status_Success);
  // The a=inactive before the rtpmap belongs to the refused SRTP line. The a=recvonly at the end
  // is the plain line's answer to the peer's sendonly.
  EXPECT_EQ(AnswerShape(w.Local()),
            (std::vector<std::string>{"m=audio 0 RTP/SAVP 0", "m=audio P RTP/AVP 0", "a=inactive",
                                      "a=rtpmap:0 PCMU/8000", "a=ptime:20", "a=maxptime:200",
                                      "a=recvonly"}));
  T_Qor_UInt16 again = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, 1, &again);
  // The port has to survive both the renewal under mode 3 and the hold, as the masked m= lines
  // can't show.
  EXPECT_EQ(again, first);
}

// Our offer of AMR (97, 98) with telephone-event (99) and an MSRP line,
// then the peer's answer.
struct TakeCase {
  const char* what;
  const char* answer;
  // On a status other than Success our offer has to stay whole, so the expected lines of those
  // cases still list 97 98 99 and both ports.
  T_Qor_Status status;
  // The m= lines of our own SDP after the answer was taken in, not those of the peer.
  std::vector<std::string> local;
};

TEST(TakeAnswer, OurOfferNarrowsToTheAnswer) {
  // The answer picks from our formats by number: 98 alone drops 97 and 99. Kinds and line count
  // are checked before anything narrows: in the case of another kind, the audio answer would fit
  // by itself, yet all three formats stay. Refused lines differ in what they keep. A wrong
  // transport leaves our transport and all formats in place behind port 0, while telephone-event
  // alone first narrows the line to 99 and then refuses it.
  const TakeCase cases[] = {
      {"the answer's codecs and numbers",
       "m=audio 5000 RTP/AVP 97 99\r\na=rtpmap:97 AMR/8000\r\n"
       "a=rtpmap:99 telephone-event/8000\r\n"
       "m=message 6000 TCP/MSRP *\r\na=accept-types:*\r\n",
       e_Qor_Status_Success,
       {"m=audio P RTP/AVP 97 99", "m=message P TCP/MSRP *"}},
      {"octet-aligned only",
       "m=audio 5000 RTP/AVP 98\r\na=rtpmap:98 AMR/8000\r\na=fmtp:98 octet-align=1\r\n"
       "m=message 6000 TCP/MSRP *\r\na=accept-types:*\r\n",
       e_Qor_Status_Success,
       {"m=audio P RTP/AVP 98", "m=message P TCP/MSRP *"}},
      {"port 0 on the second line refuses it alone",
       "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\nm=message 0 TCP/MSRP *\r\n",
       e_Qor_Status_Success,
       {"m=audio P RTP/AVP 97", "m=message 0 TCP/MSRP *"}},
      {"fewer lines: 32, nothing refused",
       "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n",
       e_Qor_Status_NotSupported,
       {"m=audio P RTP/AVP 97 98 99", "m=message P TCP/MSRP *"}},
      {"another kind: 11, nothing refused",
       "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n"
       "m=video 5002 RTP/AVP 31\r\n",
       e_Qor_Status_UnknownFailure,
       {"m=audio P RTP/AVP 97 98 99", "m=message P TCP/MSRP *"}},
      {"an answer on another transport than our offer's refuses that line",
       "m=audio 5000 RTP/SAVP 97\r\na=rtpmap:97 AMR/8000\r\nm=message 6000 TCP/MSRP *\r\n"
       "a=accept-types:*\r\n",
       e_Qor_Status_Success,
       {"m=audio 0 RTP/AVP 97 98 99", "m=message P TCP/MSRP *"}},
      {"only telephone-event back: the audio line is refused",
       "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 telephone-event/8000\r\nm=message 6000 TCP/MSRP "
       "*\r\n"
       "a=accept-types:*\r\n",
       e_Qor_Status_Success,
       {"m=audio 0 RTP/AVP 99", "m=message P TCP/MSRP *"}},
  };
  for (const TakeCase& c : cases) {
    SdpWorld w("AMR;");
    T_Qor_UInt8 index = 255;
    // Audio goes in first and the message line second, because the answers are matched to our
    // lines by position. Swapped, each answer would meet a line of another kind.
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Message, &index),
              e_Qor_Status_Success);
    // EXPECT rather than ASSERT, so the local lines are compared even when the status is wrong.
    // For the two failing answers, that comparison is what shows that nothing was refused.
    EXPECT_EQ(w.Negotiate(Offer(c.answer)), c.status) << c.what;
    EXPECT_EQ(MediaLines(w.Local()), c.local) << c.what;
  }
}

}  // namespace
