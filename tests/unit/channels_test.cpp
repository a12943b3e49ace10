// Channels on the simulated DOS: opening, write-out, closing, binary reads
// and the line reader.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "text/text_ops.h"
#include "runtime/process.h"
#include "velta/run.h"
#include "support/harness.h"

namespace velta {
namespace {

using sim::Fault;
using sim::FaultInject;
using sim::Sim;

constexpr uint16_t kBinaryShared = 0x4020;
constexpr uint16_t kBinary = 0x0020;
constexpr uint16_t kOutput = 0x0002;
constexpr uint16_t kInput = 0x0001;

// The code a step raises through the armed trap, 0 when it raises nothing.
uint16_t CodeOf(const std::function<void()>& step) {
  ArmTrap(ErrorTrap);
  InTrap = false;
  CurrentError = 0;
  try {
    step();
  } catch (const TrapJump&) {
    return CurrentError;
  }
  return 0;
}

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh(uint8_t major = 5, uint8_t minor = 0) {
    test::FreshProcess();
    Sim().major = major;
    Sim().minor = minor;
    ASSERT_EQ(test::StartUpProcess(), -1);
  }
  // The file-service calls of the log that open or create.
  static std::vector<std::string> Opens() {
    std::vector<std::string> opens;
    for (const std::string& call : Sim().calls) {
      if (call.rfind("Open", 0) == 0 || call.rfind("Create", 0) == 0) {
        opens.push_back(call);
      }
    }
    return opens;
  }
};

TEST_F(ChannelsTest, OpenCodes) {
  struct Case {
    const char* name;
    uint8_t major;
    uint16_t mode;
    std::function<void()> arrange;
    uint16_t code;
    bool fileAfter;  // X.DAT exists afterwards
  };
  const Case cases[] = {
      {"binary creates a missing file", 5, kBinary, [] {}, 0, true},
      {"output creates a missing file", 5, kOutput, [] {}, 0, true},
      {"input on a missing file", 5, kInput, [] {}, 53, false},
      {"input on a directory", 5, kInput,
       [] { Sim().files["C:\\X.DAT"].directory = true; }, 75, true},
      {"input while another program denies all", 5, kInput,
       [] { Sim().files["C:\\X.DAT"].otherDeniesAll = true; }, 70, true},
      {"input without a free handle", 5, kInput,
       [] { test::PutFile("X.DAT", "x"); Sim().freeHandles = 0; }, 53, true},
      {"output on a read-only file", 5, kOutput,
       [] { Sim().files["C:\\X.DAT"].readOnly = true; }, 75, true},
      {"output while another program denies writes", 5, kOutput,
       [] { Sim().files["C:\\X.DAT"].otherDeniesWrite = true; }, 70, true},
      {"output refused on DOS 2", 2, kOutput,
       [] { Sim().files["C:\\X.DAT"].otherDeniesWrite = true; }, 75, true},
      {"binary falls back to read access", 5, kBinary,
       [] { Sim().files["C:\\X.DAT"].readOnly = true; }, 0, true},
      {"binary refused every access", 5, kBinary,
       [] { Sim().files["C:\\X.DAT"].otherDeniesAll = true; }, 70, true},
      {"output without a free handle", 5, kOutput,
       [] { test::PutFile("X.DAT", "x"); Sim().freeHandles = 0; }, 67, true},
      {"binary without a free handle", 5, kBinary,
       [] { test::PutFile("X.DAT", "x"); Sim().freeHandles = 0; }, 75, true},
      {"create without a directory entry", 5, kOutput,
       [] { Sim().directoryFull = true; }, 67, false},
      {"create refused otherwise", 5, kBinary,
       [] { Sim().createRefused = true; }, 75, false},
      {"create refused on DOS 2", 2, kBinary,
       [] { Sim().createRefused = true; }, 67, false},
      {"create without a free handle, output", 5, kOutput,
       [] { Sim().fault = FaultInject{2, Fault::NoHandles, 1}; }, 67, false},
      {"create without a free handle, binary", 5, kBinary,
       [] { Sim().fault = FaultInject{2, Fault::NoHandles, 1}; }, 75, false},
      {"reopen after create fails: file stays", 5, kOutput,
       [] { Sim().fault = FaultInject{3, Fault::NoHandles, 1}; }, 67, true},
      {"sharing field on DOS 2", 2, kBinaryShared, [] {}, 73, false},
      {"directory on the path missing", 5, kOutput,
       [] { Sim().directory = "NODE"; }, 76, false},
  };
  for (const Case& c : cases) {
    Fresh(c.major, c.major == 2 ? 10 : 0);
    c.arrange();
    Sim().calls.clear();
    EXPECT_EQ(CodeOf([&] { OpenChannel("x.dat", 1, -1, c.mode); }), c.code) << c.name;
    EXPECT_EQ(FindChannel(1) != nullptr, c.code == 0) << c.name;
    EXPECT_EQ(test::Exists("X.DAT"), c.fileAfter) << c.name;
    if (c.code == 73) {
      EXPECT_TRUE(Sim().calls.empty()) << c.name;
    }
  }
}

TEST_F(ChannelsTest, BinaryFallbackOrderAndFullName) {
  Sim().directory = "DOOR";
  Sim().directories.insert("C:\\DOOR");
  Sim().files["C:\\DOOR\\PCBOARD.SYS"].readOnly = true;
  EXPECT_EQ(CodeOf([] { OpenChannel("pcboard.sys", 1, -1, kBinaryShared); }), 0);
  const std::vector<std::string> opens = Opens();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_NE(opens[0].find("C:\\DOOR\\PCBOARD.SYS rw 4"), std::string::npos) << opens[0];
  EXPECT_NE(opens[1].find(" w 4"), std::string::npos) << opens[1];
  EXPECT_NE(opens[2].find(" r 4"), std::string::npos) << opens[2];
}

TEST_F(ChannelsTest, OpeningAnOpenNumberLeavesItAsItWas) {
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOutput); }), 0);
  ASSERT_EQ(CodeOf([] { WriteText(1, "kept"); }), 0);
  EXPECT_EQ(CodeOf([] { OpenChannel("b.txt", 1, -1, kOutput); }), 55);
  EXPECT_FALSE(test::Exists("B.TXT"));
  ASSERT_EQ(CodeOf([] { CloseChannels({1}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "kept");
}

TEST_F(ChannelsTest, OutputIsCutAtTheFirstWriteOutNotAtOpening) {
  test::PutFile("A.TXT", "old content that is longer");
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOutput); }), 0);
  ASSERT_EQ(CodeOf([] { WriteText(1, "new"); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "old content that is longer");
  ASSERT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), "new");

  test::PutFile("B.TXT", "old");
  ASSERT_EQ(CodeOf([] { OpenChannel("b.txt", 1, -1, kOutput); }), 0);
  ASSERT_EQ(CodeOf([] { CloseChannels({}); }), 0);
  EXPECT_EQ(test::File("B.TXT"), "") << "closed without writing: emptied";
}

TEST_F(ChannelsTest, OutputReachesTheDiskInWholeBlocks) {
  ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOutput); }), 0);
  const std::string text(1300, 'q');
  ASSERT_EQ(CodeOf([&] { WriteLine(1, text); }), 0);
  EXPECT_EQ(test::File("A.TXT").size(), 1024u);
  ASSERT_EQ(CodeOf([] { CloseChannels({1}); }), 0);
  EXPECT_EQ(test::File("A.TXT"), text + "\r\n") << "one line, never broken";
}

TEST_F(ChannelsTest, WriteOutAndCloseFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::size_t writeBytes;
    uint16_t codeWhileWriting;
    uint16_t codeAtClose;
    std::string fileAfter;
  };
  const std::string full(600, 'b');
  const Case cases[] = {
      {"short write at close keeps what the disk took", [] { Sim().diskFree = 5; },
       10, 0, 61, "bbbbb"},
      {"short write of a full buffer", [] { Sim().diskFree = 100; }, 600, 61, 0,
       std::string(100, 'b')},
      {"short write on a character device",
       [] {
         Sim().files["C:\\A.TXT"].device = true;
         Sim().fault = FaultInject{1, Fault::ShortWrite, 1};
       },
       10, 0, 57, "bbbbb"},
      {"refused write at close",
       [] { Sim().fault = FaultInject{4, Fault::Refuse, 1}; }, 10, 0, 75, ""},
      {"sharing violation at close",
       [] { Sim().fault = FaultInject{4, Fault::Sharing, 1}; }, 10, 0, 70, ""},
      // The write stops at the refused write-out: neither that buffer nor
      // the rest of the text reaches the file.
      {"refused write-out of a full buffer loses that buffer",
       [] { Sim().fault = FaultInject{4, Fault::Refuse, 1}; }, 600, 75, 0, ""},
      // The cut of the old content is tried again at the close, so the
      // file never mixes old and new bytes.
      {"refused cut stays pending",
       [] {
         test::PutFile("A.TXT", std::string(2000, 'o'));
         Sim().fault = FaultInject{3, Fault::Refuse, 1};
       },
       600, 75, 0, std::string(512, 'b')},
      {"refused close", [] { Sim().fault = FaultInject{6, Fault::Refuse, 1}; }, 10,
       0, 75, std::string(10, 'b')},
      {"hardware failure at close",
       [] { Sim().fault = FaultInject{4, Fault::Hardware, 1, 0, kCritNotReady}; },
       10, 0, 71, ""},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("A.TXT", "");
    c.arrange();
    Sim().countedCalls = 0;
    ASSERT_EQ(CodeOf([] { OpenChannel("a.txt", 1, -1, kOutput); }), 0) << c.name;
    EXPECT_EQ(CodeOf([&] { WriteText(1, std::string(c.writeBytes, 'b')); }),
              c.codeWhileWriting)
        << c.name;
    const bool releasedWhileWriting = c.codeWhileWriting == 61;
    EXPECT_EQ(FindChannel(1) == nullptr, releasedWhileWriting) << c.name;
    EXPECT_EQ(CodeOf([] { CloseChannels({1}); }), c.codeAtClose) << c.name;
    EXPECT_EQ(FindChannel(1), nullptr) << c.name << ": released before the code";
    if (std::string(c.name) != "refused close") {
      EXPECT_EQ(Sim().freeHandles, 15) << c.name << ": handle given back";
    }
    EXPECT_EQ(test::File("A.TXT"), c.fileAfter) << c.name;
  }
}

TEST_F(ChannelsTest, ClosingUnknownNumbersIsNoError) {
  EXPECT_EQ(CodeOf([] { CloseChannels({}); }), 0);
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
  const Case cases[] = {
      {"read line on channel 0", kInput, [] { ReadLine(0); }, 52},
      {"write on channel 256", kOutput, [] { WriteText(256, "x"); }, 52},
      {"write on a closed number", kOutput, [] { WriteLine(2, "x"); }, 52},
      {"read bytes on output", kOutput, [] { ReadBytes(1, 1); }, 62},
      {"read line on output", kOutput, [] { ReadLine(1); }, 62},
      {"read line on binary", kBinary, [] { ReadLine(1); }, 54},
      {"write on input", kInput, [] { WriteText(1, "x"); }, 54},
      {"write line on binary", kBinary, [] { WriteLine(1, ""); }, 54},
      {"write text on binary", kBinary, [] { WriteText(1, "x"); }, 54},
      {"empty write text on binary", kBinary, [] { WriteText(1, ""); }, 0},
      {"negative count", kBinary, [] { ReadBytes(1, -1); }, 5},
      {"zero count", kBinary, [] { ReadBytes(1, 0); }, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("IN.TXT", "line\r\n");
    ASSERT_EQ(CodeOf([&] { OpenChannel("in.txt", 1, -1, c.mode); }), 0) << c.name;
    EXPECT_EQ(CodeOf(c.step), c.code) << c.name;
  }
}

TEST_F(ChannelsTest, ReadBytesCarriesEveryByte) {
  const std::string bytes("\x00\x0A\x0D\x1A\xFFz", 6);
  test::PutFile("B.BIN", bytes);
  test::PutFile("E.BIN", "");
  std::string got;
  std::vector<std::string> empty;
  ASSERT_EQ(CodeOf([&] {
              OpenChannel("b.bin", 1, -1, kBinary);
              for (int i = 0; i < 8; ++i) got += std::string(View(ReadBytes(1, 1)));
              CloseChannels({});
              OpenChannel("e.bin", 1, -1, kBinary);
              for (int i = 0; i < 3; ++i) empty.emplace_back(View(ReadBytes(1, 1)));
            }),
            0);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(empty, (std::vector<std::string>{"", "", ""}));
}

TEST_F(ChannelsTest, LineReader) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> lines;  // then the next read raises 62
  };
  const std::string block(511, 'a');
  const Case cases[] = {
      {"CR LF lines", "A\r\nB\r\n", {"A", "B"}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"LF alone is data", "A\nB\n", {"A\nB\n"}},
      {"CR alone ends lines", "A\rB\r", {"A", "B"}},
      {"CR after stored LF is data", "A\n\r\nB\r\n", {"A\n\r\nB"}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"line end alone", "\r\n", {""}},
      {"Ctrl-Z ends the file", "A\x1A" "B\r\n", {"A"}},
      {"NUL dropped", std::string("A\0B\r\n\0\r\n", 8), {"AB", ""}},
      {"blanks and TABs kept", " \tA \t\r\n", {" \tA \t"}},
      {"empty file", "", {}},
      {"long line", std::string(300, 'L') + "\r\n", {std::string(300, 'L')}},
      {"CR LF across a block boundary", block + "\r\nB\r\n", {block, "B"}},
      {"LF run across a block boundary", block + "\n\n\rC\r\n",
       {block + "\n\n\rC"}},
      {"32,766 bytes", std::string(32766, 'm') + "\r\n", {std::string(32766, 'm')}},
  };
  for (const Case& c : cases) {
    Fresh();
    test::PutFile("S.TXT", c.file);
    std::vector<std::string> lines;
    const uint16_t code = CodeOf([&] {
      OpenChannel("s.txt", 1, -1, kInput);
      for (;;) lines.emplace_back(View(ReadLine(1)));
    });
    EXPECT_EQ(code, 62) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(ChannelsTest, LineOf32767BytesIsTooLong) {
  test::PutFile("S.TXT", std::string(32767, 'm') + "\r\n");
  EXPECT_EQ(CodeOf([] {
              OpenChannel("s.txt", 1, -1, kInput);
              ReadLine(1);
            }),
            5);
}

TEST_F(ChannelsTest, ExhaustedStringMemoryRaisesFourteen) {
  Strings.Capacity = 8000;
  test::PutFile("S.TXT", std::string(10000, 'm') + "\r\n");
  EXPECT_EQ(CodeOf([] {
              OpenChannel("s.txt", 1, -1, kInput);
              ReadLine(1);
            }),
            14);
}

}  // namespace
}  // namespace velta
