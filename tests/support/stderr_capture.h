// Standard error of one stretch of code, through a temporary file; what it
// took is passed on to the real standard error at the end, so that nothing
// is lost from a failing test's output.
#pragma once

#include <unistd.h>

#include <QString>
#include <cstdio>
#include <string>

class StderrCapture {
 public:
  StderrCapture() : m_file(std::tmpfile()) {
    std::fflush(stderr);
    m_saved = dup(fileno(stderr));
    dup2(fileno(m_file), fileno(stderr));
  }
  ~StderrCapture() { finish(); }
  QString finish() {
    if (m_saved >= 0) {
      std::fflush(stderr);
      dup2(m_saved, fileno(stderr));
      close(m_saved);
      m_saved = -1;
      std::rewind(m_file);
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, n);
      std::fclose(m_file);
      std::fwrite(m_text.data(), 1, m_text.size(), stderr);
    }
    return QString::fromStdString(m_text);
  }

 private:
  std::FILE *m_file;
  int m_saved = -1;
  std::string m_text;
};
