#include "decoder_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "decoder_protocol.h"

extern char **environ;

namespace decoder_process {

namespace proto = decoder_protocol;

namespace {

// A shared region larger than this is given back after its read: a huge
// picture once must not stay resident in both processes.
constexpr std::size_t kKeptRegion = std::size_t(16) << 20;

// Descriptors the child is handed are first moved above these numbers, so
// that placing them at 3 and 4 cannot overwrite one with the other.
constexpr int kHighFd = 10;

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int highCloexec(int fd) {
  if (fd < 0) return -1;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
  ::close(fd);
  return high;
}

std::string systemError(int error) {
  return std::strerror(error);
}

}  // namespace

struct Child {
  pid_t pid = -1;
  int socket = -1;
  int region = -1;
  void *map = nullptr;
  std::size_t mapSize = 0;
  unsigned generation = 0;
  bool busy = false;
};

struct Pool::Waiters {
  std::condition_variable free;
};

std::string binaryFolder(const void *address) {
  std::string file;
  Dl_info info{};
  if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    file = info.dli_fname;
  } else {
    // The main program: dladdr names it as it was started, or not at all.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    file.assign(path, static_cast<std::size_t>(n));
  }
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

// ---- Reply

Reply::Reply(Reply &&other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)),
      m_child(std::exchange(other.m_child, nullptr)),
      m_message(std::move(other.m_message)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)) {}

Reply &Reply::operator=(Reply &&other) noexcept {
  if (this != &other) {
    release();
    m_pool = std::exchange(other.m_pool, nullptr);
    m_child = std::exchange(other.m_child, nullptr);
    m_message = std::move(other.m_message);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

Reply::~Reply() {
  release();
}

void Reply::release() {
  if (m_child != nullptr) m_pool->give(m_child);
  m_pool = nullptr;
  m_child = nullptr;
  m_data = nullptr;
  m_size = 0;
}

// ---- Pool

Pool::Pool(Config config)
    : m_config(std::move(config)), m_waiters(new Waiters), m_busy(machineBusy) {
  if (m_config.maxChildren == 0) {
    m_config.maxChildren = std::max(2u, std::thread::hardware_concurrency());
  }
  const std::string home = binaryFolder(m_config.anchor);
  for (const std::string &folder : m_config.folders) {
    std::string path = folder.empty() || folder[0] != '/' ? home + "/" + folder : folder;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
    if (std::find(m_looked.begin(), m_looked.end(), path) != m_looked.end()) continue;
    m_looked.push_back(path);
    path += "/" + m_config.program;
    if (m_program.empty() && ::access(path.c_str(), X_OK) == 0) m_program = path;
  }
  m_owner = static_cast<int>(::getpid());
}

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto &child : m_children) stop(*child);
}

void Pool::setProgram(const std::string &path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_program = path;
  m_said = false;
  ++m_generation;
}

void Pool::setLimits(const Limits &limits) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.limits = limits;
  ++m_generation;
}

void Pool::sayOnce(const std::string &line) {
  if (m_said) return;
  m_said = true;
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool Pool::start(Child &child) {
  stop(child);
  if (m_program.empty()) {
    std::string folders;
    for (const std::string &folder : m_looked) folders += (folders.empty() ? "" : ", ") + folder;
    sayOnce(m_config.what + " " + m_config.program + " is not in " +
            (folders.empty() ? binaryFolder(m_config.anchor) : folders) +
            ": no image can be read (see the README, \"Installing\")");
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    sayOnce(m_config.what + " could not be started: socketpair: " + systemError(errno));
    return false;
  }
  int mine = highCloexec(pair[0]);
  int theirs = highCloexec(pair[1]);
  int region = highCloexec(::memfd_create("image-decoder", MFD_CLOEXEC));
  if (mine < 0 || theirs < 0 || region < 0) {
    const int error = errno;
    closeFd(mine);
    closeFd(theirs);
    closeFd(region);
    sayOnce(m_config.what + " could not be started: " + systemError(error));
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs, proto::kSocketFd);
  posix_spawn_file_actions_adddup2(&actions, region, proto::kRegionFd);
  // Nothing else of the caller's reaches the child, inheritable or not.
  posix_spawn_file_actions_addclosefrom_np(&actions, proto::kRegionFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Default signal actions and none blocked, whatever the calling thread has.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char *argv[] = {const_cast<char *>(m_program.c_str()), nullptr};
  std::vector<char *> env;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    const char *equals = std::strchr(*e, '=');
    const std::size_t name = equals != nullptr ? std::size_t(equals - *e + 1) : std::strlen(*e);
    const bool replaced =
        std::any_of(m_config.environment.begin(), m_config.environment.end(),
                    [&](const std::string &v) { return v.compare(0, name, *e, name) == 0; });
    if (!replaced) env.push_back(*e);
  }
  for (const std::string &v : m_config.environment) env.push_back(const_cast<char *>(v.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, m_program.c_str(), &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  closeFd(theirs);
  if (spawned != 0) {
    closeFd(mine);
    closeFd(region);
    sayOnce(m_config.what + " " + m_program + " could not be started: " + systemError(spawned));
    return false;
  }
  // Its limits, before it is given any file. The child is still loading its
  // libraries meanwhile; it reads nothing until a request comes.
  const Limits &limits = m_config.limits;
  const struct rlimit data = {limits.memoryBytes, limits.memoryBytes};
  const struct rlimit result = {limits.resultBytes, limits.resultBytes};
  const struct rlimit core = {0, 0};
  if (::prlimit(pid, RLIMIT_DATA, &data, nullptr) != 0 ||
      ::prlimit(pid, RLIMIT_FSIZE, &result, nullptr) != 0 ||
      ::prlimit(pid, RLIMIT_CORE, &core, nullptr) != 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    closeFd(mine);
    closeFd(region);
    sayOnce(m_config.what + " could not be limited: " + systemError(error));
    return false;
  }
  child.pid = pid;
  child.socket = mine;
  child.region = region;
  child.generation = m_generation;
  return true;
}

void Pool::stop(Child &child) {
  if (child.map != nullptr) ::munmap(child.map, child.mapSize);
  child.map = nullptr;
  child.mapSize = 0;
  closeFd(child.socket);
  closeFd(child.region);
  if (child.pid > 0 && static_cast<int>(::getpid()) == m_owner) {
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  child.pid = -1;
}

bool Pool::reapOwnEnd(Child &child) {
  if (child.pid <= 0 || static_cast<int>(::getpid()) != m_owner) return false;
  // Its end closes as it exits; it is a zombie a moment later.
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      child.pid = -1;
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    if (done < 0 && errno != EINTR) return false;
    ::usleep(1000);
  }
  return false;  // still running: stop() kills it
}

bool machineBusy() {
  // The run queue over the last minute against the cores, or the share of
  // the last ten seconds in which runnable tasks waited for a CPU.
  double load = 0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (::getloadavg(&load, 1) == 1 && load >= cores / 2.0) return true;
  if (std::FILE *f = std::fopen("/proc/pressure/cpu", "r")) {
    double some = 0;
    const bool read = std::fscanf(f, "some avg10=%lf", &some) == 1;
    std::fclose(f);
    if (read && some >= 10.0) return true;
  }
  return false;
}

void Pool::setBusyProbe(std::function<bool()> busy) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_busy = busy ? std::move(busy) : std::function<bool()>(machineBusy);
}

bool Pool::prestart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto &child : m_children) {
    if (child->pid > 0) return true;
  }
  m_children.push_back(std::make_unique<Child>());
  return start(*m_children.back());
}

Child *Pool::acquire() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (static_cast<int>(::getpid()) != m_owner) {
    // A fork of the caller: the children and their sockets are the
    // parent's. Forget them (the descriptors are this process's copies).
    for (auto &child : m_children) {
      child->pid = -1;
      stop(*child);
    }
    m_children.clear();
    m_owner = static_cast<int>(::getpid());
  }
  for (;;) {
    Child *idle = nullptr;
    for (auto &child : m_children) {
      if (child->busy) continue;
      if (child->pid > 0 && child->generation == m_generation) {
        idle = child.get();
        break;
      }
      if (idle == nullptr) idle = child.get();
    }
    if (idle == nullptr && m_children.size() < m_config.maxChildren) {
      m_children.push_back(std::make_unique<Child>());
      idle = m_children.back().get();
    }
    if (idle != nullptr) {
      if ((idle->pid <= 0 || idle->generation != m_generation) && !start(*idle)) return nullptr;
      idle->busy = true;
      return idle;
    }
    m_waiters->free.wait(lock);
  }
}

void Pool::give(Child *child) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (child->mapSize > kKeptRegion) {
      ::munmap(child->map, child->mapSize);
      child->map = nullptr;
      child->mapSize = 0;
      if (child->region >= 0 && ::ftruncate(child->region, 0) != 0) stop(*child);
    }
    child->busy = false;
  }
  m_waiters->free.notify_one();
}

Reply Pool::run(const std::vector<std::uint8_t> &request, int fd) {
  Child *child = acquire();
  if (child == nullptr) return {};
  Reply reply;
  reply.m_pool = this;
  reply.m_child = child;  // given back by the reply, on every path
  auto fail = [&](bool kill) {
    if (kill) {
      std::lock_guard<std::mutex> lock(m_mutex);
      stop(*child);
    }
    reply.release();
    return Reply();
  };

  Limits limits;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    limits = m_config.limits;
  }
  std::vector<std::uint8_t> message;
  const auto build = [&](std::chrono::milliseconds cpu) {
    proto::RequestHead head;
    head.cpuMs = static_cast<std::uint32_t>(cpu.count());
    message.assign(sizeof head + request.size(), 0);
    std::memcpy(message.data(), &head, sizeof head);
    if (!request.empty()) std::memcpy(message.data() + sizeof head, request.data(), request.size());
  };
  build(limits.cpu);

  // A child that died while idle (killed from outside) has closed its end,
  // or its send fails: start another once. An idle socket with anything to
  // read is no child in step with this caller either.
  {
    struct pollfd p = {child->socket, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!start(*child)) {
        stop(*child);
        reply.release();
        return {};
      }
    }
  }
  const auto send = [&] {
    for (int attempt = 0;; ++attempt) {
      struct iovec iov = {message.data(), message.size()};
      char control[CMSG_SPACE(sizeof(int))] = {};
      struct msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
      }
      ssize_t sent;
      while ((sent = ::sendmsg(child->socket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
      }
      if (sent == static_cast<ssize_t>(message.size())) return true;
      std::lock_guard<std::mutex> lock(m_mutex);
      if (attempt > 0 || !start(*child)) return false;
    }
  };

  // The reply, by the wall-clock deadline. The CPU limit is the child's
  // own kernel timer; a crash or a kill closes its end.
  std::vector<std::uint8_t> buffer(sizeof(proto::ReplyHead) + proto::kMaxMessage);
  ssize_t got = -1;
  for (int round = 0;; ++round) {
    if (!send()) return fail(true);
    const auto deadline = std::chrono::steady_clock::now() + limits.wall;
    bool hungUp = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(true);
      struct pollfd p = {child->socket, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return fail(true);
      if (ready == 0) continue;
      if ((p.revents & POLLIN) == 0) {
        hungUp = true;
        break;
      }
      struct iovec iov = {buffer.data(), buffer.size()};
      struct msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      while ((got = ::recvmsg(child->socket, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
      }
      if (got == 0) {
        hungUp = true;
        break;
      }
      if (got < 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return fail(true);
      break;
    }
    if (!hungUp) break;
    // The child ended without a reply. CPU time on a busy machine is not
    // the file's alone (other processes' memory traffic slows the same
    // work several times over): a decode its own timer stopped gets one
    // more try, with the longer budget, while the machine is busy.
    // This thread owns the child while it is busy: waiting for it to become
    // a zombie needs no lock, and holds up no other reader.
    const bool timedOut = reapOwnEnd(*child);
    bool retry = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      retry = round == 0 && timedOut && m_busy() && start(*child);
      if (!retry) stop(*child);
    }
    if (!retry) {
      reply.release();
      return {};
    }
    build(limits.busyCpu);
  }
  proto::ReplyHead replyHead;
  if (static_cast<std::size_t>(got) < sizeof replyHead) return fail(true);
  std::memcpy(&replyHead, buffer.data(), sizeof replyHead);
  if (replyHead.magic != proto::kReplyMagic) return fail(true);
  if (replyHead.ok == 0) return fail(false);
  if (replyHead.resultBytes > limits.resultBytes) return fail(true);

  const auto resultBytes = static_cast<std::size_t>(replyHead.resultBytes);
  if (resultBytes > 0) {
    struct stat st {};
    if (::fstat(child->region, &st) != 0 || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) < resultBytes) {
      return fail(true);
    }
    const auto regionSize = static_cast<std::size_t>(st.st_size);
    if (child->map == nullptr || child->mapSize != regionSize) {
      if (child->map != nullptr) ::munmap(child->map, child->mapSize);
      child->map = ::mmap(nullptr, regionSize, PROT_READ, MAP_SHARED, child->region, 0);
      child->mapSize = regionSize;
      if (child->map == MAP_FAILED) {
        child->map = nullptr;
        child->mapSize = 0;
        return fail(true);
      }
    }
    reply.m_data = static_cast<const std::uint8_t *>(child->map);
    reply.m_size = resultBytes;
  }
  reply.m_message.assign(buffer.begin() + sizeof replyHead, buffer.begin() + got);
  return reply;
}

}  // namespace decoder_process
