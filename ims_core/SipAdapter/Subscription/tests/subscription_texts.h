// The subscription tests' texts: set-up and body with plain C texts, a
// null text staying null.
#ifndef OSTREL_SUBSCRIPTION_TEXTS_H
#define OSTREL_SUBSCRIPTION_TEXTS_H

#include <memory>

#include "core_text.h"
#include "qor_sip_subscription.h"

// The set-up and body operations with test texts (null stays null).
struct OptText {
  std::unique_ptr<Text> text;
  explicit OptText(const char* pc) {
    if (pc != nullptr) text = std::make_unique<Text>(pc);
  }
  T_Qor_HString h() const { return text ? text->h : nullptr; }
};
inline T_Qor_Status SetupWith(T_Qor_HSipSubscription hSub, const char* pcFrom, const char* pcTo,
                              T_Qor_Int32 iExpires, const char* pcEvent) {
  return Qor_SipSubscriptionSetup(hSub, OptText(pcFrom).h(), OptText(pcTo).h(), iExpires,
                                  OptText(pcEvent).h());
}
inline T_Qor_Status SetBodyWith(T_Qor_HSipSubscription hSub, const char* pcText,
                                const char* pcType) {
  return Qor_SipSubscriptionSetBody(hSub, OptText(pcText).h(), OptText(pcType).h());
}

#endif
