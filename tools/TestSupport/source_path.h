// Where a test's own source file lies, to find the fixtures beside it.
#ifndef OSTREL_TEST_SOURCE_PATH_H
#define OSTREL_TEST_SOURCE_PATH_H

#include <filesystem>

// __FILE__ as a path that opens from any folder. ccache with a base_dir
// (set where worktrees share one cache) hands the compiler source paths
// relative to the build folder it runs in, while tests run in their
// component's folder below it: a relative path is taken from the build
// folder, the one above the program that holds CMakeCache.txt.
inline std::filesystem::path SourcePath(const char* pcFile) {
  const std::filesystem::path file(pcFile);
  if (file.is_absolute()) return file;
  std::error_code error;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (; !error && dir != dir.root_path(); dir = dir.parent_path())
    if (std::filesystem::exists(dir / "CMakeCache.txt")) return (dir / file).lexically_normal();
  return file;
}

#endif
