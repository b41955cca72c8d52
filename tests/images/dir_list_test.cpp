/*
 * Exercises platform::listFolder and platform::wildcardMatch on a scratch folder in the working
 * directory: listings come back sorted, keep dot files and subfolders, match masks regardless of
 * case, and are empty for a missing path or a plain file.
 */
#include "dir_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(DirList, ListsFilesAndFoldersSortedWithoutDotEntries) {
  // Clearing the folder first keeps files left by an earlier run out of the expected lists.
  fs::remove_all("listing");
  fs::create_directories("listing/sub");
  for (const char *name : {"b.bmp", "a.BMP", "c.txt", ".hidden"})
    std::ofstream("listing/" + std::string(name));
  EXPECT_EQ(platform::listFolder("listing"), (Names{".hidden", "a.BMP", "b.bmp", "c.txt", "sub"}));
  EXPECT_EQ(platform::listFolder("listing/", "*.bmp"), (Names{"a.BMP", "b.bmp"}));
  EXPECT_EQ(platform::listFolder("listing", "?.txt"), (Names{"c.txt"}));
  EXPECT_EQ(platform::listFolder("listing/missing"), Names{});
  EXPECT_EQ(platform::listFolder("listing/c.txt"), Names{});  // not a folder
}

TEST(DirList, EmptyFolderIsTheWorkingDirectory) {
  std::ofstream("in_working_dir.txt");
  // An empty folder name lists the working directory, and the names come back bare, without a path
  // prefix.
  const Names names = platform::listFolder("", "in_working_*");
  EXPECT_EQ(names, Names{"in_working_dir.txt"});
}

TEST(DirList, WildcardMatch) {
  const struct {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"*.bmp", "a.bmp", true},
      {"*.bmp", "a.bmp.bin", false},
      {"*.bmp", "A.BMP", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"mask*.bmp", "mask1.bmp", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(platform::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
