// A party's Accept header, as its answer to our OPTIONS or its 415 carries
// it, read for whether it takes our CPIM envelope. There is no writer, so
// the reader is checked against itself: letter case changes nothing; a list
// joined from two takes CPIM when either half does; naming message/cpim
// after any list makes it take CPIM; and what is kept for a party is read
// the same way.
#include <cctype>
#include <cstdint>
#include <string>

#include "ims_service_api_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = data[0] % (rest.size() + 1);
  const std::string a = rest.substr(0, cut), b = rest.substr(cut);
  const bool takes = ims_api::AcceptTakesCpim(a);
  Require(ims_api::AcceptTakesCpim(Upper(a)) == takes);
  Require(ims_api::AcceptTakesCpim(a + "," + b) == (takes || ims_api::AcceptTakesCpim(b)));
  Require(ims_api::AcceptTakesCpim(a + ", message/cpim"));
  ims_api::KeepPeerAccept("sip:peer@example.net", a);
  Require(ims_api::PeerTakesCpim("sip:peer@example.net") == takes);
  ims_api::ForgetPeerAccepts();
  return 0;
}
