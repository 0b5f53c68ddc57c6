/*
 * Takes SIP addresses apart by plain text search and rebuilds them for display. BareSipUri and
 * SipDisplayName both rely on AfterQuotedName, so they agree on where a quoted name ends.
 * SipUserPart and SipAddressShown start from the bare URI and pass only its user part through
 * Readable. SipPartyNamed then sets that address beside a name, provided SipPartyName finds that
 * the name adds something to it.
 */
#include "bare_sip_uri.h"

#include "sip_user_name.h"

namespace {

// Where the address begins after a quoted display name, whose quoted pairs
// and angle brackets belong to the name: a name such as "<b>x</b>" must
// not be read as the address.
size_t AfterQuotedName(std::string_view address) {
  const size_t first = address.find_first_not_of(" \t");
  // 0 can mean "no quoted name" because a real one ends at 2 or later.
  if (first == std::string_view::npos || address[first] != '"') return 0;
  for (size_t i = first + 1; i < address.size(); ++i) {
    if (address[i] == '\\') {
      // The character after a backslash is skipped, so an escaped quote does not end the name.
      ++i;
    } else if (address[i] == '"') {
      return i + 1;
    }
  }
  return 0;  // an unterminated quote: the text is taken as it is
}

}  // namespace

std::string BareSipUri(std::string_view address) {
  address.remove_prefix(AfterQuotedName(address));
  const size_t open = address.find('<');
  if (open != std::string_view::npos) address.remove_prefix(open + 1);
  // Searched only after the text up to "<" is gone, so an earlier ">" cuts nothing; without any
  // ">" the rest is kept.
  address = address.substr(0, address.find('>'));
  // The URI's parameters and headers are not the address; a header's value
  // may itself look like one ("?Subject=sip:x@y").
  address = address.substr(0, address.find_first_of(";?"));
  const size_t scheme = address.rfind("sip:");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme);
  return std::string(address);
}

namespace {

std::string Readable(const std::string& escaped) {
  std::string text;
  if (!SipUserNameUnescape(escaped, &text)) return escaped;
  for (const unsigned char c : text) {
    // The unsigned type lets UTF-8 bytes from 0x80 up pass instead of comparing as negative.
    if (c < 0x20 || c == 0x7f) return escaped;
  }
  return text;
}

}  // namespace

std::string SipUserPart(std::string_view address) {
  std::string uri = BareSipUri(address);
  // BareSipUri leaves at most one "sip:", at the front, so this runs once at most.
  for (size_t at = uri.find("sip:"); at != std::string::npos; at = uri.find("sip:")) {
    uri.erase(at, 4);
  }
  return Readable(uri.substr(0, uri.find('@')));
}

std::string SipAddressShown(std::string_view address) {
  const std::string uri = BareSipUri(address);
  const size_t scheme = uri.rfind("sip:");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 4;
  // The "@" is found before escapes are undone, so one that comes out of "%40" cannot move the end
  // of the user part.
  const size_t at = uri.find('@', start);
  if (at == std::string::npos) return uri;
  return uri.substr(0, start) + Readable(uri.substr(start, at - start)) + uri.substr(at);
}

std::string SipDisplayName(std::string_view address) {
  const size_t end = AfterQuotedName(address);
  std::string name;
  if (end > 0) {
    const size_t first = address.find('"');
    // The end lies one past the closing quote, hence the + 1 that leaves the quote out.
    for (size_t i = first + 1; i + 1 < end; ++i) {
      if (address[i] == '\\' && i + 2 < end) ++i;
      name += address[i];
    }
  } else {
    const size_t open = address.find('<');
    // Without "<" the whole text is the address and there is no name.
    if (open == std::string_view::npos) return "";
    name = std::string(address.substr(0, open));
  }
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "";
  }
  return name;
}

std::string SipPartyShown(std::string_view address) {
  return SipPartyNamed(SipDisplayName(address), address);
}

std::string SipPartyName(std::string_view name, std::string_view address) {
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  // The name is held against the address both as given and as shown, since either form would only
  // repeat it.
  if (!address.empty() && (name == address || name == SipAddressShown(address))) return "";
  return std::string(name);
}

std::string SipPartyNamed(std::string_view name, std::string_view address) {
  const std::string uri = SipAddressShown(address);
  const std::string own = SipPartyName(name, address);
  if (own.empty()) return uri;
  if (uri.empty()) return own;
  return own + " (" + uri + ")";
}
