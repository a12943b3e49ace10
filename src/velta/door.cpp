// The door record conversion.
#include "velta/door.h"

#include "runtime/channels.h"
#include "runtime/console.h"
#include "text/text_ops.h"

namespace velta {

Text DoorSlots[kDoorSlotCount];
Text DoorText;

namespace {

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
  OpenChannel("pcboard.sys", 1, kDefaultRecordLength, kOpenBinaryShared);
  FillSlots(0, kDoorBytes);
  CloseChannels({});
  DoorText.clear();
  DoorText.reserve(kDoorBytes);
  for (int i = 0; i < kDoorBytes; ++i) DoorText += DoorSlots[i];
}

void ReadExtensionFile() {
  PrintLine("Reading VELTA.DAT");
  OpenChannel("velta.dat", 1, kDefaultRecordLength, kOpenBinary);
  FillSlots(kExtensionFirst, kExtensionBytes);
  CloseChannels({});
}

void WriteDoorFile() {
  PrintLine("Writing 14.5 Format PCBOARD.SYS");
  OpenChannel("pcboard.sys", 1, kDefaultRecordLength, kOpenOutput);
  for (int i = 0; i <= kLastSlot; ++i) {
    WriteText(1, View(DoorSlots[i == kReplacedSlot ? kCopiedSlot : i]));
  }
  CloseChannels({});
}

}  // namespace velta
