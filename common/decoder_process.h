// Decoding a user's file in a process of our own, where the system can stop
// it. What a decoder will do with a file cannot be known before it runs: a
// few dozen bytes can claim gigabytes, or hours of work. So the decode runs
// in a child under limits the kernel enforces (its data memory, the size of
// what it may hand back, its CPU time for the request) with a wall-clock
// deadline after which the caller kills it; a child that crashes, runs out
// of memory or passes a limit is a refusal, never the caller's crash or hang.
//
// The caller opens the file and passes the descriptor; the child reads it as
// its decoder reads any file and writes the result into a shared region the
// pool keeps between reads, with a short reply. Children stay up between
// reads (a start costs far more than an ordinary read), one per caller
// thread at a time, and end when their caller does.
//
// Both deliverables use this runner, each with its own decoder program,
// found beside the caller's own binary. Linux only (posix_spawn, memfd).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace decoder_process {

// What one child may take.
struct Limits {
  // Its data memory (RLIMIT_DATA: heap and private mappings).
  std::uint64_t memoryBytes = 256ull << 20;
  // The largest result it may write to the shared region (RLIMIT_FSIZE).
  std::uint64_t resultBytes = 256ull << 20;
  // CPU time for one request, all of its threads (a kernel timer that kills
  // it), and the wall-clock backstop for a child that blocks.
  std::chrono::milliseconds cpu{1100};
  std::chrono::milliseconds wall{20000};
  // The CPU time of the one retry a decode stopped by its CPU limit gets
  // while the machine is busy (machineBusy()).
  std::chrono::milliseconds busyCpu{3300};
};

struct Config {
  // The decoder program's file name, looked for beside the caller's binary
  // in each of `folders` (relative to the folder of the binary holding
  // `anchor`, or absolute).
  std::string program;
  std::vector<std::string> folders;
  const void *anchor = nullptr;
  // Variables ("NAME=value") the child starts with, over the caller's own:
  // what its libraries read while they load, before its main() runs.
  std::vector<std::string> environment;
  // How the program is named in messages ("the image decoder").
  std::string what = "the image decoder";
  Limits limits;
  // Children kept at once (more callers wait for one to be free).
  std::size_t maxChildren = 0;  // 0: the number of cores, at least 2
};

class Pool;
struct Child;

// A decoder's answer: the reply message and the result in the shared
// region, valid while this object lives (the child serves nobody else
// meanwhile).
class Reply {
 public:
  Reply() = default;
  Reply(Reply &&other) noexcept;
  Reply &operator=(Reply &&other) noexcept;
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply();

  explicit operator bool() const { return m_child != nullptr; }
  const std::vector<std::uint8_t> &message() const { return m_message; }
  const std::uint8_t *data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  friend class Pool;
  void release();
  Pool *m_pool = nullptr;
  Child *m_child = nullptr;
  std::vector<std::uint8_t> m_message;
  const std::uint8_t *m_data = nullptr;
  std::size_t m_size = 0;
};

class Pool {
 public:
  explicit Pool(Config config);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // Starts one child now, unless one is up, so that the first read does not
  // wait for a start. False when the program cannot be started.
  bool prestart();

  // Sends `request` with the descriptor `fd` to a free child and waits for
  // its reply. An empty Reply when the child refused, crashed, passed a
  // limit or its deadline (it is then killed and replaced at the next
  // request), or could not be started (said once on standard error).
  Reply run(const std::vector<std::uint8_t> &request, int fd);

  // The program this pool starts; empty when none was found.
  const std::string &program() const { return m_program; }
  // Tests: another program, or other limits, for the children started from
  // now on (running ones are ended when they are next free).
  void setProgram(const std::string &path);
  void setLimits(const Limits &limits);
  // Tests: what tells a busy machine (machineBusy() when empty).
  void setBusyProbe(std::function<bool()> busy);

 private:
  friend class Reply;
  Child *acquire();
  void give(Child *child);
  bool start(Child &child);
  void stop(Child &child);
  // Reaps a child that ended by itself; true when its own CPU timer (a
  // SIGKILL) ended it.
  bool reapOwnEnd(Child &child);
  void sayOnce(const std::string &line);

  Config m_config;
  std::string m_program;
  std::vector<std::string> m_looked;  // the folders searched, for the message
  std::mutex m_mutex;
  struct Waiters;
  std::unique_ptr<Waiters> m_waiters;
  std::vector<std::unique_ptr<Child>> m_children;
  unsigned m_generation = 0;
  int m_owner = 0;  // the process that started the children (a fork starts anew)
  bool m_said = false;
  std::function<bool()> m_busy;
};

// Whether other work is slowing this machine now: a one-minute load of at
// least half the cores, or runnable tasks waiting for a CPU a tenth of the
// last ten seconds.
bool machineBusy();

// The folder of the binary (executable or shared library) that holds
// `address`; empty when it cannot be told.
std::string binaryFolder(const void *address);

}  // namespace decoder_process
