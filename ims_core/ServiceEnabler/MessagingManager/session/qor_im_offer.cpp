// The rules for an offered message medium: which IM session it asks for,
// the a=setup roles of both sides, the peer's path and a request's target.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "qor_im_session.h"
#include "qor_status.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

// Pure decisions on text and SDP fields, with no state kept between calls: a public function turns
// its handles into strings with Text, decides on those, and hands the result back through an out
// parameter or as its return value. An offer is classified in stages: first the requested
// applications against the line's tags, then the transport, then the direction, and last the file
// attributes or the focus mark. The connection helpers then settle who connects and where to, and
// need no particular call order among themselves.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
// Values run on from 140, so a new entry in the middle would renumber those after it.
enum Function : T_Qor_UInt16 { fnClassify = 140, fnSetup, fnPath, fnTarget };

constexpr const char* kIariRef = "+g.3gpp.iari-ref=";
constexpr const char* kImageShareIari = "3gpp-application.ims.iari.gsma-is";

// A null handle gives "", so callers treat a missing value and an empty one alike.
std::string Text(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

T_Qor_Status Give(const std::string& text, T_Qor_HString* ph) {
  return Qor_StringCreateFromUtf8(text.c_str(), ph);
}

// The IARIs of every "+g.3gpp.iari-ref" value: quoted or not, comma separated.
std::vector<std::string> RequestedIaris(const std::string& acceptContact) {
  std::vector<std::string> iaris;
  for (size_t at = acceptContact.find(kIariRef); at != std::string::npos;
       at = acceptContact.find(kIariRef, at + 1)) {
    // For a quoted value the increment below steps past the opening quote before the closing one
    // is sought; without a closing quote the value runs to the end of the text.
    size_t from = at + std::char_traits<char>::length(kIariRef);
    size_t end;
    if (from < acceptContact.size() && acceptContact[from] == '"') {
      end = acceptContact.find('"', ++from);
    } else {
      // A bare value stops at a comma too, so only a quoted one can list several IARIs.
      end = acceptContact.find_first_of(";, ", from);
    }
    const std::string value =
        acceptContact.substr(from, end == std::string::npos ? end : end - from);
    // For "a,b" start goes 0, 2, 4 and the loop ends past size 3; an empty value runs once and
    // adds nothing.
    for (size_t start = 0; start <= value.size();) {
      const size_t comma = std::min(value.find(',', start), value.size());
      std::string iari = value.substr(start, comma - start);
      iari.erase(0, iari.find_first_not_of(' '));
      iari.erase(iari.find_last_not_of(' ') + 1);
      if (!iari.empty()) iaris.push_back(iari);
      start = comma + 1;
    }
  }
  return iaris;
}

// Every application the offer asks for must be one the line registers.
bool LineServes(const std::string& acceptContact, const std::string& lineTags) {
  // An offer that names no IARI passes, since all_of is true for an empty list.
  const std::vector<std::string> iaris = RequestedIaris(acceptContact);
  return std::all_of(iaris.begin(), iaris.end(), [&](const std::string& iari) {
    return lineTags.find(iari) != std::string::npos;
  });
}

// One attribute is enough. A handle counts by being present, even if its text is empty, while a
// size of 0 counts as not given.
bool HasFile(const T_Qor_MsrpMediaDescription& remote) {
  return remote.hFileName != nullptr || remote.hFileType != nullptr || remote.uiFileSize != 0 ||
         remote.hFileHash != nullptr;
}

// Writes *peKind only on success. Without file attributes the one-way offer is a large message,
// whatever application it names.
T_Qor_Status ClassifyTransfer(const T_Qor_MsrpMediaDescription& remote,
                              const T_Qor_ImOfferContext& context, T_Qor_Int32* peKind) {
  if (!HasFile(remote)) {
    *peKind = e_Qor_ImSessionKind_LargeMessage;
    return e_Qor_Status_Success;
  }
  if (Text(context.hAcceptContact).find(kImageShareIari) == std::string::npos) {
    *peKind = e_Qor_ImSessionKind_FileTransfer;
    return e_Qor_Status_Success;
  }
  // An image share is refused while another is open; plain file transfers have no such limit here.
  if (context.bImageShareOpen != 0) return e_Qor_Status_UnknownFailure;
  *peKind = e_Qor_ImSessionKind_ImageShare;
  return e_Qor_Status_Success;
}

T_Qor_Status Classify(const T_Qor_MediaDescription& d, const T_Qor_ImOfferContext& context,
                      T_Qor_Int32* peKind) {
  if (!LineServes(Text(context.hAcceptContact), Text(context.hLineFeatureTags)))
    return e_Qor_Status_NotSupported;
  const T_Qor_MsrpMediaDescription& remote = d.part.msrp[1];
  // Refused with port 0 until TLS is carried; never answered over clear TCP.
  if (d.eProtocol == 3 || remote.bTls != 0) return e_Qor_Status_NotSupported;
  // The direction is the peer's: send-only means this side just receives, so no chat can come of
  // it. A two-way offer becomes a chat only when it describes no file.
  switch (d.eRemoteDirection) {
    case e_Qor_MediaDirection_SendOnly: return ClassifyTransfer(remote, context, peKind);
    case e_Qor_MediaDirection_SendRecv:
      if (HasFile(remote)) return ClassifyTransfer(remote, context, peKind);
      *peKind = Qor_ImContactIsFocus(Text(context.hContact)) ? e_Qor_ImSessionKind_GroupChat
                                                              : e_Qor_ImSessionKind_Chat;
      return e_Qor_Status_Success;
    default: return e_Qor_Status_NotSupported;  // receive-only, inactive or none
  }
}

}  // namespace

bool Qor_ImContactIsFocus(std::string_view contact) {
  constexpr std::string_view kFocus = ";isfocus";
  std::string lower(contact);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The parameter itself, not one whose name only begins so.
  for (size_t at = lower.find(kFocus); at != std::string::npos; at = lower.find(kFocus, at + 1)) {
    // ";isfocus" at the end or before ";" counts, while in ";isfocused" the next character is "e"
    // and the search goes on.
    const size_t after = at + kFocus.size();
    if (after == lower.size() || std::string_view(";>=, ").find(lower[after]) != std::string_view::npos)
      return true;
  }
  return false;
}

T_Qor_Status Qor_ImSessionClassifyOffer(const T_Qor_MediaDescription* pDescription,
                                        const T_Qor_ImOfferContext* pContext, T_Qor_Int32* peKind) {
  if (pDescription == nullptr || pContext == nullptr || peKind == nullptr)
    return QOR_CATCH(kModule, fnClassify, e_Qor_Status_NullPointer);
  const T_Qor_Status status = Classify(*pDescription, *pContext, peKind);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnClassify, status) : status;
}

// Picks the opposite role, and "active" when the peer leaves the choice open. Any other value, a
// missing one included, gives null, so the caller must check before using it. The result is a
// string literal and must not be freed.
const char* Qor_ImSessionAnswerSetup(T_Qor_HString hRemoteSetup) {
  const std::string remote = Text(hRemoteSetup);
  if (remote == "actpass" || remote == "passive") return "active";
  return remote == "active" ? "passive" : nullptr;
}

// Role 1 is the active side, 0 the passive one. *piRole stays untouched on failure.
T_Qor_Status Qor_ImSessionResolveSetupRole(T_Qor_HString hLocalSetup, T_Qor_HString hRemoteSetup,
                                           T_Qor_Bool bIncoming, T_Qor_Int32* piRole) {
  if (piRole == nullptr) return QOR_CATCH(kModule, fnSetup, e_Qor_Status_NullPointer);
  const std::string local = Text(hLocalSetup), remote = Text(hRemoteSetup);
  // With either attribute missing, the side that made the offer is active: an outgoing session
  // gets 1, an incoming one 0.
  if (local.empty() || remote.empty()) {
    *piRole = bIncoming == 0 ? 1 : 0;
    return e_Qor_Status_Success;
  }
  // Stays -1 when both sides claim the same role or neither commits, as with "actpass" on both. A
  // local "actpass" yields to the peer: remote "active" gives 0, remote "passive" gives 1.
  T_Qor_Int32 role = -1;
  if (local == "active")
    role = remote == "active" ? -1 : 1;
  else if (local == "passive")
    role = remote == "passive" ? -1 : 0;
  else if (remote == "active" || remote == "passive")
    role = remote == "active" ? 0 : 1;
  if (role < 0) return QOR_FAIL(kModule, fnSetup, e_Qor_Status_UnknownFailure);
  *piRole = role;
  return e_Qor_Status_Success;
}

// Puts the SDP address and port in place of the host and port in a single-hop path, keeping the
// session part from the slash on. With host part "a:1", address "b" and port 9 it becomes "b:9". A
// path that does not qualify is handed back unchanged, still as a success.
T_Qor_Status Qor_ImSessionFixRemotePath(T_Qor_HString hPath, T_Qor_HString hAddress,
                                        T_Qor_UInt16 usPort, T_Qor_HString* phFixed) {
  if (phFixed == nullptr) return QOR_CATCH(kModule, fnPath, e_Qor_Status_NullPointer);
  *phFixed = nullptr;
  std::string path = Text(hPath);
  const std::string address = Text(hAddress);
  constexpr size_t kScheme = 7;  // "msrp://"
  const size_t slash = path.find('/', kScheme);
  // A path of more than one hop goes through relays: its first hop is a
  // relay, not the host the SDP connection line names.
  if (path.compare(0, kScheme, "msrp://") == 0 && slash != std::string::npos &&
      path.find(' ') == std::string::npos && !address.empty() && usPort != 0) {
    // A colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
    // port's.
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    path.replace(kScheme, slash - kScheme, host + ":" + std::to_string(usPort));
  }
  const T_Qor_Status status = Give(path, phFixed);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnPath, status) : status;
}

// Returns 1 for sip, 2 for sips, 3 for tel and 0 for anything else, in either letter case. Only
// blanks, tabs and "<" may precede the scheme, so a display name in front gives 0.
T_Qor_UInt32 Qor_ImUriScheme(T_Qor_HString hUri) {
  const std::string uri = Text(hUri);
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) return 0;
  std::string scheme = uri.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t from = scheme.find_first_not_of(" \t<");  // a name-addr's bracket
  scheme = from == std::string::npos ? std::string() : scheme.substr(from);
  if (scheme == "sip") return 1;
  if (scheme == "sips") return 2;
  return scheme == "tel" ? 3 : 0;
}

T_Qor_Status Qor_ImSessionTargetUri(T_Qor_HString hRemote, T_Qor_HString* phTarget) {
  if (hRemote == nullptr || phTarget == nullptr)
    return QOR_CATCH(kModule, fnTarget, e_Qor_Status_NullPointer);
  *phTarget = nullptr;
  std::string uri = Text(hRemote);
  // Text without a colon is taken as a phone number and made global: "+123" and "123" both become
  // "tel:+123". Text with a colon must have a known scheme and is then passed on as it stands.
  if (uri.find(':') == std::string::npos)
    uri = uri.compare(0, 1, "+") == 0 ? "tel:" + uri : "tel:+" + uri;
  else if (Qor_ImUriScheme(hRemote) == 0)
    return QOR_FAIL(kModule, fnTarget, e_Qor_Status_IllegalArgument);
  return Give(uri, phTarget);
}
