// Feature-tag texts: the ";"-separated IMS service tags that services ask
// to register. Tags are merged and compared as whole tags: "+g.oma.sip-im"
// is not the same tag as "+g.oma.sip-im.large", nor contained in it.
#include <vector>

#include "qor_reg_provider_private.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 108;

// The pieces of a list cut at every ";"; a ";" at the very end adds none.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size() || (start == 0 && text.empty())) {
    const size_t end = text.find(';', start);
    pieces.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

// The tag's name: a feature parameter may carry a value after "=".
std::string NameOf(const std::string& piece) { return piece.substr(0, piece.find('=')); }

bool Holds(const std::vector<std::string>& pieces, const std::string& piece) {
  for (const std::string& held : pieces)
    if (held == piece) return true;
  return false;
}

}  // namespace

bool QorRegHasFeatureTag(const std::string& tags, const std::string& tag) {
  for (const std::string& piece : Pieces(tags))
    if (!piece.empty() && (piece == tag || NameOf(piece) == tag)) return true;
  return false;
}

T_Qor_Status Qor_RegProviderMergeFeatureTags(T_Qor_HString hList, T_Qor_HString* phMerged) {
  if (hList == nullptr || phMerged == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  std::vector<std::string> merged;
  std::string text;
  for (const std::string& piece : Pieces(QorRegText(hList))) {
    // An empty piece is kept as the empty entry it was.
    if (!piece.empty() && Holds(merged, piece)) continue;
    text += (merged.empty() ? "" : ";") + piece;
    merged.push_back(piece);
  }
  const T_Qor_Status status = QorRegMakeText(text, phMerged);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

T_Qor_Status Qor_RegProviderFeatureTagsChanged(T_Qor_Registration* pRegistration,
                                               T_Qor_HString hNewTags, T_Qor_Bool* pbChanged) {
  T_Qor_RegContact* pContact = nullptr;
  if (pRegistration == nullptr || hNewTags == nullptr || pbChanged == nullptr ||
      Qor_IsFailure(Qor_RegProviderGetFirstContact(pRegistration, &pContact)) ||
      pContact->hFeatureTags == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  const std::vector<std::string> registered = Pieces(QorRegText(pContact->hFeatureTags));
  const std::vector<std::string> wanted = Pieces(QorRegText(hNewTags));
  // The same tags in another order are the same registration.
  bool changed = QorRegText(pContact->hFeatureTags).size() != QorRegText(hNewTags).size();
  for (const std::string& piece : wanted) changed = changed || !Holds(registered, piece);
  *pbChanged = changed ? 1 : 0;
  return e_Qor_Status_Success;
}
