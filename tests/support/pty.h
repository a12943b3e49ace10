// A pseudo-terminal for the runs of velta on a terminal of its own, shared
// by the end-to-end tests and the POSIX whole-program tests: made with a
// window size, and read back in the order velta wrote to it. Nothing of the
// product is used here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velta::test {

// The master side, and a descriptor of the terminal (the slave side) that
// the test keeps: through it the test sees the terminal's modes, and the
// master never sees the terminal's end while velta's run ends.
struct Pty {
  int Master = -1;
  int Tty = -1;
  std::string Name;  // of the terminal, for the run to open
};

inline void PtyFailed(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new pseudo-terminal with that window size. Its output goes out as it is
// written (no CR put before LF); input and echo keep the modes a terminal
// starts with.
inline Pty OpenPty(unsigned short columns, unsigned short lines) {
  Pty pty;
  pty.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.Master < 0 || grantpt(pty.Master) != 0 || unlockpt(pty.Master) != 0) {
    PtyFailed("posix_openpt");
  }
  pty.Name = ptsname(pty.Master);
  pty.Tty = open(pty.Name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.Tty < 0) PtyFailed("open " + pty.Name);
  termios modes{};
  if (tcgetattr(pty.Tty, &modes) != 0) PtyFailed("tcgetattr");
  modes.c_oflag &= static_cast<tcflag_t>(~OPOST);
  if (tcsetattr(pty.Tty, TCSANOW, &modes) != 0) PtyFailed("tcsetattr");
  winsize size{};
  size.ws_col = columns;
  size.ws_row = lines;
  if (ioctl(pty.Master, TIOCSWINSZ, &size) != 0) PtyFailed("TIOCSWINSZ");
  return pty;
}

inline void ClosePty(Pty& pty) {
  close(pty.Master);
  close(pty.Tty);
  pty.Master = pty.Tty = -1;
}

// Appends what the terminal has shown, waiting at most `waitMs` for it.
inline void ReadPty(const Pty& pty, std::string& out, int waitMs) {
  pollfd watch{pty.Master, POLLIN, 0};
  if (poll(&watch, 1, waitMs) <= 0) return;
  char buffer[4096];
  const ssize_t got = read(pty.Master, buffer, sizeof buffer);
  if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
}

// Appends the rest of what the run wrote to the terminal, once the run has
// ended. The terminal hands its output on in order, but not at once: a mark
// written after the run's bytes comes through after all of them. False when
// it has not come by the deadline.
inline bool ReadPtyToEnd(const Pty& pty, std::string& out,
                         std::chrono::steady_clock::time_point deadline) {
  const std::string mark = "\001end of the run\002";
  if (write(pty.Tty, mark.data(), mark.size()) !=
      static_cast<ssize_t>(mark.size())) {
    PtyFailed("writing the end mark");
  }
  std::string rest;
  while (rest.find(mark) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ReadPty(pty, rest, 100);
  }
  const std::size_t at = rest.find(mark);
  out += rest.substr(0, at);
  return at != std::string::npos;
}

}  // namespace velta::test
