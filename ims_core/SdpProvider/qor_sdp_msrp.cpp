// MSRP lines: accept-types, path, port and file-transfer attributes of the
// local line, and their negotiation against the peer's line.
#include <algorithm>

#include "qor_sdp_provider_private.h"

namespace {

// One accept-types entry split at its slash. In a local entry an empty subtype stands for all
// subtypes of that type, and a type of "*" on either side stands for all types.
struct AcceptType {
  std::string type, subtype;
};

// Entries are appended in the line's own order, so with an empty vector passed in, position i in
// it is also index i on the media. SdpNegotiateMsrp removes entries by that index.
T_Qor_Status ReadAcceptTypes(T_Qor_HSdpMedia hMedia, std::vector<AcceptType>* pOut) {
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpMediaGetAcceptTypeCount(hMedia, &count));
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    SdpText type, subtype;
    SDP_TRY(Qor_SdpMediaGetAcceptTypeAt(hMedia, i, &type, &subtype));
    pOut->push_back({type.Text(), subtype.Text()});
  }
  return e_Qor_Status_Success;
}

T_Qor_Status LocalMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_HSdpMedia* phMedia) {
  // The context is checked here because the next line dereferences it. The setters below rely on
  // this check and make none of their own.
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return SdpMediaAt(hContext->m_hLocalSdp, ucMedia, phMedia);
}

// Strips blanks, tabs and line ends at both ends only, so " a b \r\n" becomes "a b". Text of
// nothing but blanks gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of one file-selector item ("name:value", up to a blank).
bool SelectorItem(const std::string& selector, const char* pItem, std::string* pValue) {
  // With "name:a.txt size:4092", the item "size" gives "4092": no blank follows the value, so it
  // runs to the end of the text. An item without a colon after it counts as not given.
  const size_t at = selector.find(pItem);
  if (at == std::string::npos) return false;
  const size_t colon = selector.find(':', at);
  if (colon == std::string::npos) return false;
  const size_t end = selector.find(' ', colon + 1);
  *pValue =
      selector.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  return true;
}

// An item agrees when both sides give it the same value or neither gives it
// (a file offered without type or size).
bool SelectorsEqual(const std::string& local, const std::string& remote) {
  for (const char* pItem : {"name", "type", "size"}) {
    std::string a, b;
    // Comparing the two return values catches an item that only one side gives. When neither gives
    // it, a and b are both still empty and the item agrees.
    if (SelectorItem(local, pItem, &a) != SelectorItem(remote, pItem, &b) || a != b) return false;
  }
  return true;
}

// File attributes the local line names must come back unchanged.
bool FileAttributesAgree(T_Qor_HSdpMedia hLocal, T_Qor_HSdpMedia hRemote) {
  for (const char* pName : {"file-transfer-id", "file-selector", "file-range"}) {
    SdpText name(pName), local, remote;
    Qor_SdpMediaGetAttributeValue(hLocal, name, &local);
    // The check runs one way: an attribute that only the peer's line carries is not looked at,
    // while one that only the local line carries fails the comparison below.
    if (local.h == nullptr) continue;
    Qor_SdpMediaGetAttributeValue(hRemote, name, &remote);
    if (remote.h == nullptr) return false;
    const std::string a = Trimmed(local.Text()), b = Trimmed(remote.Text());
    // A selector is compared item by item, so the order of its items and items other than the
    // three do not matter. The other two attributes must match as whole text once trimmed.
    if (std::string(pName) == "file-selector" ? !SelectorsEqual(a, b) : a != b) return false;
  }
  return true;
}

}  // namespace

T_Qor_Status SdpNegotiateMsrp(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_Bool* pbOk) {
  *pbOk = 0;
  T_Qor_HSdpMedia hLocal = nullptr, hRemote = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hLocal));
  SDP_TRY(SdpMediaAt(hContext->m_hRemoteSdp, ucMedia, &hRemote));
  std::vector<AcceptType> local, remote;
  SDP_TRY(ReadAcceptTypes(hLocal, &local));
  SDP_TRY(ReadAcceptTypes(hRemote, &remote));
  // Runs parallel to local: marked[j] says that entry j is shared and stays on the line.
  std::vector<bool> marked(local.size(), false);
  for (const AcceptType& r : remote) {
    if (r.type == "*") {
      std::fill(marked.begin(), marked.end(), true);
      break;
    }
    for (size_t j = 0; j < local.size(); ++j) {
      // A local "*" is satisfied by whatever entry the peer lists and keeps the whole local list.
      // The break leaves only the inner loop.
      if (local[j].type == "*") {
        std::fill(marked.begin(), marked.end(), true);
        break;
      }
      // A local "text" without subtype accepts a remote "text/plain", but a local "text/plain"
      // does not accept a remote "text" without subtype.
      if (local[j].type == r.type && (local[j].subtype.empty() || local[j].subtype == r.subtype))
        marked[j] = true;
    }
  }
  // Removal goes from the back so that the indexes still to be visited stay valid: with marks
  // 1,0,0 it removes index 2, then index 1.
  for (size_t j = marked.size(); j > 0; --j)
    if (!marked[j - 1])
      SDP_TRY(Qor_SdpMediaRemoveAcceptTypeAt(hLocal, static_cast<T_Qor_UInt32>(j - 1)));
  const bool any = std::find(marked.begin(), marked.end(), true) != marked.end();
  // A mismatch is a refusal, not an error: the status is success and *pbOk stays 0. The
  // accept-types have been narrowed by then, which is harmless to the caller's flow because it
  // refuses the line.
  if (!FileAttributesAgree(hLocal, hRemote)) return e_Qor_Status_Success;
  *pbOk = any ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_SetMediaAcceptTypes(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 const char* const* ppTypes, T_Qor_UInt8 ucCount) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  T_Qor_UInt32 count = 0;
  SDP_TRY(Qor_SdpMediaGetAcceptTypeCount(hMedia, &count));
  // The given list replaces the old one, so the old entries go first, last index first. A count of
  // 0 therefore leaves the line without accept-types.
  for (; count > 0; --count) SDP_TRY(Qor_SdpMediaRemoveAcceptTypeAt(hMedia, count - 1));
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    if (ppTypes[i] == nullptr) return e_Qor_Status_NullPointer;
    const std::string item = ppTypes[i];
    // "text/plain" splits into "text" and "plain". Without a slash, as in "*", find gives npos,
    // substr takes the whole item and the subtype is left unset.
    const size_t slash = item.find('/');
    SdpText type(item.substr(0, slash)), subtype;
    if (slash != std::string::npos)
      Qor_StringCreateFromAscii(item.substr(slash + 1).c_str(), &subtype);
    SDP_TRY(Qor_SdpMediaAddAcceptType(hMedia, type, subtype));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_SetMediaPathAndPort(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_HString hPath, T_Qor_UInt16 usPort) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  // The path is set before the port, so a failure here leaves the port as it was.
  SDP_TRY(Qor_SdpMediaSetPath(hMedia, hPath));
  return Qor_SdpProvider_SetMediaPort(hContext, ucMedia, usPort);
}

T_Qor_Status Qor_SdpProvider_AddMediaAttribute(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_HString hName, T_Qor_HString hValue) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  return Qor_SdpMediaAddAttribute(hMedia, hName, hValue);
}
