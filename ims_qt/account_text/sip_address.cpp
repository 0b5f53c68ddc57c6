/*
 * Checks typed SIP and telephone addresses and builds the account parts or the URI to call from
 * them. Text is trimmed and bounded first, then split into user and host; the host goes through
 * IsSipHost and a user part without a scheme through SipUserNameEscape. The checks return the
 * problem as a sentence, with an empty string for success, and the output is written only on
 * success. SipUriDomain goes the other way and cuts the host out of a finished URI without judging
 * it.
 */
#include "sip_address.h"

#include <algorithm>
#include <cctype>

#include "sip_user_name.h"

namespace {

constexpr std::string_view kAddressBlanks = " \t";

std::string_view TrimmedAddress(std::string_view text) {
  const size_t first = text.find_first_not_of(kAddressBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAddressBlanks) - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// UTF-8 bytes have where char is signed.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsPort(std::string_view text) {
  // Bounding the text to five digits before the conversion means std::stol sees at most 99999 and
  // cannot throw.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
  const long port = std::stol(std::string(text));
  return port >= 1 && port <= 65535;
}

// Bytes outside ASCII fail here, so an international domain passes only in its "xn--" form.
bool IsLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; });
}

// Labels of letters, digits and "-"; four numeric labels of at most 255
// make an IPv4 address, otherwise the last label starts with a letter.
bool IsNameOrIpv4(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t labels = 0, numeric = 0;
  std::string_view last;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    // For the last label dot is npos, and the oversized count is clipped to the end of host. A
    // trailing dot leaves an empty label, which IsLabel refuses.
    const std::string_view label = host.substr(start, dot - start);
    if (!IsLabel(label)) return false;
    ++labels;
    // At most three digits reach std::stoi, so it cannot throw. A label like "256" is still a
    // valid label but does not count as numeric.
    if (label.size() <= 3 && std::all_of(label.begin(), label.end(), IsDigit) &&
        std::stoi(std::string(label)) <= 255)
      ++numeric;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return (labels == 4 && numeric == 4) || IsLetter(last.front());
}

bool IsIpv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos || text.size() > 45) return false;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; }))
    return false;
  const size_t gap = text.find("::");
  // The second search starts one character on, not two, so that ":::" counts as two overlapping
  // gaps and is refused.
  return gap == std::string_view::npos || text.find("::", gap + 1) == std::string_view::npos;
}

bool HasBadCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes of UTF-8 text could be negative and fall below 0x20, and every
    // non-ASCII name would be refused.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '<' || c == '>' || c == '"';
  });
}

bool HasBlank(std::string_view text) { return text.find_first_of(kAddressBlanks) != std::string_view::npos; }

// "+49 (30) 123-45", "*100#": digits with a leading "+" and the
// separators people write, which the user part leaves out.
bool IsNumber(std::string_view text) {
  // One digit is required, so that text made only of separators or "*" is treated as a name.
  if (text.empty() || std::none_of(text.begin(), text.end(), IsDigit)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "+" counts only as the very first character: "+49" is a number, "49+1" is not.
    const bool ok = IsDigit(c) || c == '*' || c == '#' || (c == '+' && i == 0) ||
                    std::string_view(" -.()").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string NumberWithoutSeparators(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (std::string_view(" \t-.()").find(c) == std::string_view::npos) digits += c;
  return digits;
}

std::string NotAHost(std::string_view host) {
  // The quoted text is cut to 64 bytes to keep the message short.
  return "\"" + std::string(host.substr(0, 64)) + "\" is not a domain name or an IP address.";
}

// The user part of an address to call: a number without its separators,
// a name without blanks; escaped for the URI either way.
std::string UserPartToCall(std::string_view user, std::string* pEscaped) {
  // "+49 (30) 123-45" becomes "+493012345", while "j.doe" is no number and keeps its dot. The
  // blank test below must follow this step, or numbers typed with spaces would be refused.
  const std::string plain = IsNumber(user) ? NumberWithoutSeparators(user) : std::string(user);
  if (HasBlank(plain)) return "Spaces cannot be part of a name to call.";
  switch (SipUserNameEscape(plain, pEscaped)) {
    case SipUserNameCheck::Ok: return "";
    case SipUserNameCheck::Empty: return "There is nothing before the @.";
    case SipUserNameCheck::TooLong: return "The name before the @ is too long.";
    case SipUserNameCheck::ControlCharacter: break;
  }
  return "An address cannot hold control characters.";
}

// "name@domain" without a scheme: the problem, or "" with its parts.
std::string SplitAtSign(std::string_view text, std::string_view* pUser, std::string_view* pHost) {
  // Callers make sure there is an "@". Without one both searches give npos, at + 1 wraps to 0, and
  // the whole text would become user and host alike.
  const size_t at = text.find('@');
  if (at != text.rfind('@')) return "An address has only one @.";
  *pUser = TrimmedAddress(text.substr(0, at));
  *pHost = TrimmedAddress(text.substr(at + 1));
  if (pUser->empty()) return "There is nothing before the @.";
  if (pHost->empty()) return "There is nothing after the @.";
  return IsSipHost(*pHost) ? "" : NotAHost(*pHost);
}

// "sip:" and what follows: [user@]host[:port][;parameters][?headers].
std::string CheckSipUri(std::string_view rest) {
  if (rest.empty()) return "There is nothing after sip:.";
  if (HasBlank(rest)) return "Spaces cannot be part of an address.";
  // Parameters and headers are cut off before the "@" is looked for, since they may hold one too:
  // "bob@h;x=a@b" is checked as "bob@h".
  const std::string_view address = rest.substr(0, rest.find_first_of(";?"));
  const size_t at = address.rfind('@');
  if (at == 0) return "There is nothing before the @.";
  const std::string_view host = at == std::string_view::npos ? address : address.substr(at + 1);
  if (host.empty()) return "There is nothing after the @.";
  return IsSipHost(host) ? "" : NotAHost(host);
}

// Separators are dropped from the number only; what follows the first ";" is kept as typed. "+49
// 30-123;phone-context=x" gives "tel:+4930123;phone-context=x".
std::string TelUri(std::string_view rest, std::string* pUri) {
  const size_t semicolon = rest.find(';');
  const std::string number = NumberWithoutSeparators(rest.substr(0, semicolon));
  // The empty test guards number[0]. After an optional "+" only digits, "*" and "#" may remain,
  // with at least one digit among them.
  const bool digits = !number.empty() &&
                      std::all_of(number.begin() + (number[0] == '+' ? 1 : 0), number.end(),
                                  [](char c) { return IsDigit(c) || c == '*' || c == '#'; }) &&
                      std::any_of(number.begin(), number.end(), IsDigit);
  if (!digits) return "A tel: address needs a telephone number after tel:, as in tel:+4930123.";
  const std::string_view parameters =
      semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon);
  if (HasBlank(parameters)) return "Spaces cannot be part of an address.";
  *pUri = "tel:" + number + std::string(parameters);
  return "";
}

// The scheme typed before the first ":", when that ":" comes before any
// "@" (so "bob@host:5060" has none); "" when none.
std::string SchemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  // With no "@" the search gives npos, which no colon exceeds, so "tel:123" has a scheme. In
  // "bob@host:5060" the colon is at 8 and the "@" at 3, so there is none.
  if (colon == std::string_view::npos || colon == 0 || colon > text.find('@')) return "";
  const std::string_view scheme = text.substr(0, colon);
  return std::all_of(scheme.begin(), scheme.end(), IsLetter) ? Lower(scheme) : "";
}

// Expects scheme in lower case, as SchemeOf returns it, and rest without the colon. *pUri stays
// untouched whenever a problem is returned.
std::string UriWithScheme(const std::string& scheme, std::string_view rest, std::string* pUri) {
  if (scheme == "tel") return TelUri(rest, pUri);
  if (scheme == "sips") return "Secure sips: addresses cannot be called; use sip: instead.";
  if (scheme != "sip") return "Only sip: and tel: addresses can be called.";
  const std::string problem = CheckSipUri(rest);
  if (problem.empty()) *pUri = "sip:" + std::string(rest);
  return problem;
}

}  // namespace

bool IsSipHost(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  // Brackets are handled before the search for a port, because an IPv6 address is itself full of
  // colons.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || !IsIpv6(text.substr(1, close - 1))) return false;
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    return IsPort(after.substr(1));
  }
  // Splitting at the first colon refuses an IPv6 address without brackets: "fe80::1" leaves ":1"
  // as its port.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  // hasPort tells "host:" from "host": the first has an empty port and is refused.
  return IsNameOrIpv4(host) && (!hasPort || IsPort(port));
}

std::string AccountAddressParse(std::string_view typed, AccountAddress* pAddress) {
  std::string_view text = TrimmedAddress(typed);
  if (text.empty()) return "Type your address, as in name@domain.";
  // The limit is the address's: a "sip:" typed before it does not count.
  if (Lower(text.substr(0, 4)) == "sip:") text.remove_prefix(4);
  if (text.size() > kTypedAddressMaxBytes) return "The address is too long.";
  // This test also meets the precondition of SplitAtSign, which needs an "@" in the text.
  if (text.find('@') == std::string_view::npos)
    return "Type the whole address with its domain, as in name@domain.";
  std::string_view user, host;
  const std::string problem = SplitAtSign(text, &user, &host);
  if (!problem.empty()) return problem;
  std::string escaped;
  // SplitAtSign has already refused an empty user, so the default case is left with control
  // characters only.
  switch (SipUserNameEscape(user, &escaped)) {
    case SipUserNameCheck::Ok: break;
    case SipUserNameCheck::TooLong: return "The name before the @ is too long.";
    default: return "An address cannot hold control characters.";
  }
  *pAddress = {std::string(user), escaped, std::string(host)};
  return "";
}

std::string DialTargetUri(std::string_view typed, std::string_view accountDomain,
                          std::string* pUri) {
  const std::string_view text = TrimmedAddress(typed);
  if (text.empty()) return "Type a number, a name or an address.";
  if (text.size() > kTypedAddressMaxBytes) return "The address is too long.";
  // Runs before the scheme is looked at, so it also covers sip: and tel: input, much of which goes
  // into the URI as typed.
  if (HasBadCharacter(text)) return "An address cannot hold control characters, <, > or \".";
  const std::string scheme = SchemeOf(text);
  // Lowering keeps the length, so the size of scheme plus one for the colon skips exactly what was
  // typed.
  if (!scheme.empty()) return UriWithScheme(scheme, text.substr(scheme.size() + 1), pUri);
  // A bare "bob" keeps these defaults and becomes "sip:bob@" plus the account's domain; an "@" in
  // the text replaces both.
  std::string_view user = text, host = accountDomain;
  if (text.find('@') != std::string_view::npos) {
    const std::string problem = SplitAtSign(text, &user, &host);
    if (!problem.empty()) return problem;
  } else if (accountDomain.empty()) {
    return "There is no account domain to add: type the whole address, as in name@domain.";
  }
  std::string escaped;
  const std::string problem = UserPartToCall(user, &escaped);
  if (problem.empty()) *pUri = "sip:" + escaped + "@" + std::string(host);
  return problem;
}

std::string SipUriDomain(std::string_view uri) {
  std::string_view text = TrimmedAddress(uri);
  const size_t open = text.find('<');
  if (open != std::string_view::npos) text.remove_prefix(open + 1);
  const std::string scheme = SchemeOf(text);
  if (scheme == "sip" || scheme == "sips") text.remove_prefix(scheme.size() + 1);
  text = text.substr(0, text.find_first_of(";?>,"));
  // Without an "@" the whole rest is the host, so "sip:example.net" gives "example.net".
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  return std::string(text);
}
