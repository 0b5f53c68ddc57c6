/*
 * Turns a stored outcome code or a length in milliseconds into English words; nothing is kept
 * between calls, and a code without words gives an empty string.
 */
#include "history_text.h"

#include "call_outcome.h"

namespace {

constexpr int kEnded = 6;
constexpr int kNotConnected = 7;
constexpr int kRefused = 10;
constexpr int kCompleted = 4;
constexpr int kNotCompleted = 5;

}  // namespace

int CallFailedState(int sipStatus) { return kCallFailedBase + sipStatus; }

std::string CallOutcomeText(int state, bool outgoing) {
  if (state == kEnded) return "Call ended";
  if (state == kNotConnected) return outgoing ? "Not answered" : "Missed call";
  if (state == kRefused) return outgoing ? "Declined by the other party" : "Declined";
  // A stored 1486 becomes 486 again here; 9, a running call, becomes -991, misses the range below
  // and ends as the empty string.
  const int status = state - kCallFailedBase;
  if (status >= 300 && status <= 699) return "Failed: " + CallStatusWords(status);
  return "";
}

std::string TransferOutcomeText(bool image, int state, bool outgoing) {
  if (state != kCompleted && state != kNotCompleted) return "";
  const std::string what = image ? "Image " : "File ";
  const std::string way = outgoing ? "sent" : "received";
  return what + (state == kCompleted ? "" : "not ") + way;
}

std::string DurationText(uint64_t milliseconds) {
  const uint64_t seconds = milliseconds / 1000;
  const uint64_t hours = seconds / 3600;
  // The remainder leaves out the minutes already counted as hours: 3779 s is 62 minutes, so 1 h 2
  // min, its 59 s dropped.
  const uint64_t minutes = seconds / 60 % 60;
  if (hours != 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  if (minutes != 0) return std::to_string(minutes) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds) + " s";
}
