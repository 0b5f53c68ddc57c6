// A range of ports as the configuration keeps it ("6000,6199") and as a
// person reads and types it ("6000–6199"; a hyphen, a dash or a comma
// between the two, blanks around them, or one port alone).
#ifndef OSTREL_PORT_RANGE_H
#define OSTREL_PORT_RANGE_H

#include <string>
#include <string_view>

// The stored range as shown: the two ports with an en dash between them;
// anything else unchanged.
std::string PortRangeShown(std::string_view stored);
// The typed range in the stored form; false (and *pStored untouched) for
// anything but one or two ports from 1 to 65535, the first not above the
// last.
bool PortRangeFromTyped(std::string_view typed, std::string* pStored);

#endif
