#include "call_outcome.h"

namespace {

struct StatusWords {
  int from, to;  // the statuses the words stand for, both included
  const char* words;
};

// The first row that holds the status wins: single statuses before their
// class.
constexpr StatusWords kStatusWords[] = {
    {404, 404, "Not found"},      {408, 408, "No answer"},  {480, 480, "No answer"},
    {486, 486, "Busy"},           {487, 487, "Cancelled"},  {600, 600, "Busy"},
    {603, 603, "Declined"},       {300, 399, "Redirected"}, {400, 499, "Refused"},
    {500, 599, "Server failure"}, {600, 699, "Declined everywhere"},
};

}  // namespace

std::string CallStatusWords(int sipStatus) {
  for (const StatusWords& row : kStatusWords) {
    if (sipStatus >= row.from && sipStatus <= row.to) {
      return std::string(row.words) + " (" + std::to_string(sipStatus) + ")";
    }
  }
  return "Call failed";
}
