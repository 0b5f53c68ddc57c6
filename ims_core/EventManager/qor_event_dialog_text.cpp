// The dialog event package's texts: reading a watcher's Event filter,
// granting its expiry, deciding who may watch, and writing dialog-info.
#include <cctype>

#include "qor_event_dialog_private.h"
#include "qor_name_addr.h"

namespace {

// Turns header text and dialog states into decisions and XML, with each function working from its
// arguments alone. Event parameters pass through Trim, Unquote and Lower, so the filter holds
// plain values. Addresses take another path: Canonical reduces a URI to its bare form, drops its
// parameters and folds case where case does not count, and the watcher check compares two such
// results. The document writer joins the state texts and reduces the entity to ASCII before
// escaping it.
std::string_view Trim(std::string_view text) {
  // isspace accepts only unsigned char values and EOF. Without the cast a byte such as 0xC3 would
  // be negative where char is signed, and the call undefined.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote as it is: front and back would be the same character there,
  // and size minus 2 would wrap.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme and host part of a SIP URI compare without case; the user part as written.
std::string Canonical(std::string_view uri) {
  std::string bare = Qor_DialogEventBareUri(uri);
  const size_t uiParams = bare.find(';');
  if (uiParams != std::string::npos) bare.resize(uiParams);
  const size_t uiColon = bare.find(':');
  const size_t uiAt = bare.find('@');
  const size_t uiUserEnd = uiAt == std::string::npos ? uiColon : uiAt;
  if (uiColon == std::string::npos) return Lower(bare);
  return Lower(bare.substr(0, uiColon + 1)) + bare.substr(uiColon + 1, uiUserEnd - uiColon - 1) +
         Lower(bare.substr(uiUserEnd));
}

}  // namespace

bool Qor_DialogEventIsDialogEvent(std::string_view event) {
  // Without a semicolon find gives npos and substr takes the whole value, so a plain "dialog"
  // passes as well as "dialog ;call-id=1".
  return Trim(event.substr(0, event.find(';'))) == "dialog";
}

T_Qor_DialogFilter Qor_DialogEventReadFilter(std::string_view event) {
  T_Qor_DialogFilter filter;
  size_t uiStart = event.find(';');
  while (uiStart != std::string_view::npos) {
    const size_t uiEnd = event.find(';', uiStart + 1);
    // For dialog;call-id="a1";to-tag=5 the semicolons are at 6 and 19, so the first parameter is
    // 19 - 6 - 1 = 12 characters from position 7, and its value is a1 once unquoted.
    const std::string_view param = event.substr(uiStart + 1, uiEnd == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : uiEnd - uiStart - 1);
    // The step forward comes before the test for "=", because the continue below would otherwise
    // see the same parameter for ever.
    uiStart = uiEnd;
    const size_t uiEq = param.find('=');
    if (uiEq == std::string_view::npos) continue;
    const std::string name = Lower(Trim(param.substr(0, uiEq)));
    // Only the first "=" splits, so a value may hold further ones. When a parameter is repeated,
    // the last one wins.
    const std::string value(Unquote(Trim(param.substr(uiEq + 1))));
    if (name == "call-id")
      filter.sCallId = value;
    else if (name == "from-tag")
      filter.sFromTag = value;
    else if (name == "to-tag")
      filter.sToTag = value;
  }
  return filter;
}

T_Qor_UInt16 Qor_DialogEventGrantExpiry(T_Qor_UInt32 uiAsked, T_Qor_UInt32* puiGranted) {
  // A refusal leaves *puiGranted untouched, so callers may read it only after a 200. Zero passes
  // this test and is granted as zero; 7200 is cut to 3600.
  if (uiAsked > 0 && uiAsked < kQor_DialogMinExpires) return 423;
  *puiGranted = uiAsked > kQor_DialogMaxExpires ? kQor_DialogMaxExpires : uiAsked;
  return 200;
}

// A display name may hold brackets of its own: "<sip:alice@x>" <sip:eve@y>
// is eve, never alice.
std::string Qor_DialogEventBareUri(std::string_view uri) { return Qor_NameAddrUri(uri); }

bool Qor_DialogEventWatcherAllowed(std::string_view watcher,
                                   const std::vector<std::string>& ownIdentities) {
  const std::string who = Canonical(watcher);
  // An empty address is refused before the loop, since it would otherwise match an empty entry
  // among the identities.
  if (who.empty()) return false;
  for (const std::string& known : ownIdentities)
    if (Canonical(known) == who) return true;
  return false;
}

const char* Qor_DialogEventStateText(T_Qor_Int32 eState) {
  static const char* const kTexts[] = {"trying", "proceeding", "early", "confirmed",
                                       "terminated"};
  // States count from 1 and the table from 0, so 4 picks kTexts[3], "confirmed". A value outside 1
  // to 5 must not reach the index.
  return eState >= 1 && eState <= 5 ? kTexts[eState - 1] : kTexts[0];
}

std::string Qor_DialogEventXmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab, line feed and carriage return
        // cannot appear in XML 1.0 at all; they are dropped.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

namespace {

// A URI is ASCII: other bytes are written percent-encoded, so that no
// stray byte can make the UTF-8 document unreadable.
std::string AsciiUri(std::string_view uri) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : uri) {
    const auto uc = static_cast<unsigned char>(c);
    if (uc < 0x80) {
      out += c;
    } else {
      out += '%';
      // The high half of the byte gives the first digit and the low half the second: 0xC3 becomes
      // %C3.
      out += kHex[uc >> 4];
      out += kHex[uc & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string Qor_DialogEventDocument(T_Qor_UInt32 uiVersion, bool bFull, std::string_view entity,
                                    const std::vector<T_Qor_DialogEntry>& dialogs) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\"\n";
  doc += "version=\"" + std::to_string(uiVersion) + "\" ";
  doc += std::string("state=\"") + (bFull ? "full" : "partial") + "\" ";
  // Escaping comes last because the entity sits in a quoted attribute, where a raw quote or
  // ampersand would break the document.
  doc += "entity=\"" + Qor_DialogEventXmlEscape(AsciiUri(Qor_DialogEventBareUri(entity))) + "\">\n";
  for (const T_Qor_DialogEntry& dialog : dialogs) {
    doc += "<dialog id=\"" + std::to_string(dialog.uiId) + "\">\n";
    doc += std::string("<state>") + Qor_DialogEventStateText(dialog.eState) + "</state>\n";
    doc += "</dialog>\n";
  }
  doc += "</dialog-info>";
  return doc;
}
