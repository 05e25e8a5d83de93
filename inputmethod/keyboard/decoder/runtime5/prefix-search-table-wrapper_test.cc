/*
 * Exercises loading and lookup through real files in a temporary directory. A helper builds a
 * table in memory, writes it out and returns the path, and a descriptor carries that path with the
 * fields that form the key. The entry text holds its key and a tag, so a result such as "cat!fr"
 * shows which table answered. The cases cover key order across tables, a second table under a
 * taken key, and files that cannot be read.
 */
#include "inputmethod/keyboard/decoder/runtime5/prefix-search-table-wrapper.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes a table whose keys each hold one entry, named "<key>!<tag>".
std::string WritePrefixTable(const std::string& dir, const std::string& name,
                             const std::vector<std::string>& keys, const std::string& tag) {
  std::map<std::string, std::vector<int32_t>> key_entries;
  std::vector<std::string> entries;
  for (const std::string& key : keys) {
    // The index is the entry's place in the list, taken before the append: {"car", "cat"} gives
    // car 0 and cat 1.
    key_entries[key] = {static_cast<int32_t>(entries.size())};
    entries.push_back(key + "!" + tag);
  }
  auto table = lm::PrefixSearchTable::Build(key_entries, entries);
  EXPECT_NE(table, nullptr);
  const std::string path = dir + "/" + name;
  // The stream closes when the function returns, so the bytes are written out before a caller
  // hands the path to Load.
  std::ofstream out(path, std::ios::binary);
  EXPECT_TRUE(table->Write(out));
  return path;
}

// An empty path will do for Unload, which goes by the key: here the locale plus field8.
LanguageModelDescriptor PrefixDescriptor(const std::string& path, const std::string& locale,
                                         const std::string& field8 = "") {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(PREFIX_SEARCH_TABLE);
  descriptor.set_file_path(path);
  descriptor.set_locale(locale);
  descriptor.set_string_8(field8);
  return descriptor;
}

TEST(PrefixSearchTableWrapperTest, LooksUpEveryTableInKeyOrder) {
  platform::TempDir dir;
  PrefixSearchTableWrapper tables;
  std::vector<std::string> out;
  tables.Lookup("ca", &out);
  EXPECT_THAT(out, IsEmpty());

  // French is loaded first, so the expected order, en before fr, cannot be the load order.
  tables.Load(PrefixDescriptor(WritePrefixTable(dir.path(), "fr", {"cat", "dog"}, "fr"), "fr"));
  tables.Load(PrefixDescriptor(WritePrefixTable(dir.path(), "en", {"car", "cat"}, "en"), "en"));
  tables.Lookup("ca", &out);
  EXPECT_THAT(out, ElementsAre("car!en", "cat!en", "cat!fr"));
  out.clear();
  tables.Lookup("", &out);
  EXPECT_THAT(out, IsEmpty());

  tables.Unload(PrefixDescriptor("", "en"));
  tables.Unload(PrefixDescriptor("", "de"));  // absent: nothing changes
  // The empty text added nothing, so out is still empty here and needs no clear.
  tables.Lookup("ca", &out);
  EXPECT_THAT(out, ElementsAre("cat!fr"));
}

TEST(PrefixSearchTableWrapperTest, TheFirstTableOfAKeyStays) {
  platform::TempDir dir;
  PrefixSearchTableWrapper tables;
  const std::string first = WritePrefixTable(dir.path(), "first", {"cat"}, "first");
  const std::string second = WritePrefixTable(dir.path(), "second", {"cat"}, "second");
  tables.Load(PrefixDescriptor(first, "en", "emoji"));
  tables.Load(PrefixDescriptor(second, "en", "emoji"));
  // Locale and field 8 together make the key: "e" + "nemoji" is the same.
  tables.Load(PrefixDescriptor(second, "e", "nemoji"));
  std::vector<std::string> out;
  tables.Lookup("c", &out);
  EXPECT_THAT(out, ElementsAre("cat!first"));
}

TEST(PrefixSearchTableWrapperTest, AnUnreadableFileStoresNothing) {
  platform::TempDir dir;
  const std::string broken = dir.path() + "/broken";
  // The temporary stream closes at the end of the statement, so Load finds the finished content.
  std::ofstream(broken) << "not a table";
  PrefixSearchTableWrapper tables;
  platform::LogCapture log;
  tables.Load(PrefixDescriptor(broken, "en"));
  tables.Load(PrefixDescriptor(dir.path() + "/missing", "fr"));
  EXPECT_FALSE(log.entries().empty());
  // A readable table of the same key still loads: the failed one left no
  // entry behind.
  tables.Load(PrefixDescriptor(WritePrefixTable(dir.path(), "good", {"cat"}, "good"), "en"));
  std::vector<std::string> out;
  tables.Lookup("c", &out);
  EXPECT_THAT(out, ElementsAre("cat!good"));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
