// The names that traces give to session states and precondition modes.
#include <array>

#include "qor_session_private.h"

namespace {

// Turns session states and precondition modes into text for traces by indexing two fixed tables.
// The order of the entries must follow the numeric codes, and a code outside its table yields "?"
// instead of a read past the end.
constexpr std::array<const char*, 17> kStateNames = {
    "Idle",      "Connecting",     "Retrying",      "Reserving",      "Cancelling", "Ringing",
    "Inviting",  "Rejecting",      "Proceeding",    "Accepting",      "RemoteAccepted",
    "LocalAccepted", "Connected",  "LocalModifying", "RemoteModifying", "Disconnecting",
    "Disconnected"};

constexpr std::array<const char*, 3> kModeNames = {"IETF", "3GPP_REL5", "3GPP_REL6"};

}  // namespace

const char* Qor_SessionManagerStateName(T_Qor_Int32 eState) {
  // The state table has 17 entries, so 16 gives "Disconnected" while 17 and -1 give "?".
  if (eState < 0 || static_cast<size_t>(eState) >= kStateNames.size()) return "?";
  return kStateNames[static_cast<size_t>(eState)];
}

const char* Qor_SessionManagerModeName(T_Qor_Int32 eMode) {
  if (eMode < 0 || static_cast<size_t>(eMode) >= kModeNames.size()) return "?";
  return kModeNames[static_cast<size_t>(eMode)];
}
