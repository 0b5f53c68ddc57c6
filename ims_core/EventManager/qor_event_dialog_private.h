// The dialog event package's pure steps: the "Event" filter a watcher's
// SUBSCRIBE carries, the expiry a watcher is granted, who may watch, and
// the dialog-info document its NOTIFYs carry. Kept apart from the package's
// records so that tests and the fuzz target reach them without a line.
#ifndef QOR_EVENT_DIALOG_PRIVATE_H
#define QOR_EVENT_DIALOG_PRIVATE_H

#include <string>
#include <string_view>
#include <vector>

#include "qor_event_manager.h"
#include "qor_types.h"

// The parameters of an Event header "dialog;call-id=..;from-tag=..;to-tag=..".
struct T_Qor_DialogFilter {
  std::string sCallId, sFromTag, sToTag;  // empty when absent
};

// The handler criterion: the value up to its first ";", trimmed, is
// "dialog" exactly (case counts).
bool Qor_DialogEventIsDialogEvent(std::string_view event);
// The filter parameters of an Event header; without ";" every field stays empty.
T_Qor_DialogFilter Qor_DialogEventReadFilter(std::string_view event);

// The answer to a watcher asking for uiAsked seconds: 423 for 1 to 59
// (Min-Expires 60), else 200 with *puiGranted at most 3600 (0 is a fetch).
constexpr T_Qor_UInt32 kQor_DialogMinExpires = 60;
constexpr T_Qor_UInt32 kQor_DialogMaxExpires = 3600;
T_Qor_UInt16 Qor_DialogEventGrantExpiry(T_Qor_UInt32 uiAsked, T_Qor_UInt32* puiGranted);

// A watcher may see the line's dialogs when its address is one of the
// line's own identities (URIs compared without angle brackets and display
// names, scheme and host without case).
bool Qor_DialogEventWatcherAllowed(std::string_view watcher,
                                   const std::vector<std::string>& ownIdentities);
// The address inside "<...>", or the whole text trimmed.
std::string Qor_DialogEventBareUri(std::string_view uri);

// One dialog element: its id (a per-session counter) and dialog state 1 to 5.
struct T_Qor_DialogEntry {
  T_Qor_UInt32 uiId;
  T_Qor_Int32 eState;
};
// The state's text ("trying" .. "terminated"); a session without a dialog
// state yet shows as "trying".
const char* Qor_DialogEventStateText(T_Qor_Int32 eState);
// Text with the five XML special characters written as entities.
std::string Qor_DialogEventXmlEscape(std::string_view text);
// The whole application/dialog-info+xml document.
std::string Qor_DialogEventDocument(T_Qor_UInt32 uiVersion, bool bFull, std::string_view entity,
                                    const std::vector<T_Qor_DialogEntry>& dialogs);

// The package living inside an event manager: it serves SUBSCRIBE for
// "dialog" and follows the session manager's dialog states. Create answers
// 18 for a null result and 11 when its handler is registered already.
struct T_Qor_DialogEventPackage;
T_Qor_Status Qor_DialogEventPackageCreate(T_Qor_HEventManager hEventManager,
                                          T_Qor_DialogEventPackage** ppPackage);
// Ends every watcher with a terminating NOTIFY (noresource) and frees the package.
void Qor_DialogEventPackageDestroy(T_Qor_DialogEventPackage** ppPackage);

#endif
