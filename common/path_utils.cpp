/*
 * Finds, in a path string, where the last component's extension starts and where the last
 * separator is, with '\' and '/' both separators; null or empty input gives null.
 */
#include "path_utils.h"

#include <cstring>

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

const char *FindFileExtension(const char *name) {
  if (name == nullptr || *name == '\0') return nullptr;
  const char *end = name + std::strlen(name);
  // Walks back from the end, so "a.b/c" stops at '/' and returns the end, not the directory's dot.
  for (const char *p = end; p != name;) {
    --p;
    if (isSeparator(*p)) break;
    if (*p == '.') return p;
  }
  return end;
}

const char *FindLastPathSeparator(const char *path) {
  if (path == nullptr || *path == '\0') return nullptr;
  const char *last = nullptr;
  for (const char *p = path; *p != '\0'; ++p) {
    if (isSeparator(*p)) last = p;
  }
  return last;
}
