// The node's rules, decided from an entry's facts for each purpose: one row
// per rule and purpose, and the entries no rule holds for.
#include "platform/entry_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace velta {
namespace {

using host::Decide;
using host::EntryFacts;
using host::EntryKind;
using host::LinkKind;
using host::Purpose;
using host::Verdict;

// Default-constructed facts stand for a plain file that may be read and written as the program's
// own. The builders below start from the same defaults and change only the fields their rule
// depends on, so a changed default in EntryFacts can shift every row of the table.
EntryFacts Regular() { return EntryFacts{}; }

// The link's owner goes into LinkOwner, apart from the Owner field that OthersFile sets. The
// number 4242 must match the one spelled out in the expected texts of the table.
EntryFacts ForeignLink() {
  EntryFacts facts;
  facts.Link = LinkKind::Foreign;
  facts.LinkOwner = 4242;
  return facts;
}

EntryFacts Directory() {
  EntryFacts facts;
  facts.Kind = EntryKind::Directory;
  return facts;
}

// SpecialWords becomes the front of the expected reason: "a FIFO" gives "a FIFO, not a regular
// file" for reading and for both ways of writing. A renewal is refused with different words.
EntryFacts Fifo() {
  EntryFacts facts;
  facts.Kind = EntryKind::Special;
  facts.SpecialWords = "a FIFO";
  return facts;
}

// Kind stays Special from Fifo and only the words are null, so the expected reason is the general
// "not a disk file".
EntryFacts NoDiskFile() {
  EntryFacts facts = Fifo();
  facts.SpecialWords = nullptr;
  return facts;
}

// The link kind is a parameter because the table expects the same Replace whether the file is
// reached directly or through a trusted link.
EntryFacts SecondName(LinkKind link) {
  EntryFacts facts;
  facts.Link = link;
  facts.SecondName = true;
  return facts;
}

// Here the link kind does change the answer: for WriteOwn the table expects Replace without a
// link, but Take behind a trusted one.
EntryFacts OthersFile(LinkKind link) {
  EntryFacts facts;
  facts.Link = link;
  facts.Owner = 4242;
  facts.OwnerTrusted = false;
  return facts;
}

// Differs from OthersFile(LinkKind::None) in the sticky flag alone, so the rows for the two show
// what that flag changes: Read and Write turn from Take to Refuse, while WriteOwn stays Replace.
EntryFacts OthersInSticky() {
  EntryFacts facts = OthersFile(LinkKind::None);
  facts.StickyDirectory = true;
  return facts;
}

TEST(DecideTest, OneRowPerRuleAndPurpose) {
  // A row that leaves out the last value expects Foreign to be false. That includes the refused
  // foreign links: only the two sticky-directory refusals set it.
  struct Case {
    const char* name;
    EntryFacts facts;
    Purpose purpose;
    Verdict answer;
    std::string why;       // "" where the entry is taken
    bool foreign = false;  // refused as another account's input
  };
  const std::string notFollowed =
      "not following a symbolic link owned by user 4242";
  const std::string notRead =
      "another account's file, owned by user 4242, in a sticky directory: "
      "not read";
  // The purpose decides as much as the facts do. Replace is expected only for WriteOwn and Renew;
  // Read and Write are either taken or refused. A second name, for example, gives Replace for
  // WriteOwn but Take for Write.
  const Case cases[] = {
      // Another account's link.
      {"foreign link, read", ForeignLink(), Purpose::Read, Verdict::Refuse,
       notFollowed},
      {"foreign link, written in place", ForeignLink(), Purpose::Write,
       Verdict::Refuse, notFollowed},
      {"foreign link, own file", ForeignLink(), Purpose::WriteOwn,
       Verdict::Replace, "a symbolic link owned by user 4242"},
      // A directory.
      {"directory, read", Directory(), Purpose::Read, Verdict::Refuse,
       "Is a directory"},
      {"directory, own file", Directory(), Purpose::WriteOwn, Verdict::Refuse,
       "Is a directory"},
      {"directory, renewed", Directory(), Purpose::Renew, Verdict::Refuse,
       "Is a directory"},
      // A special file.
      {"FIFO, read", Fifo(), Purpose::Read, Verdict::Refuse,
       "a FIFO, not a regular file"},
      {"FIFO, written in place", Fifo(), Purpose::Write, Verdict::Refuse,
       "a FIFO, not a regular file"},
      {"FIFO, own file", Fifo(), Purpose::WriteOwn, Verdict::Refuse,
       "a FIFO, not a regular file"},
      {"no disk file, own file", NoDiskFile(), Purpose::WriteOwn,
       Verdict::Refuse, "not a disk file"},
      {"FIFO, renewed", Fifo(), Purpose::Renew, Verdict::Refuse,
       "No such device or address"},
      // A second name.
      {"second name, own file", SecondName(LinkKind::None), Purpose::WriteOwn,
       Verdict::Replace, "a file with a second name"},
      {"second name behind a trusted link, own file",
       SecondName(LinkKind::Trusted), Purpose::WriteOwn, Verdict::Replace,
       "a file with a second name"},
      {"second name, written in place", SecondName(LinkKind::None),
       Purpose::Write, Verdict::Take, ""},
      // Another account's file.
      {"another account's file, own file", OthersFile(LinkKind::None),
       Purpose::WriteOwn, Verdict::Replace, "a file owned by user 4242"},
      {"another account's file behind a trusted link, own file",
       OthersFile(LinkKind::Trusted), Purpose::WriteOwn, Verdict::Take, ""},
      {"another account's file, read", OthersFile(LinkKind::None),
       Purpose::Read, Verdict::Take, ""},
      {"another account's file, written in place", OthersFile(LinkKind::None),
       Purpose::Write, Verdict::Take, ""},
      // Another account's file in a sticky directory is no input, and no
      // door file to write in place; elsewhere every account that can
      // write the directory is trusted.
      {"another account's file in a sticky directory, read", OthersInSticky(),
       Purpose::Read, Verdict::Refuse, notRead, true},
      {"another account's file in a sticky directory, written in place",
       OthersInSticky(), Purpose::Write, Verdict::Refuse, notRead, true},
      {"another account's file in a sticky directory, own file",
       OthersInSticky(), Purpose::WriteOwn, Verdict::Replace,
       "a file owned by user 4242"},
      // A file that could not be emptied.
      {"regular file, renewed", Regular(), Purpose::Renew, Verdict::Replace,
       "a file that cannot be emptied"},
      // A plain file of a trusted owner.
      {"regular file, read", Regular(), Purpose::Read, Verdict::Take, ""},
      {"regular file, own file", Regular(), Purpose::WriteOwn, Verdict::Take,
       ""},
  };
  for (const Case& c : cases) {
    const host::Decision decision = Decide(c.facts, c.purpose);
    EXPECT_EQ(decision.Answer, c.answer) << c.name;
    // The reason is compared for taken entries too, where it must be empty.
    EXPECT_EQ(decision.Why, c.why) << c.name;
    EXPECT_EQ(decision.Foreign, c.foreign) << c.name;
    // The error numbers are checked for refusals only. Every refusal carries the same pair, even
    // "Is a directory", so the causes differ only in the text of Why.
    if (c.answer == Verdict::Refuse) {
      EXPECT_EQ(decision.Error, kDosAccessDenied) << c.name;
      EXPECT_EQ(decision.Extended, kDosAccessDenied) << c.name;
    }
  }
}

}  // namespace
}  // namespace velta
