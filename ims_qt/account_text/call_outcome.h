// What a refused call's final SIP status says to the user: one table, read
// by the conversation page and the dial pad alike.
#ifndef OSTREL_CALL_OUTCOME_H
#define OSTREL_CALL_OUTCOME_H

#include <string>

// 404 "Not found", 408 and 480 "No answer", 486 and 600 "Busy", 487
// "Cancelled", 603 "Declined", and every other status by its class
// ("Redirected", "Refused", "Server failure", "Declined everywhere");
// the status follows in brackets, as in "Busy (486)". A number that is no
// final status gives "Call failed".
std::string CallStatusWords(int sipStatus);

#endif
