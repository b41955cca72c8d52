/*
 * Lists the entries of one folder whose names fit a wildcard pattern, sorted; matching ignores
 * ASCII case, '*' takes any run of characters and '?' exactly one.
 */
#include "dir_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool wildcardMatch(const std::string &pattern, const std::string &name) {
  // Greedy match with one backtrack point: the last '*' seen.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      // A mismatch after a '*' lets the star take one more name character: for a*c against abbc it
      // covers nothing, then b, then bb, before c matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> listFolder(const std::string &folder, const std::string &pattern) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  const fs::directory_iterator end;
  // An unreadable folder or a failed step ends the listing quietly with the names found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    if (wildcardMatch(pattern, name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
