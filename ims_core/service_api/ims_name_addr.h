// The name-addr text of a party for applications, from a display text that
// came off the wire and the party's URI.
#ifndef IMS_NAME_ADDR_H
#define IMS_NAME_ADDR_H

#include <string>
#include <string_view>

#include "qor_string.h"
#include "qor_types.h"

namespace ims_api {

// The display text as it goes between the quotes: without enclosing
// quotes, angle brackets, control characters or malformed UTF-8, quotes and backslashes
// escaped, blanks trimmed; empty when nothing is left.
std::string SafeDisplay(std::string_view display);
// "display"<uri>, or the URI alone when the safe display text is empty.
T_Qor_Status NameAddrText(const std::string& display, T_Qor_HString hUri, std::string* pText);

}  // namespace ims_api

#endif
