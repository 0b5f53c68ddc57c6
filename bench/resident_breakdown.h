// Where a running process's resident memory sits, from /proc/<pid>/smaps:
// each mapping's resident kilobytes put in a category by what backs it
// (the program itself, Qt, WebKit, GStreamer, fonts, SQLite, other
// libraries, thread stacks, the allocator's heaps, other anonymous memory,
// shared images of the X server). A library's zero-filled data (the
// anonymous mapping just after its file's) counts to the library. A
// thread's stack is the mapping that holds the stack pointer the thread
// was last seen with in a system call (/proc/<pid>/task/*/syscall).
#ifndef OSTREL_BENCH_RESIDENT_BREAKDOWN_H
#define OSTREL_BENCH_RESIDENT_BREAKDOWN_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ResidentBreakdown {
  long rssKiB = 0;  // the process's resident set
  long pssKiB = 0;  // its shared pages divided among their sharers
  int threads = 0;
  std::map<std::string, long> byCategory;  // resident KiB
  std::map<std::string, long> byFile;      // resident KiB of each library or file mapped
};

namespace resident_breakdown {

// glibc's allocator gives each further arena heaps of 64 MiB address
// space, aligned to their size.
constexpr uint64_t kArenaHeapSize = 64ull << 20;

struct Mapping {
  uint64_t start = 0, end = 0;
  std::string perms, path;
  long rssKiB = 0;
};

inline bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The category of a mapping backed by a file or named by the kernel; ""
// for anonymous memory.
inline std::string FileCategory(const std::string& path, const std::string& program) {
  struct Rule {
    const char* part;
    const char* category;
  };
  static const Rule kRules[] = {
      {"libQt5WebKit", "WebKit"},
      {"libicu", "ICU (Qt, WebKit)"},
      {"libQt5", "Qt"},
      {"/qt5/plugins/", "Qt"},
      {"libgst", "GStreamer"},
      {"/gstreamer-1.0/", "GStreamer"},
      {"gstreamer-registry", "GStreamer"},
      {"libsqlite3", "SQLite"},
      {".db", "SQLite"},
      {"/fonts/", "fonts"},
      {"fontconfig", "fonts"},
      {"libfreetype", "fonts"},
      {"libharfbuzz", "fonts"},
      {"/SYSV", "X shared images"},
      {"memfd:", "X shared images"},
      {"[heap]", "allocator, main heap"},
      {"[stack]", "thread stacks"},
  };
  if (path == program) return "our program";
  for (const Rule& rule : kRules)
    if (Contains(path, rule.part)) return rule.category;
  if (Contains(path, ".so")) return "other libraries";
  if (path.empty()) return "";
  return path[0] == '[' ? "kernel" : "other files";
}

inline std::vector<Mapping> Mappings(pid_t pid) {
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(smaps, line);) {
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {  // a mapping's first line: "start-end perms offset dev inode path"
      Mapping mapping;
      mapping.start = std::stoull(line.substr(0, dash), nullptr, 16);
      mapping.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      std::istringstream fields(line.substr(space + 1));
      std::string offset, device, inode;
      fields >> mapping.perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping.path);
      mappings.push_back(mapping);
    } else if (!mappings.empty() && line.rfind("Rss:", 0) == 0) {
      mappings.back().rssKiB = std::stol(line.substr(4));
    }
  }
  return mappings;
}

// The stack pointers of the threads blocked in a system call.
inline std::vector<uint64_t> StackPointers(pid_t pid, int* threads) {
  std::vector<uint64_t> pointers;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return pointers;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ++*threads;
    std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
    std::vector<std::string> fields;
    for (std::string field; syscall >> field;) fields.push_back(field);
    if (fields.size() == 9) pointers.push_back(std::stoull(fields[7], nullptr, 16));
  }
  closedir(dir);
  return pointers;
}

// An anonymous mapping: a thread's stack, a library's zero-filled data
// (libraryBefore: the category of a library's mapping ending where this
// one starts), an arena's heap, or other.
inline std::string AnonymousCategory(const Mapping& mapping, const std::vector<uint64_t>& stacks,
                                     const std::string& libraryBefore) {
  for (uint64_t sp : stacks)
    if (sp >= mapping.start && sp < mapping.end) return "thread stacks";
  if (!libraryBefore.empty()) return libraryBefore;
  if (mapping.start % kArenaHeapSize == 0) return "allocator, thread arenas";
  return "anonymous, other (large allocations, JavaScript heap)";
}

inline long SmapsRollup(pid_t pid, const char* key) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

}  // namespace resident_breakdown

inline ResidentBreakdown ResidentOf(pid_t pid) {
  using namespace resident_breakdown;
  ResidentBreakdown breakdown;
  char target[4096];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
  const std::string program(target, n > 0 ? static_cast<size_t>(n) : 0);
  const std::vector<uint64_t> stacks = StackPointers(pid, &breakdown.threads);
  std::string library;  // the category of the file mapping just before
  uint64_t libraryEnd = 0;
  for (const Mapping& mapping : Mappings(pid)) {
    std::string category = FileCategory(mapping.path, program);
    const bool file = !category.empty() && mapping.path[0] != '[';
    if (category.empty())
      category = AnonymousCategory(mapping, stacks, mapping.start == libraryEnd ? library : "");
    breakdown.byCategory[category] += mapping.rssKiB;
    if (file) breakdown.byFile[mapping.path] += mapping.rssKiB;
    library = file ? category : "";
    libraryEnd = mapping.end;
  }
  breakdown.rssKiB = SmapsRollup(pid, "Rss:");
  breakdown.pssKiB = SmapsRollup(pid, "Pss:");
  return breakdown;
}

// The rows of a map, largest first, down to the first below floorKiB.
inline std::vector<std::pair<long, std::string>> Largest(const std::map<std::string, long>& map,
                                                         long floorKiB) {
  std::vector<std::pair<long, std::string>> rows;
  for (const auto& [name, kib] : map)
    if (kib >= floorKiB) rows.emplace_back(kib, name);
  std::sort(rows.rbegin(), rows.rend());
  return rows;
}

inline void PrintBreakdown(const char* who, const ResidentBreakdown& b) {
  std::printf("%s: resident %.1f MiB (proportional %.1f MiB), %d threads\n", who,
              b.rssKiB / 1024.0, b.pssKiB / 1024.0, b.threads);
  for (const auto& [kib, category] : Largest(b.byCategory, 100))
    std::printf("  %-55s %8.1f MiB\n", category.c_str(), kib / 1024.0);
  std::printf("  of which the files mapped with 1 MiB or more:\n");
  for (const auto& [kib, path] : Largest(b.byFile, 1024))
    std::printf("    %-53s %8.1f MiB\n", path.substr(path.rfind('/') + 1).c_str(), kib / 1024.0);
}

#endif
