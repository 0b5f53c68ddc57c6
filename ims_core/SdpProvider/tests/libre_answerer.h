// libre's answer to an offer, from a session holding PCMU, PCMA, AMR in
// both alignments and telephone-event: the oracle of the tests and the
// benchmark. libre_init() must have run.
#ifndef LIBRE_ANSWERER_H
#define LIBRE_ANSWERER_H

#include <re.h>

#include <cstring>
#include <string>

namespace libre_answerer {

inline bool IsOctetAligned(const char* pParams) {
  return pParams != nullptr && std::strstr(pParams, "octet-align=1") != nullptr;
}

// AMR formats match only in the same alignment.
inline bool SameAmrAlignment(const char* pLocal, const char* pRemote, void*) {
  return IsOctetAligned(pLocal) == IsOctetAligned(pRemote);
}

// The answer's text; empty when libre refuses the offer.
inline std::string Answer(const std::string& offer) {
  sa laddr;
  sa_set_str(&laddr, "127.0.0.1", 0);
  sdp_session* pSession = nullptr;
  sdp_media* pAudio = nullptr;
  std::string answer;
  if (sdp_session_alloc(&pSession, &laddr) != 0) return answer;
  sdp_media_add(&pAudio, pSession, "audio", 7000, "RTP/AVP");
  sdp_format_add(nullptr, pAudio, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false,
                 nullptr);
  sdp_format_add(nullptr, pAudio, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false,
                 nullptr);
  sdp_format_add(nullptr, pAudio, false, "97", "AMR", 8000, 1, nullptr, SameAmrAlignment, nullptr,
                 false, "mode-change-period=2; mode-change-neighbor=1");
  sdp_format_add(nullptr, pAudio, false, "98", "AMR", 8000, 1, nullptr, SameAmrAlignment, nullptr,
                 false, "mode-change-period=2; mode-change-neighbor=1; octet-align=1");
  sdp_format_add(nullptr, pAudio, false, "101", "telephone-event", 8000, 1, nullptr, nullptr,
                 nullptr, false, "0-15");
  mbuf* pIn = mbuf_alloc(offer.size());
  mbuf_write_str(pIn, offer.c_str());
  pIn->pos = 0;
  mbuf* pOut = nullptr;
  if (sdp_decode(pSession, pIn, true) == 0 && sdp_encode(&pOut, pSession, false) == 0)
    answer.assign(reinterpret_cast<const char*>(pOut->buf), pOut->end);
  mem_deref(pOut);
  mem_deref(pIn);
  mem_deref(pSession);
  return answer;
}

}  // namespace libre_answerer

#endif
