// What the desktop tests run on: an Xvfb display of the test's own (its
// number chosen by the server, -displayfd), a fresh home with its XDG
// folders, the C.UTF-8 locale, and small helpers over xdotool, xwd and
// ImageMagick.
#ifndef OSTREL_DESKTOP_SESSION_H
#define OSTREL_DESKTOP_SESSION_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// X11's Status macro: Qt's settings header undoes it, but a precompiled Qt
// has read that header before this one, and nothing here needs it.
#undef Status
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "temp_dir.h"

// Output of a shell command line built by the test itself (no outside text).
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A whole file's text; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline unsigned FileMode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
}

// A file of that name in the folder of the running program.
inline std::string BesideProgram(const std::string& name) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string program(path, n > 0 ? static_cast<size_t>(n) : 0);
  return program.substr(0, program.rfind('/') + 1) + name;
}

class DesktopSession {
 public:
  // overTcp: the display also takes X clients over TCP, without access
  // control, from wherever the test's network reaches (a program in a
  // network namespace of its own cannot tell this display's local socket
  // from another test's: display numbers are only unique per network).
  // screen: the display's size, as Xvfb takes it ("1366x768").
  explicit DesktopSession(bool overTcp = false, const std::string& screen = "1280x1024")
      : m_overTcp(overTcp), m_screen(screen) {
    // Servers started at the same moment by parallel tests may pick the
    // same free display number; the one that loses the race exits, so a
    // failed start is tried again a few times before the test hears of it.
    std::string number;
    for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) number = StartXvfb();
    if (number.empty()) {
      fprintf(stderr, "no Xvfb; its log:\n%s\n", Slurp(m_home.File("xvfb.log")).c_str());
      return;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("HOME", m_home.Path().c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    // GStreamer keeps its plugin registry in the home, so a fresh home makes
    // every test process scan every installed plugin again, seconds of it,
    // while the core's media player waits in its start. The registry only
    // lists the installed plugins, GStreamer checks it against them on each
    // start and replaces it whole, so the programs of one build share it.
    setenv("GST_REGISTRY_1_0", BesideProgram("gstreamer-registry.bin").c_str(), 1);
    // No session bus of the developer's: the program would keep its
    // password in the developer's own secret store. A test that wants a
    // secret store starts one in a bus of its own.
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                            "DBUS_SESSION_BUS_ADDRESS"}) {
      unsetenv(xdg);
    }
  }
  ~DesktopSession() {
    if (m_xvfb != nullptr) m_xvfb->Stop();
    delete m_xvfb;
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool Ready() const { return !m_display.empty(); }
  const std::string& Display() const { return m_display; }
  std::string Home(const std::string& below = "") const { return m_home.File(below); }
  std::string ConfigFolder() const { return Home(".config/ostrel"); }
  std::string DataFolder() const { return Home(".local/share/ostrel"); }
  std::string TracesFolder() const { return Home(".local/state/ostrel"); }

  // The visible windows as "id name" lines.
  std::string VisibleWindows() const {
    return Capture(
        "for w in $(xdotool search --onlyvisible --name '.*'); do "
        "echo \"$w $(xdotool getwindowname $w)\"; done");
  }
  // The first visible window named exactly name, other than except,
  // waiting for it up to timeoutMs; "" when none appears. (xdotool's own
  // name search matches other titles of a window too.)
  std::string WaitWindow(const std::string& name, int timeoutMs = 20000,
                         const std::string& except = "") const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(VisibleWindows());
      for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || line.substr(blank + 1) != name) continue;
        const std::string id = line.substr(0, blank);
        if (id != except) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  bool WindowGone(const std::string& id, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (VisibleWindows().find(id + " ") == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Keys to a window as a person types them (no window manager: focus, not activate).
  void Keys(const std::string& window, const std::string& keys) const {
    Capture("timeout 10 xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys);
  }
  void Type(const std::string& window, const std::string& text) const {
    KeepKeysFor(text);
    Capture("timeout 10 xdotool windowfocus --sync " + window + " type --delay 20 '" + text + "'");
  }
  // Gives every character of text beyond ASCII a key of its own for the
  // rest of the session. xdotool would otherwise bind a spare key for each
  // such character and take it back at once, and a program that looks the
  // key up after that reads nothing.
  void KeepKeysFor(const std::string& text) const {
    ::Display* x = XOpenDisplay(m_display.c_str());
    if (x == nullptr) return;
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(x, &first, &last);
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &perCode);
    int code = last;
    for (size_t i = 0; i < text.size();) {
      const unsigned char lead = static_cast<unsigned char>(text[i]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      unsigned long c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t k = 1; k < length && i + k < text.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += length;
      const KeySym sym = c < 0x100 ? c : 0x1000000 + c;
      if (c < 0x80 || XKeysymToKeycode(x, sym) != 0) continue;
      // A key with no symbol of its own, from the top of the range.
      while (code >= first && map[(code - first) * perCode] != NoSymbol) --code;
      if (code < first) break;
      KeySym syms[] = {sym, sym};
      XChangeKeyboardMapping(x, code, 2, syms, 1);
      map[(code - first) * perCode] = sym;
      XSync(x, False);
    }
    XFree(map);
    XCloseDisplay(x);
  }
  // A mouse click at (width - dx, height - dy) of the window: where a
  // dialog's last button sits.
  void ClickFromBottomRight(const std::string& window, int dx, int dy) const {
    const std::string geometry = Capture("xdotool getwindowgeometry --shell " + window);
    const auto value = [&](const std::string& key) {
      const size_t at = geometry.find(key + "=");
      return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
    };
    ClickAt(window, value("WIDTH") - dx, value("HEIGHT") - dy);
  }
  // A mouse click at (x, y) of the window, as a person clicks there.
  void ClickAt(const std::string& window, int x, int y) const {
    Capture("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
            std::to_string(y) + " click 1");
  }
  // What a window manager sends when the user clicks the close button.
  void AskToClose(const std::string& window) const {
    ::Display* x = XOpenDisplay(m_display.c_str());
    if (x == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(x);
  }
  // The whole screen as a PNG at path (compressed lightly: the shots are
  // kept, not shipped, and a full-HD one took a second at the default).
  // xwd stops with BadDrawable when a window goes while it reads the
  // screen: a later try reads the screen as it is by then.
  bool Screenshot(const std::string& path) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      unlink(path.c_str());
      Capture("xwd -root -silent -display " + m_display +
              " | convert xwd:- -define png:compression-level=1 png:" + path + " || rm -f " + path);
      struct stat info {};
      if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return true;
    }
    return false;
  }

 private:
  // Starts Xvfb and answers the display number it chose, empty when it
  // did not start.
  std::string StartXvfb() {
    delete m_xvfb;
    m_xvfb = nullptr;
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                     "-screen", "0", m_screen + "x24", "-noreset"};
    const std::vector<std::string> tcp = {"-listen", "tcp", "-ac"};
    const std::vector<std::string> local = {"-nolisten", "tcp"};
    args.insert(args.end(), (m_overTcp ? tcp : local).begin(), (m_overTcp ? tcp : local).end());
    m_xvfb = new PeerProcess(args, m_home.File("xvfb.log"));
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    return n > 0 ? Trimmed(buffer) : "";
  }

  bool m_overTcp;
  std::string m_screen;
  TempDir m_home;
  PeerProcess* m_xvfb = nullptr;
  std::string m_display;
};

#endif
