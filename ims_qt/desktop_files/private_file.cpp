/*
 * Writes a file whole, and only where none exists. An existing path is left alone, and the result
 * says whether it is a regular file. Otherwise the bytes go to a temporary file beside it, are
 * synced to disk, and only then get the final name through link().
 */
#include "private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

}  // namespace

bool PrivateFileWriteOnce(const std::string& path, const std::string& bytes) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // mkstemp creates it 0600
  if (fd < 0) return false;
  const bool written = WriteAllTo(fd, bytes);
  close(fd);
  // link() refuses to replace: a file another start wrote meanwhile stays.
  const bool placed = written && (link(temporary.c_str(), path.c_str()) == 0 ||
                                  lstat(path.c_str(), &info) == 0);
  unlink(temporary.c_str());
  return placed;
}
