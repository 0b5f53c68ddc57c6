// Whether a new request may join a session that is already up between the
// same parties instead of making one of its own: only a connected session
// that nobody marked "never share", whose privacy the new request keeps,
// and, for a chat, one that already carries IM.
#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"

namespace {

constexpr const char* kImFeature = "+g.oma.sip-im";
// Attribute ids of the Accept-Contact we send and the one we received.
constexpr T_Qor_UInt32 kLocalAcceptContact = 16;
constexpr T_Qor_UInt32 kReceivedAcceptContact = 41;

std::string AttributeText(T_Qor_MSSession hThis, T_Qor_UInt32 eAttribute) {
  Qor_MSOwnedText text;
  if (Qor_IsFailure(Qor_StringCreateFromUtf8("", &text.h)) ||
      Qor_IsFailure(Qor_MSSessionGetAttribute(hThis, eAttribute, text.h))) {
    return std::string();
  }
  return Qor_MSUtf8Of(text.h);
}

bool SameContact(T_Qor_MSSession hThis, T_Qor_Contact hContact, T_Qor_Contact hOther) {
  T_Qor_Bool same = 0;
  return hOther != nullptr &&
         Qor_IsSuccess(
             Qor_ContactProviderIsSameContact(hThis->m_hContactProvider, hContact, hOther, &same)) &&
         same != 0;
}

// The peer named by the identity it asserted, else by the contact the
// session was made with.
bool IsThePeer(T_Qor_MSSession hThis, T_Qor_Contact hRemote) {
  T_Qor_UInt32 kind = e_Qor_ContactUriKind_Empty;
  Qor_MSOwnedText uri;
  if (Qor_IsSuccess(Qor_ContactProviderGetContactUriKind(hThis->m_hContactProvider, hRemote,
                                                         &kind)) &&
      Qor_IsSuccess(Qor_ContactProviderGetContactUri(hThis->m_hContactProvider, hRemote, &uri.h))) {
    const std::string asserted = AttributeText(hThis, kind == e_Qor_ContactUriKind_Sip
                                                          ? e_Qor_MSAttributePeerSipUri
                                                          : e_Qor_MSAttributePeerTelUri);
    const std::string wanted = Qor_MSUtf8Of(uri.h);
    if (!asserted.empty() && !wanted.empty() && asserted.find(wanted) != std::string::npos) {
      return true;
    }
  }
  return SameContact(hThis, hRemote, hThis->m_hRemoteContact);
}

}  // namespace

bool Qor_MSSessionMatchesContacts(T_Qor_MSSession hSession, T_Qor_Contact hLocal,
                                  T_Qor_Contact hRemote, T_Qor_Bool bPrivacy) {
  if (Qor_IsFailure(Qor_MSSessionLock(hSession))) return false;
  const bool privacyKept = hSession->m_bIncoming != 0 ? hSession->m_stHeaders.m_bPrivacy == 0
                                                      : hSession->m_stHeaders.m_bPrivacy != 0 ||
                                                            bPrivacy == 0;
  const bool match = hSession->m_bNoReuse == 0 &&
                     hSession->m_eState == e_Qor_MSSessionStateConnected && privacyKept &&
                     SameContact(hSession, hLocal, hSession->m_hLocalContact) &&
                     IsThePeer(hSession, hRemote);
  Qor_MSSessionUnlock(hSession);
  return match;
}

bool Qor_MSSessionIsImSession(T_Qor_MSSession hSession) {
  if (Qor_IsFailure(Qor_MSSessionLock(hSession))) return false;
  const std::string features =
      AttributeText(hSession, hSession->m_bIncoming != 0 ? kReceivedAcceptContact
                                                         : kLocalAcceptContact);
  Qor_MSSessionUnlock(hSession);
  return features.find(kImFeature) != std::string::npos;
}
