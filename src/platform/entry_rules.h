// The node's rules for an entry at a file's name, the same on every host:
// what the entry is (EntryFacts, learnt by the host from the descriptor of
// its opening), and what is done with it (Decide, one table of rules read
// by a loop). The host then acts on the decision through its table of
// effects, which a dry run fills with probes.
#pragma once

#include <cstdint>
#include <string>

namespace velta::host {

// What an entry is, after a link that is followed.
enum class EntryKind : uint8_t {
  Regular,    // a regular file
  Directory,  // a directory
  Special,    // a FIFO, socket or device
};

// The link at the entry's name, if there is one.
enum class LinkKind : uint8_t {
  None,     // the name is the entry itself
  Trusted,  // a link of a trusted owner, followed
  Foreign,  // a link of another account's, never followed
};

// What the examination learnt of an entry, from the descriptor of its
// opening (never from a second lookup of the name).
struct EntryFacts {
  EntryKind Kind = EntryKind::Regular;
  // What a special file is, in words ("a FIFO"); for EntryKind::Special.
  const char* SpecialWords = "a special file";
  LinkKind Link = LinkKind::None;
  uint32_t LinkOwner = 0;  // for a link
  uint32_t Owner = 0;      // the file's owner
  // The owner is the running user or the directory's owner. Asked only
  // where a rule reads it: for a regular file at its own name.
  bool OwnerTrusted = true;
  // The entry's directory is sticky: its entries are their owners', and
  // another account's cannot be removed. Asked with OwnerTrusted, where
  // the owner is not trusted.
  bool StickyDirectory = false;
  bool SecondName = false;  // the file has another name (a hard link)
};

// What the entry is opened for.
enum class Purpose : uint8_t {
  Read,      // an input, read only
  Write,     // a file written in place (the door file)
  WriteOwn,  // a file of the program's own, to be written (VELTA.BAT)
  Renew,     // a file of the program's own to put a new empty file in
             // place of (one that could not be emptied)
};

// What is done with the entry.
enum class Verdict : uint8_t {
  Take,     // the opened entry is used as it is
  Refuse,   // the open fails with Error and Extended, Why saying why
  Replace,  // the entry is removed and a new empty file of this user's
            // made in its place, exclusively; Why says what the entry was
};

struct Decision {
  Verdict Answer = Verdict::Take;
  uint16_t Error = 0;
  uint16_t Extended = 0;
  std::string Why;
  // Refused as another account's file in a sticky directory: a trusted
  // entry at the name in another case may stand in for it.
  bool Foreign = false;
};

// The first rule of the table that holds for the facts and the purpose.
Decision Decide(const EntryFacts& facts, Purpose purpose);

}  // namespace velta::host
