// What each party was last heard to accept (the Accept of its answer to
// our OPTIONS, or of its 415 to our CPIM envelope), by bare URI: page-mode
// texts go to it in a CPIM envelope only when that envelope is among what
// it takes, or when nothing was heard. The oldest parties are forgotten
// first, so that the parties a stranger makes us meet cost a bounded list.
#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <string>

#include "ims_service_api_private.h"
#include "qor_mutex.h"

namespace {

constexpr size_t kPartiesMax = 1024;

Qor_StaticMutex g_acceptLock;
std::map<std::string, std::string> g_accepted;
std::deque<std::string> g_acceptedOrder;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A media range's q value says "not at all" (RFC 3261 §20.1, RFC 7231 §5.3.1).
bool Refused(const std::string& params) {
  size_t at = 0;
  while ((at = params.find(';', at)) != std::string::npos) {
    const std::string param = Lower(Trimmed(params.substr(at + 1, params.find(';', at + 1) - at - 1)));
    ++at;
    if (param.compare(0, 2, "q=") != 0) continue;
    const std::string q = Trimmed(param.substr(2));
    return q.find_first_not_of("0.") == std::string::npos && !q.empty();
  }
  return false;
}

}  // namespace

namespace ims_api {

bool AcceptTakesCpim(const std::string& accept) {
  size_t start = 0;
  while (start <= accept.size()) {
    const size_t end = std::min(accept.find(',', start), accept.size());
    const std::string range = accept.substr(start, end - start);
    const size_t semicolon = range.find(';');
    const std::string type = Lower(Trimmed(range.substr(0, semicolon)));
    const bool named = type == "message/cpim" || type == "message/*" || type == "*/*";
    if (named && !(semicolon != std::string::npos && Refused(range.substr(semicolon))))
      return true;
    start = end + 1;
  }
  return false;
}

void KeepPeerAccept(const std::string& peer, const std::string& accept) {
  if (peer.empty()) return;
  Qor_MutexGuard guard(g_acceptLock.Get());
  const auto kept = g_accepted.insert_or_assign(peer, accept);
  if (!kept.second) return;
  g_acceptedOrder.push_back(peer);
  if (g_acceptedOrder.size() <= kPartiesMax) return;
  g_accepted.erase(g_acceptedOrder.front());
  g_acceptedOrder.pop_front();
}

bool PeerTakesCpim(const std::string& peer) {
  Qor_MutexGuard guard(g_acceptLock.Get());
  const auto it = g_accepted.find(peer);
  return it == g_accepted.end() || AcceptTakesCpim(it->second);
}

void ForgetPeerAccepts() {
  Qor_MutexGuard guard(g_acceptLock.Get());
  g_accepted.clear();
  g_acceptedOrder.clear();
}

}  // namespace ims_api
