// The call tests' owner of a call: what its observer heard, in order
// ("state 7", "response 0 200", "request 5", ...), waited for with a bound.
#ifndef OSTREL_CALL_OWNER_H
#define OSTREL_CALL_OWNER_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "qor_sip_call.h"

struct Owner {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> heard;
  T_Qor_HSipCall hCall = nullptr;
  void Add(const std::string& item) {
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(item);
    changed.notify_all();
  }
  // Whether the item was heard the given number of times within 10 s.
  bool Heard(const std::string& item, long lTimes = 1) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] {
      return std::count(heard.begin(), heard.end(), item) >= lTimes;
    });
  }
};

#endif
