// The descriptors of the POSIX services: what is known of each (its kind,
// its position and size, so that no system call only asks again), and the
// reads, writes, cuts, seeks and device questions by handle.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/posix/posix.h"
#include "platform/posix/system_calls.h"

namespace velta::posix {

namespace {

// What a descriptor is, learnt once at its opening, and where its file
// position stands when this layer has moved it itself. Knowing both spares
// the system calls that would only ask again.
struct Known {
  Kind FileKind = Kind::Unknown;
  bool PositionKnown = false;
  off_t Position = 0;
  // Known only while the position is: a regular file's size from its
  // status, or the position of a cut; grown by writes.
  bool SizeKnown = false;
  off_t Size = 0;
};
constexpr int kKnownHandles = 256;
Known Handles[kKnownHandles] = {};

Known* KnownOf(int fd) {
  return fd >= 0 && fd < kKnownHandles ? &Handles[fd] : nullptr;
}

// Notes the position after a transfer of count bytes, or that it is lost.
void Moved(int fd, ssize_t count) {
  Known* known = KnownOf(fd);
  if (known == nullptr) return;
  if (count < 0) {
    known->PositionKnown = false;
    known->SizeKnown = false;
  } else {
    known->Position += count;
    if (!known->PositionKnown) known->SizeKnown = false;
    known->Size = std::max(known->Size, known->Position);
  }
}

Kind Recall(int fd) {
  const Known* known = KnownOf(fd);
  if (known != nullptr && known->FileKind != Kind::Unknown)
    return known->FileKind;
  struct stat info {};
  if (Interruptible([&] { return Sys.Fstat(fd, &info); }) != 0) {
    return Kind::Unknown;
  }
  LearnSize(fd, info);
  return KindOf(info);
}

// The position of a disk file's descriptor, asked of the system only when
// this layer does not know it.
off_t Position(int fd) {
  const Known* known = KnownOf(fd);
  if (known != nullptr && known->PositionKnown) return known->Position;
  return Interruptible([&] { return Sys.Lseek(fd, 0, SEEK_CUR); });
}

// The cut of a write of no bytes. A cut that fails is a failure, never a
// short write: the new bytes would land over the old ones.
uint16_t CutAtPosition(uint16_t handle) {
  const Kind kind = Recall(handle);
  if (kind == Kind::Unknown) return DosErrorFor(errno, Call::Any);
  if (kind == Kind::Device) return kDosOk;
  const off_t position = Position(handle);
  if (position < 0) return DosErrorFor(errno, Call::Any);
  // A file that already ends there (just created, or found empty at its
  // opening) has nothing to cut: the call would only cost, and on ext4
  // it would start a writeback at the close.
  if (const Known* known = KnownOf(handle);
      known != nullptr && known->SizeKnown && known->Size == position) {
    return kDosOk;
  }
  if (Interruptible([&] { return Sys.Ftruncate(handle, position); }) != 0) {
    return DosErrorFor(errno, Call::Cut);
  }
  if (Known* known = KnownOf(handle);
      known != nullptr && known->PositionKnown) {
    known->SizeKnown = true;
    known->Size = position;
  }
  return kDosOk;
}

}  // namespace

Kind KindOf(const struct stat& info) {
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) ||
                 S_ISSOCK(info.st_mode)
             ? Kind::Device
             : Kind::Disk;
}

void Remember(int fd, Kind kind, bool atStart) {
  if (Known* known = KnownOf(fd)) *known = Known{kind, atStart, 0, false, 0};
}

void RememberNewFile(int fd) {
  Remember(fd, Kind::Disk, true);
  if (Known* known = KnownOf(fd)) known->SizeKnown = true;
}

void Forget(int fd) {
  if (Known* known = KnownOf(fd)) *known = Known{};
}

void LearnSize(int fd, const struct stat& info) {
  Known* known = KnownOf(fd);
  if (known != nullptr && known->PositionKnown && S_ISREG(info.st_mode)) {
    known->SizeKnown = true;
    known->Size = info.st_size;
  }
}

int ForgetAndClose(int fd) {
  Forget(fd);
  return Sys.Close(fd);
}

uint16_t PosixClose(uint16_t handle) {
  // The descriptor is gone after close even when it reports EINTR.
  if (ForgetAndClose(handle) != 0 && errno != EINTR)
    return DosErrorFor(errno, Call::Any);
  return kDosOk;
}

uint16_t PosixRead(uint16_t handle, uint8_t* bytes, uint16_t count,
                   uint16_t& delivered) {
  delivered = 0;
  const ssize_t got =
      Interruptible([&] { return Sys.Read(handle, bytes, count); });
  if (got < 0) return DosErrorFor(errno, Call::Any);
  Moved(handle, got);
  delivered = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t PosixWrite(uint16_t handle, const uint8_t* bytes, uint16_t count,
                    uint16_t& taken) {
  taken = 0;
  if (count == 0) return CutAtPosition(handle);
  int failure = 0;
  return host::WriteEach(
      bytes, count, taken,
      [&](const uint8_t* rest, std::size_t size) {
        const ssize_t put =
            Interruptible([&] { return Sys.Write(handle, rest, size); });
        Moved(handle, put);
        failure = errno;
        return host::HostWrite{put < 0,
                               put < 0 ? 0 : static_cast<std::size_t>(put)};
      },
      [&] {
        if (RowFor(failure, Call::Write).Result == Outcome::ShortWrite) {
          LastHostErrno = failure;
          return kDosOk;
        }
        return DosErrorFor(failure, Call::Write);
      },
      [] { LastHostErrno = 0; });
}

uint16_t PosixSeek(uint16_t handle, int32_t offset, SeekOrigin origin,
                   uint32_t& position) {
  Known* known = KnownOf(handle);
  if (known != nullptr && known->FileKind == Kind::Disk &&
      known->PositionKnown) {
    if (origin == SeekOrigin::FromStart && known->Position == offset) {
      position = static_cast<uint32_t>(offset);
      return kDosOk;
    }
    // The end of a file this descriptor has cut and written is known.
    if (origin == SeekOrigin::FromEnd && offset == 0 && known->SizeKnown &&
        known->Position == known->Size) {
      position = static_cast<uint32_t>(known->Size);
      return kDosOk;
    }
  }
  const off_t result = Interruptible([&] {
    return Sys.Lseek(handle, offset,
                     origin == SeekOrigin::FromEnd ? SEEK_END : SEEK_SET);
  });
  if (result < 0) {
    Moved(handle, -1);
    if (errno == ESPIPE) {  // devices have no position; DOS reports 0
      position = 0;
      return kDosOk;
    }
    return DosErrorFor(errno, Call::Any);
  }
  if (known != nullptr) {
    known->PositionKnown = true;
    known->Position = result;
  }
  position = static_cast<uint32_t>(result);
  return kDosOk;
}

// Character devices, FIFOs and sockets are character devices; a terminal is
// the console.
uint16_t PosixDeviceInformation(uint16_t handle, uint16_t& info) {
  const Kind kind = Recall(handle);
  if (kind == Kind::Unknown) return DosErrorFor(errno, Call::Any);
  if (kind == Kind::Device) {
    info = kDevCharacter;
    if (Sys.Isatty(handle)) info |= kDevConsoleInput | kDevConsoleOutput;
  } else {
    info = kDevDriveC;  // a disk file: bits 0-5 give the drive, C: is 2
  }
  return kDosOk;
}

}  // namespace velta::posix
