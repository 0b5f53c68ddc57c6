// Text syntax of configuration values: host names and addresses, escapes,
// HTTP URLs, SIP and TEL URIs, ad-hoc group URIs and proxy hosts. Every
// check reads only inside the text it is given.
#include <string_view>

#include "qor_config_validators.h"

namespace qor_config {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsOneOf(char16_t c, std::string_view set) {
  return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool StartsWith(Units text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Characters that may follow "%" to close an escape: two hexadecimal digits.
bool IsEscapeAt(Units text, size_t at) {
  return at + 2 < text.size() && IsHex(text[at + 1]) && IsHex(text[at + 2]);
}

// Walks letters, digits, escapes and the allowed marks from *pAt up to one
// of the enders; answers the ender (0 at the end of the text), or -1 for a
// character that does not belong.
int ScanPart(Units text, size_t* pAt, std::string_view allowed, std::string_view enders) {
  for (size_t& i = *pAt; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsOneOf(c, enders)) return c;
    if (c == '%') {
      if (!IsEscapeAt(text, i)) return -1;
      i += 2;
    } else if (!IsLetter(c) && !IsDigit(c) && !IsOneOf(c, allowed)) {
      return -1;
    }
  }
  return 0;
}

struct HostEnd {
  bool accepted;
  bool atTerminator;  // the host ended at the terminator, not at the end
  size_t next;        // position after the terminator
};

// The running state of a host walk.
struct HostWalk {
  size_t dots = 0, labelLength = 0, portDigits = 0;
  T_Qor_UInt32 labelValue = 0, port = 0;
  bool canBeIpv4 = true, lastDash = false, justDot = false, inPort = false;
  bool lastLabelStartsLetter = false;

  bool Take(char16_t c) {
    const bool accepted = TakeOne(c);
    lastDash = c == '-';
    justDot = c == '.';
    return accepted;
  }

  bool TakeOne(char16_t c) {
    if (c == '-') {
      if (justDot || inPort) return false;
      StartLabelWith(false);
      canBeIpv4 = false;
    } else if (c == '.') {
      if (labelLength == 0 || lastDash || inPort) return false;
      ++dots;
      labelLength = 0;
      labelValue = 0;
    } else if (IsDigit(c)) {
      return inPort ? TakePortDigit(c) : (TakeLabelDigit(c), true);
    } else if (c == ':') {
      if (lastDash || (justDot && canBeIpv4) || inPort) return false;
      inPort = true;
    } else if (IsLetter(c)) {
      if (inPort) return false;
      StartLabelWith(true);
      canBeIpv4 = false;
    } else {
      return false;
    }
    return true;
  }

  void StartLabelWith(bool letter) {
    if (labelLength++ == 0) lastLabelStartsLetter = letter;
  }
  void TakeLabelDigit(char16_t c) {
    StartLabelWith(false);
    if (!canBeIpv4) return;
    labelValue = labelValue * 10 + (c - '0');
    canBeIpv4 = labelValue <= 255;
  }
  bool TakePortDigit(char16_t c) {
    port = port * 10 + (c - '0');
    ++portDigits;
    return port <= 65535;
  }

  bool Accepted() const {
    if (lastDash || (inPort && portDigits == 0)) return false;
    const bool ipv4 = dots == 3 && canBeIpv4 && !justDot;
    return ipv4 || lastLabelStartsLetter;
  }
};

// A host name or dotted IPv4 address with an optional ":port", from start
// up to the terminator (0: up to the end).
HostEnd CheckHost(Units text, size_t start, char16_t terminator) {
  HostEnd end{false, false, text.size()};
  if (start >= text.size() || text[start] == '-') return end;
  HostWalk walk;
  size_t i = start;
  for (; i < text.size() && (terminator == 0 || text[i] != terminator); ++i) {
    if (!walk.Take(text[i])) return end;
  }
  end.accepted = walk.Accepted();
  end.atTerminator = i < text.size();
  end.next = end.atTerminator ? i + 1 : i;
  return end;
}

// "sip:" then an optional user part (and password) before "@", then the
// host up to ";".
HostEnd CheckSipAddress(Units text) {
  constexpr HostEnd kRefused{false, false, 0};
  size_t at = 4;
  if (text.find(u'@', at) != kNone) {
    if (at >= text.size() || text[at] == ':' || text[at] == '@') return kRefused;
    int ender = ScanPart(text, &at, "!$&'()*+,-./;=?_~", ":@");
    if (ender == ':') {
      ++at;
      ender = ScanPart(text, &at, "!$&'()*+,-.=_~", "@");
    }
    if (ender != '@') return kRefused;
    ++at;
  }
  return CheckHost(text, at, ';');
}

// name=value pairs separated by ";"; "?" ends them after a whole pair, and
// a final ";" is allowed.
bool CheckUriParameters(Units text) {
  bool inValue = false;
  size_t nameLength = 0, valueLength = 0;
  for (char16_t c : text) {
    if (c == ';') {
      if (!inValue || valueLength == 0) return false;
      inValue = false;
      nameLength = 0;
    } else if (c == '=') {
      if (inValue || nameLength == 0) return false;
      inValue = true;
      valueLength = 0;
    } else if (c == '?') {
      return inValue && valueLength > 0;
    } else {
      ++(inValue ? valueLength : nameLength);
    }
  }
  return inValue ? valueLength > 0 : nameLength == 0;
}

bool IsIpv6(Units text) {
  size_t colons = 0, groupDigits = 0, doubleColons = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') {
      ++colons;
      groupDigits = 0;
      if (i > 0 && text[i - 1] == ':') ++doubleColons;
    } else if (!IsHex(text[i]) || ++groupDigits > 4) {
      return false;
    }
  }
  return !text.empty() && colons <= 7 && doubleColons <= 1;
}

bool IsDecimalOctet(Units label) {
  if (label.empty() || label.size() > 3) return false;
  T_Qor_UInt32 value = 0;
  for (char16_t c : label) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

// Labels of letters, digits and "-" between single dots, without a port.
bool IsHostName(Units text) {
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  size_t labels = 0, octets = 0;
  Units last;
  for (size_t start = 0; start <= text.size();) {
    size_t dot = text.find(u'.', start);
    if (dot == kNone) dot = text.size();
    const Units label = text.substr(start, dot - start);
    if (label.empty() || label.front() == '-') return false;
    for (char16_t c : label) {
      if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
    }
    ++labels;
    octets += IsDecimalOctet(label) ? 1 : 0;
    last = label;
    start = dot + 1;
  }
  return (labels == 4 && octets == 4) || IsLetter(last.front());
}

}  // namespace

bool IsSipOrTelUri(Units text) {
  if (StartsWith(text, "tel:")) return true;
  if (!StartsWith(text, "sip:")) return false;
  const HostEnd host = CheckSipAddress(text);
  return host.accepted && (!host.atTerminator || CheckUriParameters(text.substr(host.next)));
}

bool IsAdhocGroupUri(Units text) {
  if (!StartsWith(text, "sip:")) return false;
  const HostEnd host = CheckSipAddress(text);
  return host.accepted && (!host.atTerminator || text.substr(host.next) == u"group=ad-hoc");
}

bool IsHttpUrl(Units text) {
  if (!StartsWith(text, "http://")) return false;
  const HostEnd host = CheckHost(text, 7, '/');
  if (!host.accepted) return false;
  size_t at = host.next;
  return ScanPart(text, &at, "!$&'()*+,-./:;=?@_~", "") == 0;
}

bool IsStunServer(Units text) { return CheckHost(text, 0, 0).accepted; }

bool IsIpv6OrHost(Units text) { return IsIpv6(text) || IsHostName(text); }

}  // namespace qor_config
