// What a file-transfer listener heard, and the file helpers of the tests
// that move files between two sessions.
#ifndef TRANSFER_HEARD_H
#define TRANSFER_HEARD_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "qor_im_file_transfer.h"
#include "sanitized_build.h"  // large files shrink under AddressSanitizer

// What one side's transfer listener heard.
struct Heard {
  // Guards the three fields below. It isn't recursive, so no method may call another locking one
  // while holding it.
  std::mutex lock;
  std::vector<int> progress, results;
  int completed = 0;

  static void Progress(T_Qor_Int32 iPercent, T_Qor_UserData u) {
    std::lock_guard<std::mutex> guard(Of(u)->lock);
    Of(u)->progress.push_back(iPercent);
  }
  static void Result(T_Qor_Int32 iStatus, T_Qor_UserData u) {
    std::lock_guard<std::mutex> guard(Of(u)->lock);
    Of(u)->results.push_back(iStatus);
  }
  static void Completed(T_Qor_UserData u) {
    std::lock_guard<std::mutex> guard(Of(u)->lock);
    Of(u)->completed++;
  }
  static Heard* Of(T_Qor_UserData u) { return static_cast<Heard*>(u); }
  // Needed before reusing the object: an earlier transfer's final 100 would make the next one's
  // first percentage look like a fall.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    progress.clear();
    results.clear();
    completed = 0;
  }

  // Passes this object as the user data that Of casts back in each callback, so it must outlive
  // the callbacks.
  T_Qor_Status Listen(T_Qor_ImSession h) {
    return Qor_FileTransferAddListener(h, Progress, Result, Completed, this);
  }
  int Completions() {
    std::lock_guard<std::mutex> guard(lock);
    return completed;
  }
  bool Failed() {
    std::lock_guard<std::mutex> guard(lock);
    // Searches all results, so a later one can't hide a 62.
    return std::find(results.begin(), results.end(), 62) != results.end();
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(lock);
    std::string text = "progress";
    for (int p : progress) text += " " + std::to_string(p);
    text += ", results";
    for (int r : results) text += " " + std::to_string(r);
    return text + ", completed " + std::to_string(completed);
  }
  std::string ProgressFault();
};

// Empty for percentages that only rise and end at 100, else what is wrong.
inline std::string ProgressFault(const std::vector<int>& progress) {
  // Strictly rising: 0, 50, 100 passes, while 50, 50, 100 counts as repeated.
  for (size_t i = 1; i < progress.size(); i++)
    if (progress[i] <= progress[i - 1]) return "progress fell or repeated";
  // The empty test comes first because back() on an empty vector is undefined.
  if (progress.empty() || progress.back() != 100) return "progress never reached 100";
  return "";
}

inline std::string Heard::ProgressFault() {
  std::lock_guard<std::mutex> guard(lock);
  // The :: is needed, as the member's own name hides the free function.
  return ::ProgressFault(progress);
}

// The same seed gives the same bytes, so a failing run can be repeated.
inline std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // directory_iterator promises no order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

#endif
