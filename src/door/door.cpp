// The door record conversion.
#include "door/door.h"

#include "batch/text_ops.h"
#include "channels/channels.h"
#include "console/console.h"

namespace velta {

Text DoorSlots[kDoorSlotCount];
Text DoorText;

namespace {

constexpr uint16_t kBinaryShared = 0x4020;
constexpr uint16_t kBinary = 0x0020;
constexpr uint16_t kOutput = 0x0002;

// Fills slots first..first+count-1 from channel 1, one byte each, leaving
// the slots past the end of the file empty. The bytes are fetched in as few
// requests as the file allows.
void FillSlots(int first, int count) {
  Text bytes;
  while (static_cast<int>(bytes.size()) < count) {
    const Text more = ReadBytes(
        1, static_cast<int16_t>(count - static_cast<int>(bytes.size())));
    if (more.empty()) break;
    bytes += more;
  }
  for (int i = 0; i < count; ++i) {
    DoorSlots[first + i] = i < static_cast<int>(bytes.size())
                               ? Text(1, bytes[static_cast<std::size_t>(i)])
                               : Text();
  }
}

}  // namespace

void ReadDoorFile() {
  PrintLine("Reading Prodoors PCBOARD.SYS");
  OpenChannel("pcboard.sys", 1, kDefaultRecordLength, kBinaryShared);
  FillSlots(0, kDoorBytes);
  CloseChannels({});
  DoorText.clear();
  for (int i = 0; i < kDoorBytes; ++i)
    DoorText = Concat(DoorText, DoorSlots[i]);
}

void ReadExtensionFile() {
  PrintLine("Reading VELTA.DAT");
  OpenChannel("velta.dat", 1, kDefaultRecordLength, kBinary);
  FillSlots(kExtensionFirst, kExtensionBytes);
  CloseChannels({});
}

void WriteDoorFile() {
  PrintLine("Writing 14.5 Format PCBOARD.SYS");
  OpenChannel("pcboard.sys", 1, kDefaultRecordLength, kOutput);
  for (int i = 0; i <= kLastSlot; ++i) {
    WriteText(1, View(DoorSlots[i == kReplacedSlot ? kCopiedSlot : i]));
  }
  CloseChannels({});
}

}  // namespace velta
