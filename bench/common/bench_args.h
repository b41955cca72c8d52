// Command-line checking shared by the benchmarks: each declares its options,
// then parse() reads argv. "--help" prints the usage line on standard output
// and exits 0; an unknown argument, a missing value or a value that is not a
// whole number in range prints what is wrong and the usage line on standard
// error and exits 2, before any measuring starts.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class Args {
 public:
  explicit Args(std::string usage) : m_usage(std::move(usage)) {}

  // "--name" alone sets *value to true.
  void flag(const char *name, bool *value) {
    m_options.push_back({name, Kind::Flag, value, 0, nullptr});
  }
  // "--name N", N >= min.
  void integer(const char *name, int *value, int min) {
    m_options.push_back({name, Kind::Integer, value, min, nullptr});
  }
  // "--name N,N,...", each N >= min.
  void integerList(const char *name, std::vector<int> *values, int min) {
    m_options.push_back({name, Kind::List, values, min, nullptr});
  }
  // "--name WORD", one of `choices` (a null-terminated list).
  void choice(const char *name, const char **value, const char *const *choices) {
    m_options.push_back({name, Kind::Choice, value, 0, choices});
  }
  // One optional bare number, N >= min; `what` names it in messages.
  void positional(const char *what, int *value, int min) {
    m_positional = {what, Kind::Integer, value, min, nullptr};
  }

  void parse(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
      const char *arg = argv[i];
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::printf("%s\n", m_usage.c_str());
        std::exit(0);
      }
      const Option *option = find(arg);
      if (option && option->kind == Kind::Flag) {
        *static_cast<bool *>(option->target) = true;
      } else if (option) {
        if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
        store(*option, argv[++i]);
      } else if (m_positional.target && !m_positionalSeen && arg[0] != '-') {
        m_positionalSeen = true;
        store(m_positional, arg);
      } else {
        fail(std::string("unknown argument '") + arg + "'");
      }
    }
  }

 private:
  enum class Kind { Flag, Integer, List, Choice };
  struct Option {
    const char *name;
    Kind kind;
    void *target;
    int min;
    const char *const *choices;
  };

  const Option *find(const char *arg) const {
    for (const Option &o : m_options)
      if (std::strcmp(o.name, arg) == 0) return &o;
    return nullptr;
  }

  void store(const Option &option, const char *text) {
    if (option.kind == Kind::Choice) {
      for (const char *const *c = option.choices; *c; ++c) {
        if (std::strcmp(*c, text) == 0) {
          *static_cast<const char **>(option.target) = *c;
          return;
        }
      }
      fail(std::string(option.name) + ": unknown value '" + text + "'");
    }
    if (option.kind == Kind::Integer) {
      *static_cast<int *>(option.target) = number(option, text, text + std::strlen(text));
      return;
    }
    std::vector<int> values;
    for (const char *p = text;; ++p) {
      const char *end = std::strchr(p, ',');
      if (!end) end = p + std::strlen(p);
      values.push_back(number(option, p, end));
      if (*end == '\0') break;
      p = end;
    }
    *static_cast<std::vector<int> *>(option.target) = values;
  }

  // The whole of [begin, end) as a number >= option.min.
  int number(const Option &option, const char *begin, const char *end) {
    const std::string text(begin, end);
    char *stop = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno != 0 || v < option.min || v > INT_MAX) {
      fail(std::string(option.name) + ": '" + text + "' is not a whole number of at least " +
           std::to_string(option.min));
    }
    return static_cast<int>(v);
  }

  [[noreturn]] void fail(const std::string &what) const {
    std::fprintf(stderr, "%s\n%s\n", what.c_str(), m_usage.c_str());
    std::exit(2);
  }

  std::string m_usage;
  std::vector<Option> m_options;
  Option m_positional{nullptr, Kind::Integer, nullptr, 0, nullptr};
  bool m_positionalSeen = false;
};

}  // namespace bench
