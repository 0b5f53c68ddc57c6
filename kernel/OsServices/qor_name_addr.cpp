// One reader of name-addr texts for every value that comes from a peer: a
// search for the first "<" would take an address out of a display name
// such as "Bob <boss>" and show or store the wrong party.
#include "qor_name_addr.h"

namespace {

bool IsNameAddrBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && IsNameAddrBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsNameAddrBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The display name in front of "<", built as it is read: tokens as written,
// quoted strings without their quotes and with their quoted pairs undone.
// Blanks outside quotes count only between the name's parts.
struct DisplayName {
  std::string text, blanks;
  bool bStarted = false;
  void Blank(char c) {
    if (bStarted) blanks += c;
  }
  void Part(std::string_view part) {
    text += blanks;
    blanks.clear();
    text += part;
    bStarted = true;
  }
};

// The quoted string opening at text[open] added to *pName; the index past
// its closing quote, or npos when none closes it.
size_t ReadQuotedName(std::string_view text, size_t open, DisplayName* pName) {
  std::string unquoted;
  for (size_t i = open + 1; i < text.size(); i++) {
    if (text[i] == '"') {
      pName->Part(unquoted);
      return i + 1;
    }
    if (text[i] == '\\' && ++i == text.size()) break;
    unquoted += text[i];
  }
  return std::string_view::npos;
}

T_Qor_Status RefuseNameAddr(T_Qor_NameAddr* pParts) {
  *pParts = T_Qor_NameAddr{};
  return e_Qor_Status_InvalidUri;
}

// A text without "<" outside quotes: a bare address, its parameters the header's.
T_Qor_Status ReadBareAddress(std::string_view text, T_Qor_NameAddr* pParts) {
  const size_t semicolon = text.find(';');
  pParts->uri = std::string(WithoutBlanks(text.substr(0, semicolon)));
  if (semicolon != std::string_view::npos)
    pParts->parameters = std::string(WithoutBlanks(text.substr(semicolon + 1)));
  return pParts->uri.empty() ? RefuseNameAddr(pParts) : T_Qor_Status{e_Qor_Status_Success};
}

// "<" uri ">" from text[open] on, and what follows it: the header's
// parameters, or "," before the next value of a list.
T_Qor_Status ReadBracketedUri(std::string_view text, size_t open, T_Qor_NameAddr* pParts) {
  const size_t close = text.find('>', open + 1);
  if (close == std::string_view::npos) return RefuseNameAddr(pParts);
  const std::string_view uri = WithoutBlanks(text.substr(open + 1, close - open - 1));
  std::string_view rest = WithoutBlanks(text.substr(close + 1));
  if (uri.empty() || uri.find('<') != std::string_view::npos) return RefuseNameAddr(pParts);
  if (!rest.empty() && rest.front() != ';' && rest.front() != ',') return RefuseNameAddr(pParts);
  if (!rest.empty() && rest.front() == ';') {
    rest.remove_prefix(1);
    pParts->parameters = std::string(WithoutBlanks(rest));
  }
  pParts->uri = std::string(uri);
  pParts->bBracketed = true;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_NameAddrRead(std::string_view text, T_Qor_NameAddr* pParts) {
  *pParts = T_Qor_NameAddr{};
  DisplayName name;
  bool bQuoted = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<') {
      const T_Qor_Status status = ReadBracketedUri(text, i, pParts);
      if (Qor_IsSuccess(status)) pParts->display = name.text;
      return status;
    }
    if (c == '>') return RefuseNameAddr(pParts);
    if (c == '"') {
      bQuoted = true;
      i = ReadQuotedName(text, i, &name);
      if (i == std::string_view::npos) return RefuseNameAddr(pParts);
      continue;
    }
    if (IsNameAddrBlank(c)) {
      name.Blank(c);
    } else {
      name.Part(text.substr(i, 1));
    }
    i++;
  }
  // A quoted name with no address after it is no bare address.
  return bQuoted ? RefuseNameAddr(pParts) : ReadBareAddress(text, pParts);
}

std::string Qor_NameAddrUri(std::string_view text) {
  T_Qor_NameAddr parts;
  if (Qor_IsFailure(Qor_NameAddrRead(text, &parts))) return std::string();
  return parts.bBracketed ? parts.uri : std::string(WithoutBlanks(text));
}

std::string Qor_NameAddrQuoted(std::string_view display) {
  std::string quoted = "\"";
  for (char c : display) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Qor_NameAddrWrite(std::string_view display, std::string_view uri) {
  if (display.empty() && uri.find_first_of(";?,\"") == std::string_view::npos)
    return std::string(uri);
  return (display.empty() ? std::string() : Qor_NameAddrQuoted(display)) + "<" + std::string(uri) +
         ">";
}
