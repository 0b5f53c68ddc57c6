#include "display_check.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

bool Named(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && value[0] != '\0';
}

bool Connects(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  std::strncpy(address.sun_path + offset, path.c_str(), sizeof address.sun_path - 1 - offset);
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return answers;
}

// ":N" or ":N.S" (or "unix:N"): the server's socket in /tmp/.X11-unix.
// Other forms reach a server over the network, which only the toolkit
// can try.
bool LocalServerAnswers(const std::string& display) {
  std::string rest = display;
  if (rest.rfind("unix:", 0) == 0) rest = rest.substr(4);
  if (rest.empty() || rest[0] != ':') return true;
  const std::string number = rest.substr(1, rest.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The server's abstract socket first (the one in this network
  // namespace), then its socket file.
  return Connects(path, true) || Connects(path, false);
}

}  // namespace

bool DisplayAvailable(std::string* pWhy) {
  if (Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM")) return true;
  if (!Named("DISPLAY")) {
    *pWhy = "no display: DISPLAY is not set";
    return false;
  }
  const std::string display = getenv("DISPLAY");
  if (LocalServerAnswers(display)) return true;
  *pWhy = "no display: the X server " + display + " does not answer";
  return false;
}
