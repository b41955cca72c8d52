// Standard output or standard error of one stretch of code, through a
// temporary file. QtTest and GoogleTest report on these streams too, and a
// failed check leaves the stretch at once: what the capture took is passed on
// to the real stream when it ends, so that nothing is lost from a failing
// test's output.
#pragma once

#include <unistd.h>

#include <QString>
#include <cstdio>
#include <string>

class StreamCapture {
 public:
  explicit StreamCapture(std::FILE *stream) : m_stream(stream), m_file(std::tmpfile()) {
    std::fflush(m_stream);
    m_saved = dup(fileno(m_stream));
    dup2(fileno(m_file), fileno(m_stream));
  }
  ~StreamCapture() { finish(); }
  StreamCapture(const StreamCapture &) = delete;
  StreamCapture &operator=(const StreamCapture &) = delete;

  std::string finish() {
    if (m_saved >= 0) {
      std::fflush(m_stream);
      dup2(m_saved, fileno(m_stream));
      close(m_saved);
      m_saved = -1;
      std::rewind(m_file);
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, n);
      std::fclose(m_file);
      std::fwrite(m_text.data(), 1, m_text.size(), m_stream);
      std::fflush(m_stream);
    }
    return m_text;
  }

 private:
  std::FILE *m_stream;
  std::FILE *m_file;
  int m_saved = -1;
  std::string m_text;
};

class StdoutCapture : public StreamCapture {
 public:
  StdoutCapture() : StreamCapture(stdout) {}
};

class StderrCapture : public StreamCapture {
 public:
  StderrCapture() : StreamCapture(stderr) {}
  QString finish() { return QString::fromStdString(StreamCapture::finish()); }
};
