// Channels on the simulated DOS: opening, write-out, closing, binary reads
// and the line reader.
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "support/harness.h"
#include "text/text_ops.h"
#include "velta/run.h"

namespace velta {
namespace {

using sim::Fault;
using sim::FaultInject;
using sim::Sim;

// The code a step raises through the armed trap, 0 when it raises nothing.
uint16_t CodeOf(const std::function<void()>& step) {
  // Clearing the trap state before the step lets one test call CodeOf several times: an error
  // raised by an earlier step neither counts as still being handled nor shows up as the code of a
  // later one.
  ArmTrap(ErrorTrap);
  Err.InTrap = false;
  Err.CurrentError = 0;
  // Only TrapJump is caught, so a different exception passes through and fails the test instead of
  // being taken for a code. The code is read from Err after the jump, because the exception itself
  // is not looked at.
  try {
    step();
  } catch (const TrapJump&) {
    return Err.CurrentError;
  }
  return 0;
}

// Starts each test on a newly started process under DOS 5.0. The tests that loop over cases call
// Fresh again per case, so files, handles, fault countdowns and open channels of one case do not
// reach the next.
class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh(uint8_t major = 5, uint8_t minor = 0) {
    test::FreshProcess();
    // The version is set before StartUpProcess so that start-up already runs under it. Setting it
    // afterwards would leave whatever start-up derives from the version at the old value.
    Sim().Major = major;
    Sim().Minor = minor;
    ASSERT_EQ(test::StartUpProcess(), -1);
  }
  // The file-service calls of the log that open or create.
  static std::vector<std::string> Opens() {
    // Keeps the order of the calls, which the fallback test relies on. Comparing rfind at position
    // 0 with 0 is a prefix test, so a call that merely has the word inside a file name is not
    // picked up.
    std::vector<std::string> opens;
    for (const std::string& call : Sim().Calls) {
      if (call.rfind("Open", 0) == 0 || call.rfind("Create", 0) == 0) {
        opens.push_back(call);
      }
    }
    return opens;
  }
};

// Runs one OpenChannel per case and checks three things together: the code raised, whether channel
// 1 exists afterwards, and whether the file does. The last one tells a failure before the create
// from a failure after it.
TEST_F(ChannelsTest, OpenCodes) {
  struct Case {
    const char* name;
    uint8_t major;
    uint16_t mode;
    std::function<void()> arrange;
    uint16_t code;
    bool fileAfter;  // X.DAT exists afterwards
  };
  // Naming Files["C:\\X.DAT"] in an arrange step also creates the entry, so those cases start with
  // an empty file that carries the flag. The same sharing violation is expected as
  // PermissionDenied under version 5 but as PathFileAccessError under version 2.
  const Case cases[] = {
      {"binary creates a missing file", 5, kOpenBinary, [] {}, 0, true},
      {"output creates a missing file", 5, kOpenOutput, [] {}, 0, true},
      {"input on a missing file", 5, kOpenInput, [] {},
       NumberOf(ErrorCode::FileNotFound), false},
      {"input on a directory", 5, kOpenInput,
       [] { Sim().Files["C:\\X.DAT"].Directory = true; },
       NumberOf(ErrorCode::PathFileAccessError), true},
      {"input while another program denies all", 5, kOpenInput,
       [] { Sim().Files["C:\\X.DAT"].OtherDeniesAll = true; },
       NumberOf(ErrorCode::PermissionDenied), true},
      {"input without a free handle", 5, kOpenInput,
       [] {
         // The file must exist here, or FileNotFound would come from the missing file and prove
         // nothing about handles. Running out of handles has a different code per mode:
         // FileNotFound for input, TooManyFiles for output, PathFileAccessError for binary.
         test::PutFile("X.DAT", "x");
         Sim().FreeHandles = 0;
       },
       NumberOf(ErrorCode::FileNotFound), true},
      {"output on a read-only file", 5, kOpenOutput,
       [] { Sim().Files["C:\\X.DAT"].ReadOnly = true; },
       NumberOf(ErrorCode::PathFileAccessError), true},
      {"output while another program denies writes", 5, kOpenOutput,
       [] { Sim().Files["C:\\X.DAT"].OtherDeniesWrite = true; },
       NumberOf(ErrorCode::PermissionDenied), true},
      {"output refused on DOS 2", 2, kOpenOutput,
       [] { Sim().Files["C:\\X.DAT"].OtherDeniesWrite = true; },
       NumberOf(ErrorCode::PathFileAccessError), true},
      {"binary falls back to read access", 5, kOpenBinary,
       [] { Sim().Files["C:\\X.DAT"].ReadOnly = true; }, 0, true},
      {"binary never falls back to writing only past a sharing violation", 5,
       kOpenBinary, [] { Sim().Files["C:\\X.DAT"].OtherDeniesRead = true; },
       NumberOf(ErrorCode::PermissionDenied), true},
      {"binary refused every access", 5, kOpenBinary,
       [] { Sim().Files["C:\\X.DAT"].OtherDeniesAll = true; },
       NumberOf(ErrorCode::PermissionDenied), true},
      {"output without a free handle", 5, kOpenOutput,
       [] {
         test::PutFile("X.DAT", "x");
         Sim().FreeHandles = 0;
       },
       NumberOf(ErrorCode::TooManyFiles), true},
      {"binary without a free handle", 5, kOpenBinary,
       [] {
         test::PutFile("X.DAT", "x");
         Sim().FreeHandles = 0;
       },
       NumberOf(ErrorCode::PathFileAccessError), true},
      {"create without a directory entry", 5, kOpenOutput,
       [] { Sim().DirectoryFull = true; }, NumberOf(ErrorCode::TooManyFiles),
       false},
      {"create refused otherwise", 5, kOpenBinary,
       [] { Sim().CreateRefused = true; },
       NumberOf(ErrorCode::PathFileAccessError), false},
      {"create refused on DOS 2", 2, kOpenBinary,
       [] { Sim().CreateRefused = true; }, NumberOf(ErrorCode::TooManyFiles),
       false},
      {"create without a free handle, output", 5, kOpenOutput,
       [] {
         // NoHandles counts only Open and Create. The first open finds no file and uses up 1 of
         // the countdown of 2; the Create that follows is the second call and fails, so no file is
         // left behind.
         Sim().Inject = FaultInject{2, Fault::NoHandles, 1};
       },
       NumberOf(ErrorCode::TooManyFiles), false},
      {"create without a free handle, binary", 5, kOpenBinary,
       [] {
         // The same countdown as in the output case, with the failure again on the Create; only
         // the expected code differs, since binary mode reports a lack of handles as
         // PathFileAccessError.
         Sim().Inject = FaultInject{2, Fault::NoHandles, 1};
       },
       NumberOf(ErrorCode::PathFileAccessError), false},
      {"reopen after create fails: file stays", 5, kOpenOutput,
       [] {
         // With a countdown of 3, the failing open of the missing file is call 1, the Create call
         // 2 and the reopening call 3. The Create has succeeded by then, which is why the file is
         // expected to exist although the open as a whole fails.
         Sim().Inject = FaultInject{3, Fault::NoHandles, 1};
       },
       NumberOf(ErrorCode::TooManyFiles), true},
      // A hardware failure on the open that follows the create is told as
      // one, not as the open's refusal.
      {"reopen after create: a hardware failure", 5, kOpenOutput,
       [] {
         // Hardware counts the Close between Create and reopening as well, which NoHandles does
         // not. The sequence is Open, Create, Close, Open, so the reopening is call 4 here and
         // call 3 in the case above.
         Sim().Inject = FaultInject{4, Fault::Hardware, 1, 0, kCritNotReady};
       },
       NumberOf(ErrorCode::DiskNotReady), true},
      {"sharing field on DOS 2", 2, kOpenBinaryShared, [] {},
       NumberOf(ErrorCode::AdvancedFeatureUnavailable), false},
      {"directory on the path missing", 5, kOpenOutput,
       [] { Sim().Directory = "NODE"; }, NumberOf(ErrorCode::PathNotFound),
       false},
  };
  for (const Case& c : cases) {
    Fresh(c.major, c.major == 2 ? 10 : 0);
    c.arrange();
    // Drops the calls made by start-up, so that the check for an empty log below sees only what
    // OpenChannel did.
    Sim().Calls.clear();
    EXPECT_EQ(CodeOf([&] { OpenChannel("x.dat", 1, -1, c.mode); }), c.code)
        << c.name;
    // A failed open must leave no channel behind; otherwise the number would stay taken and a
    // later open of it would raise FileAlreadyOpen.
    EXPECT_EQ(FindChannel(1) != nullptr, c.code == 0) << c.name;
    EXPECT_EQ(test::Exists("X.DAT"), c.fileAfter) << c.name;
    // The sharing field is refused on the version alone, before DOS is asked for anything, so not
    // even a first open may be in the log.
    if (c.code == NumberOf(ErrorCode::AdvancedFeatureUnavailable)) {
      EXPECT_TRUE(Sim().Calls.empty()) << c.name;
    }
  }
}

// A read-only file refuses read/write and then write access, so opening it for binary walks
// through the whole fallback: rw, w, r. The sharing byte 4 has to stay the same in all three
// attempts.
TEST_F(ChannelsTest, BinaryFallbackOrderAndFullName) {
  Sim().Directory = "DOOR";
  Sim().Directories.insert("C:\\DOOR");
  Sim().Files["C:\\DOOR\\PCBOARD.SYS"].ReadOnly = true;
  EXPECT_EQ(
      CodeOf([] { OpenChannel("pcboard.sys", 1, -1, kOpenBinaryShared); }), 0);
  const std::vector<std::string> opens = Opens();
  // Stops the test here when the number of attempts is wrong, since the lines below index the
  // vector.
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_NE(opens[0].find("C:\\DOOR\\PCBOARD.SYS rw 4"), std::string::npos)
      << opens[0];
  // The blank before the access letter matters: "w 4" alone would also be found in "rw 4", so a
  // repeated read/write attempt would pass for the write attempt.
  EXPECT_NE(opens[1].find(" w 4"), std::string::npos) << opens[1];
  EXPECT_NE(opens[2].find(" r 4"), std::string::npos) << opens[2];
}

TEST_F(ChannelsTest, OpeningAnOpenNumberLeavesItAsItWas) {
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOpenOutput); }), 0);
  ASSERT_EQ(CodeOf([] { WriteText(1, "kept"); }), 0);
  // At this point "kept" is still in the channel's buffer, as four bytes do not fill a block. The
  // refused second open must lose neither the buffer nor the handle, which the close and the
  // content of A.TXT then show.
  EXPECT_EQ(CodeOf([] { OpenChannel("b.txt", 1, -1, kOpenOutput); }),
            NumberOf(ErrorCode::FileAlreadyOpen));
  EXPECT_FALSE(test::Exists("B.TXT"));
  ASSERT_EQ(CodeOf([] { CloseChannels({1}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "kept");
}

TEST_F(ChannelsTest, OutputIsCutAtItsCloseNotBefore) {
  // The old content is longer than the new, so a missing cut would show as leftover old bytes
  // after "new".
  test::PutFile("A.TXT", "old content that is longer");
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOpenOutput); }), 0);
  ASSERT_EQ(CodeOf([] { WriteText(1, "new"); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "old content that is longer");
  ASSERT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "new");

  test::PutFile("B.TXT", "old");
  ASSERT_EQ(CodeOf([] { OpenChannel("b.txt", 1, -1, kOpenOutput); }), 0);
  ASSERT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  EXPECT_EQ(test::File("B.TXT"), "") << "closed without writing: emptied";

  // A full buffer goes out over the old bytes; the rest stays to the close.
  test::PutFile("C.TXT", std::string(2000, 'o'));
  ASSERT_EQ(CodeOf([] { OpenChannel("c.txt", 1, -1, kOpenOutput); }), 0);
  // 600 bytes fill the 512-byte buffer once, leaving 88 in memory. The disk then holds 512 new
  // bytes and 2000 - 512 = 1488 old ones. The close writes the 88 and cuts the file at 600.
  ASSERT_EQ(CodeOf([] { WriteText(1, std::string(600, 'n')); }), 0);
  EXPECT_EQ(test::File("C.TXT"),
            std::string(512, 'n') + std::string(1488, 'o'));
  ASSERT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  EXPECT_EQ(test::File("C.TXT"), std::string(600, 'n'));
}

TEST_F(ChannelsTest, OutputReachesTheDiskInWholeBlocks) {
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOpenOutput); }), 0);
  const std::string text(1300, 'q');
  // The line is 1300 bytes plus CR LF, 1302 in all. Two full blocks, 1024 bytes, go out at once;
  // the remaining 278, line end included, wait for the close.
  ASSERT_EQ(CodeOf([&] { WriteLine(1, text); }), 0);
  EXPECT_EQ(test::File("A.TXT").size(), 1024u);
  ASSERT_EQ(CodeOf([] { CloseChannels({1}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), text + "\r\n") << "one line, never broken";
}

// Makes one write or close step fail per case and checks when the error is raised. 10 bytes stay
// in the buffer, so their failure shows at the close; 600 bytes overflow it, so a failure can
// already show in WriteText.
TEST_F(ChannelsTest, WriteOutAndCloseFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::size_t writeBytes;
    uint16_t codeWhileWriting;
    uint16_t codeAtClose;
    std::string fileAfter;
    bool handleGivenBack = true;  // DOS has the handle back after the close
  };
  const std::string full(600, 'b');
  // The Refuse, Sharing and Hardware countdowns include the calls of the open, and the first write
  // of data is call 3. With 600 bytes, calls 3 and 4 write 512 and 88 bytes, so a countdown of 5
  // hits the step after them; with 10 bytes that step is call 4.
  const Case cases[] = {
      {"short write at close keeps what the disk took",
       [] { Sim().DiskFree = 5; }, 10, 0, NumberOf(ErrorCode::DiskFull),
       "bbbbb"},
      {"short write of a full buffer", [] { Sim().DiskFree = 100; }, 600,
       NumberOf(ErrorCode::DiskFull), 0, std::string(100, 'b')},
      {"short write on a character device",
       [] {
         Sim().Files["C:\\A.TXT"].Device = true;
         // ShortWrite counts only writes of at least one byte, so a countdown of 1 hits the write
         // at the close. It takes 10 / 2 = 5 bytes. On a device this raises DeviceIoError, where a
         // disk file gives DiskFull.
         Sim().Inject = FaultInject{1, Fault::ShortWrite, 1};
       },
       10, 0, NumberOf(ErrorCode::DeviceIoError), "bbbbb"},
      {"refused write at close",
       [] {
         Sim().Inject = FaultInject{3, Fault::Refuse, 1};
       },
       10, 0, NumberOf(ErrorCode::PathFileAccessError), ""},
      {"sharing violation at close",
       [] {
         Sim().Inject = FaultInject{3, Fault::Sharing, 1};
       },
       10, 0, NumberOf(ErrorCode::PermissionDenied), ""},
      // The write stops at the refused write-out: neither that buffer nor
      // the rest of the text reaches the file.
      {"refused write-out of a full buffer loses that buffer",
       [] {
         Sim().Inject = FaultInject{3, Fault::Refuse, 1};
       },
       600, NumberOf(ErrorCode::PathFileAccessError), 0, ""},
      // The old content is cut away at the close, after the new bytes: a
      // full buffer leaves it in place behind them.
      {"old content stays behind a full buffer until the close",
       [] {
         test::PutFile("A.TXT", std::string(2000, 'o'));
         Sim().Inject = FaultInject{5, Fault::Refuse, 1};
       },
       600, 0, NumberOf(ErrorCode::PathFileAccessError),
       std::string(600, 'b') + std::string(1400, 'o')},
      {"refused cut at close leaves the new bytes over the old",
       [] {
         test::PutFile("A.TXT", std::string(20, 'o'));
         Sim().Inject = FaultInject{4, Fault::Refuse, 1};
       },
       10, 0, NumberOf(ErrorCode::PathFileAccessError),
       std::string(10, 'b') + std::string(10, 'o')},
      {"refused close",
       [] {
         Sim().Inject = FaultInject{6, Fault::Refuse, 1};
       },
       10, 0, NumberOf(ErrorCode::PathFileAccessError), std::string(10, 'b'),
       false},
      {"hardware failure at close",
       [] {
         Sim().Inject = FaultInject{3, Fault::Hardware, 1, 0, kCritNotReady};
       },
       10, 0, NumberOf(ErrorCode::DiskNotReady), ""},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("A.TXT", "");
    c.arrange();
    ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOpenOutput); }), 0)
        << c.name;
    EXPECT_EQ(CodeOf([&] { WriteText(1, std::string(c.writeBytes, 'b')); }),
              c.codeWhileWriting)
        << c.name;
    // A full disk lets the channel go during the write itself, so the close that follows finds
    // nothing open and raises nothing. After a refused write the channel stays until
    // CloseChannels.
    const bool releasedWhileWriting =
        c.codeWhileWriting == NumberOf(ErrorCode::DiskFull);
    EXPECT_EQ(FindChannel(1) == nullptr, releasedWhileWriting) << c.name;
    EXPECT_EQ(CodeOf([] { CloseChannels({1}); }), c.codeAtClose) << c.name;
    EXPECT_EQ(FindChannel(1), nullptr)
        << c.name << ": released before the code";
    // 15 is the simulated machine's starting number of free handles. The refused close is left out
    // because the simulated DOS does not carry out a call that a fault fails, so the handle stays
    // open there.
    if (c.handleGivenBack) {
      EXPECT_EQ(Sim().FreeHandles, 15) << c.name << ": handle given back";
    }
    EXPECT_EQ(test::File("A.TXT"), c.fileAfter) << c.name;
  }
}

// A failure's cause holds the reason the failing call gave, not that of a
// call made after it while the channel is let go.
TEST_F(ChannelsTest, CauseKeepsTheReasonOfTheFailingCall) {
  using WriteFn = decltype(DosServices::Write);
  struct Case {
    const char* name;
    WriteFn write;
    ErrorCode code;
    const char* reason;
  };
  const Case cases[] = {
      {"refused write, then a refused close",
       [](uint16_t, const uint8_t*, uint16_t, uint16_t& taken) -> uint16_t {
         taken = 0;
         // The extended error is set along with the return value because under version 5 it helps
         // to choose the code: 5 gives PathFileAccessError, whereas a sharing violation would give
         // PermissionDenied.
         Sim().ExtendedError = kDosAccessDenied;
         Sim().HostErrorText = "the write's words";
         return kDosAccessDenied;
       },
       ErrorCode::PathFileAccessError, "the write's words"},
      {"short write, then a refused close",
       [](uint16_t, const uint8_t*, uint16_t count,
          uint16_t& taken) -> uint16_t {
         // Of the 3 buffered bytes it takes 2. A write of 0 bytes has to take 0: without the test,
         // 0 - 1 would become 65535 in 16 bits.
         taken = count > 0 ? static_cast<uint16_t>(count - 1) : 0;
         if (count > 0) Sim().HostErrorText = "the short write's words";
         return kDosOk;
       },
       ErrorCode::DiskFull, "the short write's words"},
  };
  for (const Case& c : cases) {
    Fresh();
    OpenChannel("X.DAT", 1, kDefaultRecordLength, kOpenOutput);
    WriteText(1, "abc");
    // The entries are replaced only after the open and the WriteText. The three bytes are still
    // buffered, so the replacement first sees them when CloseChannels writes them out.
    Dos.Write = c.write;
    Dos.Close = [](uint16_t) -> uint16_t {
      // Overwrites the reason the write left behind. If the cause were put together only after the
      // handle is closed, it would hold these words and the test would fail.
      Sim().HostErrorText = "the close's words";
      return kDosAccessDenied;
    };
    EXPECT_EQ(CodeOf([] { CloseChannels({1}); }), NumberOf(c.code)) << c.name;
    EXPECT_EQ(Err.Cause.File, "C:\\X.DAT") << c.name;
    EXPECT_EQ(Err.Cause.Reason, c.reason) << c.name;
    EXPECT_EQ(FindChannel(1), nullptr) << c.name << ": the channel is let go";
  }
}

TEST_F(ChannelsTest, ClosingUnknownNumbersIsNoError) {
  EXPECT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  // Covers closed numbers as well as 0 and 300. Reading or writing on a number such as 0 or 256
  // raises BadFileNameOrNumber, but closing one passes silently.
  EXPECT_EQ(CodeOf([] { CloseChannels({1, 7, 0, 300}); }), 0);
}

TEST_F(ChannelsTest, TransferChecks) {
  test::PutFile("IN.TXT", "line\r\n");
  struct Case {
    const char* name;
    uint16_t mode;
    std::function<void()> step;
    uint16_t code;
  };
  // Reading from an output channel counts as being past the end, not as a wrong mode; the other
  // mismatches give BadFileMode. On a binary channel an empty WriteText passes, while an empty
  // WriteLine raises.
  const Case cases[] = {
      {"read line on channel 0", kOpenInput, [] { ReadLine(0); },
       NumberOf(ErrorCode::BadFileNameOrNumber)},
      {"write on channel 256", kOpenOutput, [] { WriteText(256, "x"); },
       NumberOf(ErrorCode::BadFileNameOrNumber)},
      {"write on a closed number", kOpenOutput, [] { WriteLine(2, "x"); },
       NumberOf(ErrorCode::BadFileNameOrNumber)},
      {"read bytes on output", kOpenOutput, [] { ReadBytes(1, 1); },
       NumberOf(ErrorCode::InputPastEndOfFile)},
      {"read line on output", kOpenOutput, [] { ReadLine(1); },
       NumberOf(ErrorCode::InputPastEndOfFile)},
      {"read line on binary", kOpenBinary, [] { ReadLine(1); },
       NumberOf(ErrorCode::BadFileMode)},
      {"write on input", kOpenInput, [] { WriteText(1, "x"); },
       NumberOf(ErrorCode::BadFileMode)},
      {"write line on binary", kOpenBinary, [] { WriteLine(1, ""); },
       NumberOf(ErrorCode::BadFileMode)},
      {"write text on binary", kOpenBinary, [] { WriteText(1, "x"); },
       NumberOf(ErrorCode::BadFileMode)},
      {"empty write text on binary", kOpenBinary, [] { WriteText(1, ""); }, 0},
      {"negative count", kOpenBinary, [] { ReadBytes(1, -1); },
       NumberOf(ErrorCode::IllegalFunctionCall)},
      {"zero count", kOpenBinary, [] { ReadBytes(1, 0); }, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("IN.TXT", "line\r\n");
    ASSERT_EQ(CodeOf([&] { OpenChannel("in.txt", 1, -1, c.mode); }), 0)
        << c.name;
    EXPECT_EQ(CodeOf(c.step), c.code) << c.name;
  }
}

TEST_F(ChannelsTest, ReadBytesCarriesEveryByte) {
  // The length 6 is given because the text starts with a NUL, at which a plain C string would end.
  // The other bytes are ones the line reader treats specially; ReadBytes must deliver them
  // unchanged, and Ctrl-Z must not end the file.
  const std::string bytes("\x00\x0A\x0D\x1A\xFFz", 6);
  test::PutFile("B.BIN", bytes);
  test::PutFile("E.BIN", "");
  std::string got;
  std::vector<std::string> empty;
  ASSERT_EQ(CodeOf([&] {
              OpenChannel("b.bin", 1, -1, kOpenBinary);
              // Eight reads for six bytes: the last two are past the end and must return empty
              // text without raising an error, unlike ReadLine.
              for (int i = 0; i < 8; ++i)
                got += std::string(View(ReadBytes(1, 1)));
              CloseChannels({});
              OpenChannel("e.bin", 1, -1, kOpenBinary);
              for (int i = 0; i < 3; ++i)
                empty.emplace_back(View(ReadBytes(1, 1)));
            }),
            0);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(empty, (std::vector<std::string>{"", "", ""}));
}

// The expected lines follow from a few rules: a CR ends the line and takes a directly following LF
// with it; an LF elsewhere is data; a CR right after a stored LF is data too. So "A\n\r\nB\r\n" is
// one line, ended only by the CR after B.
TEST_F(ChannelsTest, LineReader) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string>
        lines;  // then the next read raises InputPastEndOfFile
  };
  // 511 bytes put the next byte at the very end of the first 512-byte block. In the CR LF case the
  // LF is then the first byte of the second block; in the LF case the CR has to be judged by an LF
  // stored from the block before.
  const std::string block(511, 'a');
  const Case cases[] = {
      {"CR LF lines", "A\r\nB\r\n", {"A", "B"}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"LF alone is data", "A\nB\n", {"A\nB\n"}},
      {"CR alone ends lines", "A\rB\r", {"A", "B"}},
      {"CR after stored LF is data", "A\n\r\nB\r\n", {"A\n\r\nB"}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"line end alone", "\r\n", {""}},
      {"Ctrl-Z ends the file",
       "A\x1A"
       "B\r\n",
       {"A"}},
      {"NUL dropped", std::string("A\0B\r\n\0\r\n", 8), {"AB", ""}},
      {"blanks and TABs kept", " \tA \t\r\n", {" \tA \t"}},
      {"empty file", "", {}},
      {"long line", std::string(300, 'L') + "\r\n", {std::string(300, 'L')}},
      {"CR LF across a block boundary", block + "\r\nB\r\n", {block, "B"}},
      {"LF run across a block boundary",
       block + "\n\n\rC\r\n",
       {block + "\n\n\rC"}},
      {"32,766 bytes",
       std::string(node::kLongestLine, 'm') + "\r\n",
       {std::string(node::kLongestLine, 'm')}},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("S.TXT", c.file);
    std::vector<std::string> lines;
    const uint16_t code = CodeOf([&] {
      OpenChannel("s.txt", 1, -1, kOpenInput);
      // The loop has no exit of its own: the error of the last ReadLine leaves it through CodeOf.
      // The vector is declared outside the step so that the lines read before the error survive.
      for (;;) lines.emplace_back(View(ReadLine(1)));
    });
    EXPECT_EQ(code, NumberOf(ErrorCode::InputPastEndOfFile)) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// Every byte the reader takes from the file counts towards the line's
// length, a dropped NUL included: a line of 32,767 bytes or more in the
// file raises 5, however few of them the line keeps, and the reader stops
// there. The cause names the file and the line.
TEST_F(ChannelsTest, LineOf32767BytesIsTooLong) {
  const std::size_t longest = node::kLongestLine;
  struct Case {
    const char* name;
    std::string file;
    int line;  // the line that is too long; 0 for none
  };
  const std::string nul(1, '\0');
  // kLongestLine is 32,766. That many bytes plus one NUL make 32,767 and raise the error, though
  // the NUL would be dropped; 32,765 plus a NUL make 32,766, which still passes and yields a line
  // of 32,765 bytes.
  const Case cases[] = {
      {"32,767 bytes", std::string(longest + 1, 'm') + "\r\n", 1},
      {"32,766 bytes and a NUL", std::string(longest, 'm') + nul + "\r\n", 1},
      {"NUL bytes only", std::string(200000, '\0'), 1},
      {"NUL bytes between LF runs",
       std::string(20000, '\n') + std::string(20000, '\0') + "\r\n", 1},
      {"the second line", "A\r\n" + std::string(longest + 1, '\0'), 2},
      {"32,765 bytes and a NUL", std::string(longest - 1, 'm') + nul + "\r\n",
       0},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("S.TXT", c.file);
    Sim().Calls.clear();
    std::vector<std::string> lines;
    const uint16_t code = CodeOf([&] {
      OpenChannel("s.txt", 1, -1, kOpenInput);
      for (;;) lines.emplace_back(View(ReadLine(1)));
    });
    if (c.line == 0) {
      EXPECT_EQ(code, NumberOf(ErrorCode::InputPastEndOfFile)) << c.name;
      EXPECT_EQ(lines, std::vector<std::string>{std::string(longest - 1, 'm')})
          << c.name;
      continue;
    }
    EXPECT_EQ(code, NumberOf(ErrorCode::IllegalFunctionCall)) << c.name;
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.line - 1)) << c.name;
    EXPECT_EQ(Err.Cause.Reason, "S.TXT line " + std::to_string(c.line) +
                                    " has 32,767 bytes or more")
        << c.name;
    // Read no further than the line's limit: 64 blocks of 512 bytes.
    const auto reads = std::count_if(
        Sim().Calls.begin(), Sim().Calls.end(),
        [](const std::string& call) { return call.rfind("Read", 0) == 0; });
    // 32,767 bytes need 64 blocks. In the second-line case the three bytes of "A" and its line end
    // push the limit to byte 32,770, in block 65. Reading all 200,000 NUL bytes would take 391
    // reads, so 66 still tells the two apart.
    EXPECT_LE(reads, 66) << c.name;
  }
}

TEST_F(ChannelsTest, ExhaustedStringMemoryRaisesFourteen) {
  // A line of 10,000 bytes is well below the length limit but larger than the 8,000 set here, so
  // the error can only come from string memory running out and not from the check for long lines.
  Strings.Capacity = 8000;
  test::PutFile("S.TXT", std::string(10000, 'm') + "\r\n");
  EXPECT_EQ(CodeOf([] {
              OpenChannel("s.txt", 1, -1, kOpenInput);
              ReadLine(1);
            }),
            NumberOf(ErrorCode::OutOfStringSpace));
}

}  // namespace
}  // namespace velta
