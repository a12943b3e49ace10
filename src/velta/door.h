// The door record conversion: reads the door file and the extension bytes
// and rewrites the door file in the 14.5 layout.
#pragma once

#include "text/text.h"

namespace velta {

inline constexpr int kDoorSlotCount = 161;
inline constexpr int kDoorBytes = 129;       // slots 0..128
inline constexpr int kExtensionFirst = 129;  // slots 129..158
inline constexpr int kExtensionBytes = 30;
inline constexpr int kLastSlot = 158;
inline constexpr int kCopiedSlot = 66;     // door byte written twice
inline constexpr int kReplacedSlot = 143;  // ...in place of this slot

// One byte or nothing per slot.
extern Text DoorSlots[kDoorSlotCount];
// Door slots 0..128 joined.
extern Text DoorText;

// Reads the first 129 bytes of the door file into slots 0..128.
void ReadDoorFile();
// Reads the first 30 bytes of the extension file into slots 129..158.
void ReadExtensionFile();
// Rewrites the door file from slots 0..158.
void WriteDoorFile();

}  // namespace velta
