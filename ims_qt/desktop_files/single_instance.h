// One running program per user: an exclusive lock on "ostrel.lock" in the
// runtime folder. The kernel drops the lock with the process, however it
// ends, so the lock of a crashed program is taken over by the next start
// (a shared-memory guard outlived such a crash and blocked every start).
#ifndef OSTREL_SINGLE_INSTANCE_H
#define OSTREL_SINGLE_INSTANCE_H

#include <string>

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock in folder, waiting up to waitMs while another process
  // holds it (a restarted program waits for the old one to end). False
  // while another holds it, or when the lock file cannot be made or
  // opened: then *pError (when given) names the file and why, since no
  // other program runs.
  bool Acquire(const std::string& folder, int waitMs, std::string* pError = nullptr);
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

#endif
