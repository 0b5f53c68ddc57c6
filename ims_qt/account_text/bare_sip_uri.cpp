#include "bare_sip_uri.h"

std::string BareSipUri(std::string_view address) {
  const size_t open = address.find('<');
  if (open != std::string_view::npos) {
    const size_t close = address.find('>', open + 1);
    address = address.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
  }
  const size_t scheme = address.rfind("sip:");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme);
  return std::string(address.substr(0, address.find(';')));
}

std::string SipUserPart(std::string_view address) {
  std::string uri = BareSipUri(address);
  for (size_t at = uri.find("sip:"); at != std::string::npos; at = uri.find("sip:")) {
    uri.erase(at, 4);
  }
  return uri.substr(0, uri.find('@'));
}
