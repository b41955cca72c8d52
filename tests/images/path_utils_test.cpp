/*
 * Checks FindFileExtension and FindLastPathSeparator against tables of names by the offset of each
 * returned pointer, with null and empty input expected to give null.
 */
#include "path_utils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Offset of the result in the name; -1 for null.
long offset(const char *name, const char *at) {
  return at == nullptr ? -1 : at - name;
}

TEST(PathUtils, FindFileExtension) {
  // A dot before the last separator of either kind is no extension, so "dir/set.2/ring" expects
  // its terminating zero.
  const struct {
    const char *name;
    long expected;  // -2: the terminating zero
  } cases[] = {
      {"ring.bmp", 4},
      {"C:\\masks\\ring.png", 13},
      {".bmp", 0},
      {"ring", -2},
      {"C:\\masks\\ring", -2},
      {"C:\\set.2\\ring", -2},
      {"dir/set.2/ring", -2},
      {"a.b.c", 3},
      {"ring.", 4},
      {"masks\\", -2},
      {"50%.bmp", 3},
  };
  for (const auto &c : cases) {
    // A -2 entry becomes the name's length, so "ring" expects offset 4: its terminating zero, not
    // null.
    const long expected = c.expected == -2 ? static_cast<long>(std::strlen(c.name)) : c.expected;
    EXPECT_EQ(offset(c.name, FindFileExtension(c.name)), expected) << c.name;
  }
  EXPECT_EQ(FindFileExtension(nullptr), nullptr);
  EXPECT_EQ(FindFileExtension(""), nullptr);
}

TEST(PathUtils, FindLastPathSeparator) {
  const struct {
    const char *path;
    long expected;
  } cases[] = {
      {"ring.bmp", -1},
      {"C:/masks\\ring.bmp", 8},
      {"C:\\masks/ring.bmp", 8},
      {"masks/", 5},
      {"/", 0},
      {"a\\b\\c", 3},
  };
  // Both slash kinds count and the later wins: "C:/masks\\ring.bmp" gives 8, the backslash.
  for (const auto &c : cases)
    EXPECT_EQ(offset(c.path, FindLastPathSeparator(c.path)), c.expected) << c.path;
  EXPECT_EQ(FindLastPathSeparator(nullptr), nullptr);
  EXPECT_EQ(FindLastPathSeparator(""), nullptr);
}

}  // namespace
