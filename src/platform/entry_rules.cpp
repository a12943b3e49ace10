// The node's rules for an entry, one row each.
#include "platform/entry_rules.h"

#include "platform/platform.h"

namespace velta::host {

namespace {

std::string OwnedBy(const char* what, uint32_t owner) {
  return std::string(what) + " owned by user " + std::to_string(owner);
}

// A purpose as a bit, so that a row can hold for several.
constexpr unsigned Bit(Purpose purpose) {
  return 1u << static_cast<unsigned>(purpose);
}
constexpr unsigned kOpens =
    Bit(Purpose::Read) | Bit(Purpose::Write) | Bit(Purpose::WriteOwn);
constexpr unsigned kAny = kOpens | Bit(Purpose::Renew);

// One rule: for which purposes it holds, when, and what it decides.
struct Rule {
  const char* Guards;  // what the rule keeps from happening
  unsigned Purposes;
  bool (*Holds)(const EntryFacts& facts);
  Verdict Answer;
  std::string (*Why)(const EntryFacts& facts);
  uint16_t Error = kDosAccessDenied;     // for a refusal
  uint16_t Extended = kDosAccessDenied;  // for a refusal
  bool Foreign = false;                  // see Decision::Foreign
};

// Searched in order; the first rule that holds decides, and an entry no
// rule holds for is taken.
const Rule kRules[] = {
    // Another account's link is never followed: a file it leads to could
    // be anything of the sysop's. A file of the program's own is made anew
    // in its place instead, so that nothing is written through it.
    {"nothing is written through another account's link",
     Bit(Purpose::WriteOwn),
     [](const EntryFacts& f) { return f.Link == LinkKind::Foreign; },
     Verdict::Replace,
     [](const EntryFacts& f) {
       return OwnedBy("a symbolic link", f.LinkOwner);
     }},
    {"another account's link is not followed",
     Bit(Purpose::Read) | Bit(Purpose::Write),
     [](const EntryFacts& f) { return f.Link == LinkKind::Foreign; },
     Verdict::Refuse,
     [](const EntryFacts& f) {
       return OwnedBy("not following a symbolic link", f.LinkOwner);
     }},
    // A directory is never opened as a file: DOS refuses it. Nor is it
    // removed to make room for a new file.
    {"a directory is no file", kAny,
     [](const EntryFacts& f) { return f.Kind == EntryKind::Directory; },
     Verdict::Refuse,
     [](const EntryFacts&) { return std::string("Is a directory"); }},
    // Only a regular file is taken: nothing waits for a FIFO's other end,
    // nor reads a device. It holds no caller's bytes, and may be the
    // sysop's deliberate link (to /dev/null, say): it is not removed.
    {"only a regular file is read or written", kOpens,
     [](const EntryFacts& f) { return f.Kind == EntryKind::Special; },
     Verdict::Refuse,
     [](const EntryFacts& f) {
       return f.SpecialWords == nullptr
                  ? std::string("not a disk file")
                  : std::string(f.SpecialWords) + ", not a regular file";
     }},
    {"a special file is not removed", Bit(Purpose::Renew),
     [](const EntryFacts& f) { return f.Kind == EntryKind::Special; },
     Verdict::Refuse,
     [](const EntryFacts&) {
       return std::string("No such device or address");
     }},
    // In a sticky directory another account's file at an input's name (or
    // the door file's, which is written in place) is neither read nor
    // written: its bytes would pass for the sysop's. Where the directory is
    // not sticky, every account that can write it can replace any entry
    // there anyway, and is trusted; a board that runs as another account
    // in a group-shared node keeps working.
    {"another account's file is no input in a sticky directory",
     Bit(Purpose::Read) | Bit(Purpose::Write),
     [](const EntryFacts& f) {
       return f.Link == LinkKind::None && f.StickyDirectory && !f.OwnerTrusted;
     },
     Verdict::Refuse,
     [](const EntryFacts& f) {
       return OwnedBy("another account's file,", f.Owner) +
              ", in a sticky directory: not read";
     },
     kDosAccessDenied, kDosAccessDenied, true},
    // A file of the program's own with a second name is made anew, also
    // behind a trusted link: the other name keeps its bytes.
    {"the program's bytes never reach a second name", Bit(Purpose::WriteOwn),
     [](const EntryFacts& f) { return f.SecondName; }, Verdict::Replace,
     [](const EntryFacts&) {
       return std::string("a file with a second name");
     }},
    // Another account's file at an own file's name is made anew, never cut
    // or written: its bytes stay that account's.
    {"the program's bytes never reach another account's file",
     Bit(Purpose::WriteOwn),
     [](const EntryFacts& f) {
       return f.Link == LinkKind::None && !f.OwnerTrusted;
     },
     Verdict::Replace,
     [](const EntryFacts& f) { return OwnedBy("a file", f.Owner); }},
    // A file that could not be emptied is made anew, whoever it is of.
    {"no caller is left in a file that cannot be emptied", Bit(Purpose::Renew),
     [](const EntryFacts&) { return true; }, Verdict::Replace,
     [](const EntryFacts&) {
       return std::string("a file that cannot be emptied");
     }},
};

}  // namespace

Decision Decide(const EntryFacts& facts, Purpose purpose) {
  for (const Rule& rule : kRules) {
    if ((rule.Purposes & Bit(purpose)) == 0 || !rule.Holds(facts)) continue;
    if (rule.Answer == Verdict::Refuse) {
      return Decision{rule.Answer, rule.Error, rule.Extended, rule.Why(facts),
                      rule.Foreign};
    }
    return Decision{rule.Answer, 0, 0, rule.Why(facts)};
  }
  return Decision{};
}

}  // namespace velta::host
