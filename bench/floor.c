/* The floor: velta's file work on a node and nothing else, in plain system
 * calls, as the yardstick that bench/harness.c times velta against.
 *
 *   floor [block-size]
 *
 * Run in a node directory, it writes the same PCBOARD.SYS, VELTA.BAT and
 * standard output bytes as a successful velta run, with the steps a run
 * must take:
 *   - take the node's lock (flock of the directory), held to the end;
 *   - empty an existing VELTA.BAT (never creating one), before PCBOARD.SYS
 *     changes;
 *   - open, read and close PCBOARD.SYS (129 bytes), then VELTA.DAT (30);
 *   - open PCBOARD.SYS, write the 159 bytes from its start, cut it there
 *     only when it was longer (the one read of its start tells), close;
 *   - read VELTA.SET in blocks until its eighth line has ended;
 *   - create VELTA.BAT and write it in blocks;
 *   - four writes to standard output, one before each of those phases.
 * The opens ask for the access velta asks for (read-write for the two binary
 * reads), so that the open costs the same. The blocks are 512 bytes, like
 * velta's text channels, unless block-size says otherwise (1 to 65536).
 *
 * It knows the exact names only (no other case of a name is looked for),
 * checks nothing about the caller's fields and stops with status 1 on any
 * failure: it serves the bench's nodes, which velta converts without error. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <string.h>
#include <unistd.h>

enum {
  kDoorBytes = 129,
  kExtensionBytes = 30,
  kCopiedByte = 66,    /* door byte written twice ...          */
  kReplacedByte = 143, /* ... in place of this output byte     */
  kLines = 8,
  kMaxLine = 32767, /* velta refuses a line this long       */
  kMaxBlock = 65536,
};

static void fail(const char* what) {
  (void)write(2, "floor: ", 7);
  (void)write(2, what, strlen(what));
  (void)write(2, "\n", 1);
  _exit(1);
}

static void say(const char* line) {
  if (write(1, line, strlen(line)) < 0) fail("standard output");
}

static void put_all(int fd, const unsigned char* bytes, size_t count,
                    size_t block, const char* name) {
  while (count > 0) {
    size_t n = count < block ? count : block;
    ssize_t put = write(fd, bytes, n);
    if (put <= 0) fail(name);
    bytes += put;
    count -= (size_t)put;
  }
}

/* Up to count bytes of the file's start. A short read of a regular file
 * is its end. */
static size_t read_start(const char* name, int flags, unsigned char* bytes,
                         size_t count) {
  int fd = open(name, flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(name);
  size_t got = 0;
  while (got < count) {
    size_t asked = count - got;
    ssize_t n = read(fd, bytes + got, asked);
    if (n < 0) fail(name);
    got += (size_t)n;
    if ((size_t)n < asked) break;
  }
  close(fd);
  return got;
}

/* --- the settings file, read in blocks as velta's line reader does ------- */

static unsigned char block_bytes[kMaxBlock];
static size_t block_size = 512, block_index, block_fill;
static int settings_fd = -1, settings_ended;

/* The next byte, or -1 at the end of the file or at Ctrl-Z. */
static int next_byte(void) {
  if (settings_ended) return -1;
  if (block_index == block_fill) {
    ssize_t n = read(settings_fd, block_bytes, block_size);
    if (n < 0) fail("VELTA.SET");
    if (n == 0) {
      settings_ended = 1;
      return -1;
    }
    block_fill = (size_t)n;
    block_index = 0;
  }
  int byte = block_bytes[block_index++];
  if (byte == 0x1A) {
    --block_index;
    settings_ended = 1;
    return -1;
  }
  return byte;
}

static int plain(unsigned char byte) {
  return byte != '\r' && byte != '\n' && byte != 0 && byte != 0x1A;
}

static void gather(unsigned char* line, size_t* length, int byte) {
  if (*length + 1 >= kMaxLine) fail("VELTA.SET: line too long");
  line[(*length)++] = (unsigned char)byte;
}

/* One line without its end: CR ends it, an LF right after the CR is part of
 * the end, an LF elsewhere is data (and so is a CR right after a run of LF),
 * NUL bytes are dropped. */
static size_t read_line(unsigned char* line) {
  size_t length = 0;
  int byte = next_byte();
  if (byte < 0) fail("VELTA.SET: fewer than eight lines");
  while (byte >= 0) {
    if (byte == '\r') {
      int next = next_byte();
      if (next != '\n' && next >= 0) --block_index;
      break;
    }
    if (byte == '\n') {
      while (byte == '\n') {
        gather(line, &length, byte);
        byte = next_byte();
      }
      if (byte == '\r') {
        gather(line, &length, byte);
        byte = next_byte();
      }
      continue;
    }
    if (byte != 0) {
      gather(line, &length, byte);
      /* The run of plain bytes that follows in the block, at once. */
      size_t stop = block_index;
      while (stop < block_fill && plain(block_bytes[stop])) ++stop;
      if (length + (stop - block_index) >= kMaxLine) {
        fail("VELTA.SET: line too long");
      }
      memcpy(line + length, block_bytes + block_index, stop - block_index);
      length += stop - block_index;
      block_index = stop;
    }
    byte = next_byte();
  }
  return length;
}

/* --- the batch file ---------------------------------------------------------- */

static unsigned char lines[kLines][kMaxLine];
static size_t line_length[kLines];
static unsigned char batch[kLines * (kMaxLine + 16) + 256];
static size_t batch_length;

static void add(const void* bytes, size_t count) {
  memcpy(batch + batch_length, bytes, count);
  batch_length += count;
}

static void add_text(const char* text) { add(text, strlen(text)); }

/* The field's bytes without trailing blanks; its length. */
static size_t trimmed(const unsigned char* door, size_t door_length,
                      size_t from, size_t width) {
  if (from >= door_length) return 0;
  size_t n = door_length - from < width ? door_length - from : width;
  while (n > 0 && door[from + n - 1] == ' ') --n;
  return n;
}

int main(int argc, char** argv) {
  if (argc > 1) {
    long asked = strtol(argv[1], NULL, 10);
    if (asked < 1 || asked > kMaxBlock) fail("block size: 1 to 65536");
    block_size = (size_t)asked;
  }
  int lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) fail("the node's lock");
  int stale = open("VELTA.BAT", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (stale >= 0) {
    if (ftruncate(stale, 0) != 0 || close(stale) != 0) fail("VELTA.BAT");
  } else if (errno != ENOENT) {
    fail("VELTA.BAT");
  }
  /* One byte past the new layout tells whether the old file is longer. */
  unsigned char door[kDoorBytes + kExtensionBytes + 1];

  say("Reading Prodoors PCBOARD.SYS\r\n");
  size_t door_seen = read_start("PCBOARD.SYS", O_RDWR, door, sizeof door);
  size_t door_length = door_seen < kDoorBytes ? door_seen : kDoorBytes;
  say("Reading VELTA.DAT\r\n");
  unsigned char extension[kExtensionBytes];
  size_t extension_length =
      read_start("VELTA.DAT", O_RDWR, extension, kExtensionBytes);

  say("Writing 14.5 Format PCBOARD.SYS\r\n");
  if (door_length != kDoorBytes || extension_length != kExtensionBytes) {
    fail("short door or extension file");
  }
  unsigned char out[kDoorBytes + kExtensionBytes];
  memcpy(out, door, kDoorBytes);
  memcpy(out + kDoorBytes, extension, kExtensionBytes);
  out[kReplacedByte] = door[kCopiedByte];
  int fd = open("PCBOARD.SYS", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail("PCBOARD.SYS");
  put_all(fd, out, sizeof out, sizeof out, "PCBOARD.SYS");
  if (door_seen > sizeof out && ftruncate(fd, sizeof out) != 0) {
    fail("PCBOARD.SYS");
  }
  if (close(fd) != 0) fail("PCBOARD.SYS");

  say("Writing VELTA.BAT\r\n");
  settings_fd = open("VELTA.SET", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (settings_fd < 0) fail("VELTA.SET");
  for (int i = 0; i < kLines; ++i) line_length[i] = read_line(lines[i]);
  close(settings_fd);

  /* The fields: first name at 25 (15 bytes), password at 40 (12), and the
   * last name after the first name and one separator in the full name at
   * 84 (25). */
  size_t first_length = trimmed(door, door_length, 25, 15);
  unsigned char first[15];
  for (size_t i = 0; i < first_length; ++i) {
    unsigned char c = door[25 + i];
    first[i] = c >= 'a' && c <= 'z' ? (unsigned char)(c - 32) : c;
  }
  size_t last_from = 85 + first_length;
  size_t last_length = trimmed(door, door_length, last_from, 24 - first_length);
  size_t password_length = trimmed(door, door_length, 40, 12);

  for (int i = 0; i < 6; ++i) {
    add_text("SET ");
    add(lines[i], line_length[i]);
    add_text("\r\n");
  }
  add(lines[7], line_length[7]);
  add_text(" /USERSYS;");
  add(first, first_length);
  add_text(";");
  add(door + last_from, last_length);
  add_text(";PWRD:");
  add(door + 40, password_length);
  add_text(";TPA:");
  add(lines[6], line_length[6]);
  add_text("\r\nQX-200\r\n");
  add(lines[7], line_length[7]);
  add_text(" /READSYS\r\n");

  /* Emptied at the start, so no O_TRUNC: on ext4 a cut of an empty file
   * makes its close start a writeback. */
  fd = open("VELTA.BAT", O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) fail("VELTA.BAT");
  put_all(fd, batch, batch_length, block_size, "VELTA.BAT");
  if (close(fd) != 0) fail("VELTA.BAT");
  if (close(lock) != 0) fail("the node's lock");
  return 0;
}
