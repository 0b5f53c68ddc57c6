// Files that hold secrets (the configuration): created 0600, written whole
// through a temporary file and a rename, so a crash leaves the old file or
// the new one, never a part.
#ifndef OSTREL_PRIVATE_FILE_H
#define OSTREL_PRIVATE_FILE_H

#include <string>

// Writes bytes to path unless the file exists. True when the file exists
// afterwards (written now or before).
bool PrivateFileWriteOnce(const std::string& path, const std::string& bytes);

#endif
