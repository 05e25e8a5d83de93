#include "tools/typing/eval/reference_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace typing {
namespace {

// A piece of the rendering with each kind of block it holds: a heading, body
// prose (one line indented by no-break spaces), a note's title, a table, a
// shell example, a list item, and prose carrying paths, manual pages and
// quoted words.
const char kRendering[] =
    "1.2.2.\xc2\xa0" "Filesystem internals\n"
    "\n"
    "    Following the Unix tradition, the system provides the\n"
    "\xc2\xa0\xc2\xa0\xc2\xa0" " filesystem under \"/dev/\". Is it fast?\n"
    "\n"
    "    Note\n"
    "\n"
    "    +-----------------+\n"
    "    |cd /  |go to root|\n"
    "    +-----------------+\n"
    "\n"
    "    $ man man\n"
    "    $ man bash.\n"
    "\n"
    "      * The read permission allows owner to examine the file.\n"
    "\n"
    "    Execute mount(8) with no arguments, e.g. to see \xe2\x80\x9cwhat\xe2\x80\x9d is there.\n"
    "\n"
    "    Table 1.3. List of usage of key directories\n";

TEST(ReferenceTextTest, KeepsProseAndMarksTechnicalWords) {
  const std::vector<std::string> prose = ReferenceProse(kRendering);
  ASSERT_EQ(prose.size(), 3u);
  EXPECT_EQ(prose[0],
            "Following the Unix tradition, the system provides the filesystem under 0. Is it "
            "fast?");
  EXPECT_EQ(prose[1], "The read permission allows owner to examine the file.");
  // A technical word keeps its sentence mark; the caption, without one, is
  // not prose.
  EXPECT_EQ(prose[2],
            "Execute 0 with no arguments, 0. to see \xe2\x80\x9cwhat\xe2\x80\x9d is there.");
}

TEST(ReferenceTextTest, HeldOutLinesAreCasedByTheWordList) {
  nl_models::WordList list;
  for (const char* word : {"following", "the", "Unix", "tradition", "system", "provides",
                           "filesystem", "under", "is", "it", "fast", "read", "permission",
                           "allows", "owner", "to", "examine", "file"}) {
    list.Add(word);
  }
  EXPECT_EQ(ReferenceHeldOut(kRendering, list),
            "<s> following the Unix tradition the system provides the filesystem under <unk> </s>\n"
            "<s> is it fast </s>\n"
            "<s> the read permission allows owner to examine the file </s>\n");
  EXPECT_EQ(ReferenceHeldOut("", list), "");
}

}  // namespace
}  // namespace typing
