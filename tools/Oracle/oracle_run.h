// Runs an outside reference program for tests: arguments go straight to the
// program (never through a shell), input bytes through a temporary file.
#ifndef ORACLE_RUN_H
#define ORACLE_RUN_H

#include <cstdint>
#include <string>
#include <vector>

// A temporary file holding the given bytes, removed when the object goes.
class OracleTempFile {
 public:
  explicit OracleTempFile(const std::vector<uint8_t>& bytes);
  ~OracleTempFile();
  OracleTempFile(const OracleTempFile&) = delete;
  OracleTempFile& operator=(const OracleTempFile&) = delete;
  const std::string& Path() const { return m_path; }  // empty when it could not be made

 private:
  std::string m_path;
};

// Runs args[0] (looked up on PATH) with args[1..]; true when it exited with 0,
// with everything it wrote to standard output in *pOutput.
bool Oracle_Run(const std::vector<std::string>& args, std::string* pOutput);

// The SHA-256 digest sha256sum gives the file, in hexadecimal (empty when it cannot).
std::string Oracle_Sha256File(const std::string& path);

// Lower-case hexadecimal text of bytes, and bytes of such text (either case).
std::string Oracle_ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Oracle_FromHex(const std::string& hex);

#endif
