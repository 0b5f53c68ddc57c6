// What the history says of a call, a file or an image once it is over, and
// of a duration: one table, read by the history page for its stored
// entries and for its live ones when their service ends, so that an entry
// reads the same before and after a restart.
#ifndef OSTREL_HISTORY_TEXT_H
#define OSTREL_HISTORY_TEXT_H

#include <cstdint>
#include <string>

// A stored call's iState: 6 ended after it was connected, 7 ended without
// being connected, 9 still running, 10 refused here (declined) or by the
// far end; from kCallFailedBase on, a placed call the far end refused,
// with its SIP status added (1486: busy).
constexpr int kCallFailedBase = 1000;
// The iState of a call refused with that final status (300 to 699).
int CallFailedState(int sipStatus);

// "Call ended", "Missed call", "Not answered", "Declined",
// "Declined by the other party", "Failed: Busy (486)"; "" for a call still
// running or a state no writer gives.
std::string CallOutcomeText(int state, bool outgoing);
// A transfer's File_iState, 4 completed or 5 not: "File sent",
// "File received", "File not sent", "File not received" (images alike).
std::string TransferOutcomeText(bool image, int state, bool outgoing);
// "12 s", "1 min 12 s", "1 h 2 min"; whole days count into the hours.
std::string DurationText(uint64_t milliseconds);

#endif
