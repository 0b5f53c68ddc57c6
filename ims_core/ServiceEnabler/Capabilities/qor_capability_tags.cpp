// The feature tags of a Contact (RFC 3840) as capabilities: tag names are
// compared without regard to case, the values of "+g.3gpp.iari-ref" and
// "+g.3gpp.icsi-ref" are quoted, comma-separated lists of URNs, and bars,
// quotes or semicolons inside a quoted value belong to the value.
#include <string>
#include <vector>

#include "qor_capabilities.h"

namespace {

struct TagRule {
  const char* pName;       // the tag, lower case
  const char* pValuePart;  // a part one of its values holds (null: the tag alone)
  T_Qor_UInt32 uiCapability;
};

constexpr TagRule kTagRules[] = {
    {"+g.oma.sip-im", nullptr, e_Qor_Capability_Chat},
    {"+g.3gpp.iari-ref", "3gpp-application.ims.iari.rcse.im", e_Qor_Capability_Chat},
    {"+g.3gpp.iari-ref", "3gpp-application.ims.iari.rcse.ft", e_Qor_Capability_FileTransfer},
    {"+g.3gpp.iari-ref", "3gpp-application.ims.iari.gsma-is", e_Qor_Capability_ImageShare},
    {"+g.3gpp.cs-voice", nullptr, e_Qor_Capability_VideoShare},
    {"+g.3gpp.icsi-ref", "3gpp-service.ims.icsi.mmtel", e_Qor_Capability_VoiceCall},
    {"+g.ims.icsi.mmtel", nullptr, e_Qor_Capability_VoiceCall},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The parameters after the address: past the ">" of a name-addr, else past
// the URI's first ";" (an addr-spec's parameters are the header's).
std::string_view ParametersOf(std::string_view contact) {
  size_t at = 0;
  bool quoted = false;
  for (; at < contact.size(); at++) {
    const char c = contact[at];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') break;
  }
  if (at < contact.size()) {
    const size_t close = contact.find('>', at);
    return close == std::string_view::npos ? std::string_view() : contact.substr(close + 1);
  }
  const size_t semicolon = contact.find(';');
  return semicolon == std::string_view::npos ? std::string_view() : contact.substr(semicolon);
}

// The parameters split at semicolons outside quotes.
std::vector<std::string_view> Split(std::string_view parameters) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= parameters.size(); i++) {
    if (i < parameters.size() && parameters[i] == '"') quoted = !quoted;
    if (i == parameters.size() || (!quoted && parameters[i] == ';')) {
      const std::string_view piece = Trim(parameters.substr(start, i - start));
      if (!piece.empty()) pieces.push_back(piece);
      start = i + 1;
    }
  }
  return pieces;
}

T_Qor_UInt32 CapabilitiesOfParameter(std::string_view parameter) {
  const size_t equals = parameter.find('=');
  const std::string name = Lower(Trim(parameter.substr(0, equals)));
  const std::string value =
      equals == std::string_view::npos ? std::string() : Lower(parameter.substr(equals + 1));
  T_Qor_UInt32 uiCapabilities = 0;
  for (const TagRule& rule : kTagRules) {
    if (name != rule.pName) continue;
    if (rule.pValuePart == nullptr || value.find(rule.pValuePart) != std::string::npos)
      uiCapabilities |= rule.uiCapability;
  }
  return uiCapabilities;
}

}  // namespace

T_Qor_UInt32 Qor_CapabilitiesOfContact(std::string_view contact) {
  T_Qor_UInt32 uiCapabilities = 0;
  for (std::string_view parameter : Split(ParametersOf(contact)))
    uiCapabilities |= CapabilitiesOfParameter(parameter);
  return uiCapabilities;
}
