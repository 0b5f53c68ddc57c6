// A sender's retry of a standalone message in a new transaction (its 200
// lost on the way, say) names the imdn.Message-ID it gave the message
// before, which RFC 5438 keeps unique per sender: the repeat is answered
// as the first was, but the application has the message once. The ids of
// the latest messages of the latest senders are kept, a bounded number
// of each, so that a stranger inventing senders or ids costs bounded
// memory.
#include <algorithm>
#include <deque>
#include <list>

#include "qor_im_pager_private.h"

namespace {

constexpr size_t kSendersKept = 64;
constexpr size_t kIdsPerSender = 32;

struct SenderIds {
  std::string sender;
  std::deque<std::string> ids;  // oldest first
};

// The latest sender first.
std::list<SenderIds>& Recent() {
  static std::list<SenderIds> recent;
  return recent;
}

// The sender's entry, made the latest; null when the sender is not kept.
SenderIds* Latest(const std::string& sender) {
  std::list<SenderIds>& recent = Recent();
  const auto found = std::find_if(recent.begin(), recent.end(),
                                  [&](const SenderIds& s) { return s.sender == sender; });
  if (found == recent.end()) return nullptr;
  recent.splice(recent.begin(), recent, found);
  return &recent.front();
}

}  // namespace

bool QorImpRepeated(const std::string& sender, const std::string& imdnId) {
  const SenderIds* p = Latest(sender);
  return p != nullptr && std::find(p->ids.begin(), p->ids.end(), imdnId) != p->ids.end();
}

void QorImpRemember(const std::string& sender, const std::string& imdnId) {
  SenderIds* p = Latest(sender);
  if (p == nullptr) {
    Recent().push_front({sender, {}});
    if (Recent().size() > kSendersKept) Recent().pop_back();
    p = &Recent().front();
  }
  p->ids.push_back(imdnId);
  if (p->ids.size() > kIdsPerSender) p->ids.pop_front();
}

void QorImpForgetRepeats() { Recent().clear(); }
