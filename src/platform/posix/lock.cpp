// The run's lock on POSIX, and the ending signals held while it is had.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

namespace {

// The descriptor of the working directory that holds the run's lock, or -1.
int LockedDirectory = -1;

// The signal mask found when the run took its lock, while the ending
// signals are held.
sigset_t MaskBeforeRun;
bool EndingSignalsHeld = false;

// SIGTERM, SIGHUP, SIGINT and SIGQUIT wait while the run works on its
// files: it finishes them, or fails closed, and a signal that came meanwhile
// acts when they are let go. A mask that cannot be set leaves the signals
// as they were.
void HoldEndingSignals() {
  if (EndingSignalsHeld) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    sigaddset(&ending, number);
  }
  EndingSignalsHeld = Sys.Sigprocmask(SIG_BLOCK, &ending, &MaskBeforeRun) == 0;
}

// Puts the mask back; a signal held meanwhile is delivered now.
void LetGoOfEndingSignals() {
  if (!EndingSignalsHeld) return;
  EndingSignalsHeld = false;
  Sys.Sigprocmask(SIG_SETMASK, &MaskBeforeRun, nullptr);
}

// The time on the monotonic clock in milliseconds, or -1 when the clock
// cannot be read.
long long Milliseconds() {
  timespec now{};
  if (Sys.ClockGettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How often a run that waits for the lock asks for it again.
constexpr long kLockPollMilliseconds = 10;

// Asks for the lock until it is had, another process has held it for
// kLockWaitSeconds, or the lock fails otherwise: 0, EWOULDBLOCK when the
// wait ran out, or the errno of the failure. After kLockNoticeSeconds the
// run says through `say` that it waits. The clock is read only once the
// lock is found held; where it cannot be read, the pauses are counted.
int WaitForLock(int fd, SayLine say) {
  long long start = -1;
  long long pauses = 0;
  bool noticed = false;
  for (;;) {
    if (Interruptible([&] { return Sys.Flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return 0;
    }
    if (errno != EWOULDBLOCK) return errno;
    const long long now = Milliseconds();
    if (start < 0) start = now;
    const long long waited =
        now >= 0 && start >= 0 ? now - start : pauses * kLockPollMilliseconds;
    if (waited >= kLockWaitSeconds * 1000LL) return EWOULDBLOCK;
    if (!noticed && waited >= kLockNoticeSeconds * 1000LL) {
      noticed = true;
      say(host::kLockWaitNotice);
    }
    const timespec pause{0, kLockPollMilliseconds * 1000000L};
    Sys.Nanosleep(&pause, nullptr);
    ++pauses;
  }
}

// The lock is flock(2) on the working directory itself, opened for reading:
// no file of the lock's own is left in the node directory. Another run in
// the directory waits at its lock until this one has let go of it, for
// kLockWaitSeconds at most: any account that may read the node directory
// can lock it, and a node script must not hang for ever behind one. A
// directory this user may search and write but not read cannot be opened to
// lock it: the run goes on unlocked there, as on a file system without
// locks, rather than refuse a node it can convert.
uint16_t TakeLock(SayLine say) {
  if (LockedDirectory >= 0) return kDosOk;
  const int fd = Interruptible([] {
    return Sys.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return kDosOk;
    return DosErrorFor(errno, Call::Any);
  }
  if (const int failure = WaitForLock(fd, say); failure != 0) {
    Sys.Close(fd);
    // A file system without locks: the run goes on unlocked.
    if (failure == ENOLCK || failure == EOPNOTSUPP) return kDosOk;
    if (failure == EWOULDBLOCK) return host::RefuseLockHeld();
    return DosErrorFor(failure, Call::Any);
  }
  LockedDirectory = fd;
  return kDosOk;
}

}  // namespace

// Takes the run's lock (waiting for another run in the directory), then
// holds the ending signals until the lock is let go: from here on the run
// only works on its files.
uint16_t PosixLockRun(SayLine say) {
  const uint16_t error = TakeLock(say);
  HoldEndingSignals();
  return error;
}

// The descriptor the lock holds, which the node's listings read through.
int HeldNodeDirectory() { return LockedDirectory; }

// Closing the descriptor lets go of the lock; the ending signals are let go
// after it.
void PosixUnlockRun() {
  if (LockedDirectory >= 0) {
    Sys.Close(LockedDirectory);
    LockedDirectory = -1;
  }
  LetGoOfEndingSignals();
}

}  // namespace velta::posix
