/*
 * Implements the simulated board's host side. submitBulk and submitControl compare the
 * connection's generation with the board's, draw an injected fault and log the transfer, then
 * either end it at once or move bytes. Packets on endpoint 0x04 update the register file and queue
 * read replies, which deliverIn hands, a message at a time, to the single pending IN transfer. All
 * state sits under m_mutex, while hooks, sinks, sources, handlers and transfer completions run
 * with the lock released. unplug and reenumerate bump the generation, and failPending ends the
 * pending IN transfer and the stuck transfers with NoDevice.
 */
#include "board/board.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Reads four bytes as a little-endian word: {0x04,0x03,0x02,0x01} gives 0x01020304.
std::uint32_t le32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The inverse of le32; it writes the low byte first.
void putLe32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Board::Board(const BoardConfig &config) : m_config(config), m_identity(config.usb) {}

bool Board::plugged() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_plugged;
}

void Board::unplug() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = false;
    ++m_generation;
  }
  // Completion happens after the lock is dropped, as does every completion in this file.
  failPending();
}

// Keeps the generation that unplug bumped, so connections opened before the unplug stay refused
// after the board returns.
void Board::replug() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_plugged = true;
}

void Board::reenumerate(const UsbIdentity &identity) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity = identity;
    m_plugged = true;
    ++m_generation;
    // Replies queued for the old connection are dropped with it.
    m_inQueue.clear();
  }
  failPending();
}

// Takes the pending IN transfer and the stuck list out under the lock, then ends them with
// NoDevice outside it. The weak_ptr lock skips stuck transfers that their holders have already
// released.
void Board::failPending() {
  std::shared_ptr<Transfer> pendingIn;
  std::vector<std::weak_ptr<Transfer>> stuck;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pendingIn = std::move(m_pendingIn);
    m_pendingIn.reset();
    stuck.swap(m_stuck);
  }
  if (pendingIn) pendingIn->complete(TransferStatus::NoDevice);
  for (auto &w : stuck) {
    if (auto t = w.lock()) t->complete(TransferStatus::NoDevice);
  }
}

UsbIdentity Board::identity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_identity;
}

std::uint64_t Board::generation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation;
}

void Board::setOpenRefused(bool refused) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_openRefused = refused;
}

bool Board::openRefused() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_openRefused;
}

// A register that was never written reads as 0.
std::uint32_t Board::peek(std::uint32_t reg) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_registers.find(reg);
  return it == m_registers.end() ? 0 : it->second;
}

void Board::poke(std::uint32_t reg, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registers[reg] = value;
}

void Board::onRegisterWrite(std::uint32_t reg, RegisterWriteHook hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_writeHooks[reg] = std::move(hook);
}

void Board::onRegisterRead(std::uint32_t reg, RegisterReadHook hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_readHooks[reg] = std::move(hook);
}

void Board::setDataSink(DataSink sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dataSink = std::move(sink);
}

void Board::setInSource(InSource source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inSource = std::move(source);
}

void Board::queueIn(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inQueue.push_back(std::move(bytes));
  }
  deliverIn();
}

void Board::clearIn() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inQueue.clear();
}

std::vector<std::uint8_t> Board::receivedData() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

void Board::addControlHandler(ControlHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_controlHandlers.push_back(std::move(handler));
}

void Board::injectFault(const Fault &fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.push_back(fault);
}

void Board::clearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.clear();
}

std::vector<RegisterAccess> Board::registerLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registerLog;
}

std::vector<TransferRecord> Board::transferLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transferLog;
}

std::vector<ControlRecord> Board::controlLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controlLog;
}

std::vector<std::uint8_t> Board::resetLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resetLog;
}

void Board::clearLogs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registerLog.clear();
  m_transferLog.clear();
  m_controlLog.clear();
  m_resetLog.clear();
  m_received.clear();
}

// Searches faults in injection order. A matching fault that still has skips left uses one up and
// lets the search go on, so a later fault may fire on the same transfer. Example: skip 2 on 0x86
// lets two IN transfers pass and fires on the third; if persistent, it then fires on every later
// one.
std::optional<Fault> Board::takeFault(int endpoint) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (it->endpoint != kAnyEndpoint && it->endpoint != endpoint) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    Fault fired = *it;
    if (!fired.persistent) m_faults.erase(it);
    return fired;
  }
  return std::nullopt;
}

// Unplug leaves the bus here, under the caller's lock; the caller runs failPending once the lock
// is released. NeverComplete keeps the transfer only weakly in m_stuck, so a later departure from
// the bus can end it.
std::optional<TransferStatus> Board::fire(const Fault &fault, const std::shared_ptr<Transfer> &t) {
  switch (fault.kind) {
    case FaultKind::Fail:
      return TransferStatus::Failed;
    case FaultKind::Stall:
      return TransferStatus::Stalled;
    case FaultKind::Unplug:
      m_plugged = false;
      ++m_generation;
      return TransferStatus::NoDevice;
    case FaultKind::NeverComplete:
      m_stuck.push_back(t);
      return std::nullopt;
    case FaultKind::ShortTransfer:
      break;
  }
  // ShortTransfer lets the transfer go on; the caller limits the bytes.
  return TransferStatus::Pending;
}

bool Board::hasEndpoint(std::uint8_t address) const {
  return std::any_of(m_identity.endpoints.begin(), m_identity.endpoints.end(),
                     [address](const EndpointConfig &e) { return e.address == address; });
}

std::shared_ptr<Transfer> Board::submitBulk(std::uint64_t generation, std::uint8_t endpoint,
                                            std::uint8_t *buffer, std::size_t length) {
  std::optional<Fault> fault;
  std::shared_ptr<Transfer> t;
  TransferStatus early = TransferStatus::Pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool present = m_plugged && generation == m_generation;
    if (present) fault = takeFault(endpoint);
    // Only a NeverComplete fault gives the transfer a number of aborts to ignore.
    std::uint32_t ignored =
        fault && fault->kind == FaultKind::NeverComplete ? fault->ignoredAborts : 0;
    t = std::make_shared<Transfer>(endpoint, buffer, length, ignored);
    // Every submission is logged, including ones refused for absence or a stale generation.
    m_transferLog.push_back({endpoint, length, t});
    if (!present) {
      early = TransferStatus::NoDevice;
    } else if (!hasEndpoint(endpoint)) {
      early = TransferStatus::Stalled;
    } else if (fault) {
      const std::optional<TransferStatus> status = fire(*fault, t);
      // NeverComplete: the transfer goes back still pending, with no bytes moved.
      if (!status) return t;
      early = *status;
    }
  }
  if (early != TransferStatus::Pending) {
    // An Unplug fault also ends the pending IN and stuck transfers before this one completes.
    if (fault && fault->kind == FaultKind::Unplug) failPending();
    t->complete(early);
    return t;
  }
  std::optional<std::size_t> shortLength;
  if (fault && fault->kind == FaultKind::ShortTransfer) shortLength = fault->shortLength;

  // Bit 7 of the address marks an IN endpoint, as in 0x86. A new IN transfer replaces m_pendingIn,
  // so only the latest one receives data.
  if (endpoint & 0x80) {
    bool askSource = false;
    InSource source;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pendingIn = t;
      m_pendingInShort = shortLength;
      // The source is asked only when nothing is queued, and it is called without the lock. An
      // empty answer leaves the transfer waiting for queueIn.
      askSource = m_inQueue.empty() && m_inSource;
      if (askSource) source = m_inSource;
    }
    if (askSource) {
      std::vector<std::uint8_t> bytes = source(*this, length);
      if (!bytes.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inQueue.push_back(std::move(bytes));
      }
    }
    deliverIn();
    return t;
  }

  // Example: a 64-byte OUT with a ShortTransfer of 4 moves 4 bytes, and only those reach the
  // register decoder or the sink. A shortLength above the length is clamped to the length.
  std::size_t moved = shortLength ? std::min(*shortLength, length) : length;
  if (endpoint == kRegisterOutEndpoint) {
    handleRegisterPackets(buffer, moved);
  } else {
    DataSink sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = m_dataSink;
      // With no sink set, the bytes accumulate for receivedData.
      if (!sink) m_received.insert(m_received.end(), buffer, buffer + moved);
    }
    if (sink) sink(*this, buffer, moved);
  }
  // The lambda only reports the count; the board has already read the host's buffer.
  t->complete(TransferStatus::Completed, [moved](std::uint8_t *, std::size_t) { return moved; });
  return t;
}

// Decodes whole 8-byte packets only, so 20 bytes give two packets and the last 4 are ignored.
// Packets are handled in order, each with its own lock scope.
void Board::handleRegisterPackets(const std::uint8_t *data, std::size_t length) {
  for (std::size_t off = 0; off + 8 <= length; off += 8) {
    std::uint32_t reg = le32(data + off);
    std::uint32_t value = le32(data + off + 4);
    if (reg & kReadRequestBit) {
      // Logs and replies use the register number without bit 31.
      reg &= ~kReadRequestBit;
      RegisterReadHook hook;
      std::uint32_t stored = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_registers.find(reg);
        if (it != m_registers.end()) stored = it->second;
        auto h = m_readHooks.find(reg);
        if (h != m_readHooks.end()) hook = h->second;
      }
      // The hook runs without the lock, so it may peek or poke the board.
      std::uint32_t reply = hook ? hook(*this, reg, stored) : stored;
      std::vector<std::uint8_t> packet(8);
      putLe32(packet.data(), reg);
      putLe32(packet.data() + 4, reply);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registerLog.push_back({false, reg, reply});
        m_inQueue.push_back(std::move(packet));
      }
      // Delivers at once, so an IN transfer already waiting gets the reply.
      deliverIn();
    } else {
      RegisterWriteHook hook;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registers[reg] = value;
        m_registerLog.push_back({true, reg, value});
        auto h = m_writeHooks.find(reg);
        if (h != m_writeHooks.end()) hook = h->second;
      }
      // The write hook runs after the value is stored and logged, so peek inside it sees the new
      // value.
      if (hook) hook(*this, reg, value);
    }
  }
}

// Gives the front IN message to the pending IN transfer. A longer message is split and its tail
// stays at the front: a 16-byte message and an 8-byte read leave 8 bytes queued. Under
// ShortTransfer the message is cut to shortLength and the rest is dropped rather than kept.
void Board::deliverIn() {
  std::shared_ptr<Transfer> t;
  std::vector<std::uint8_t> message;
  std::vector<std::uint8_t> original;
  bool splitKept = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pendingIn || m_inQueue.empty()) return;
    t = std::move(m_pendingIn);
    m_pendingIn.reset();
    original = std::move(m_inQueue.front());
    m_inQueue.pop_front();
    std::size_t take = std::min(original.size(), t->length());
    if (m_pendingInShort) {
      take = std::min(take, *m_pendingInShort);
    } else if (original.size() > take) {
      m_inQueue.emplace_front(original.begin() + static_cast<std::ptrdiff_t>(take), original.end());
      splitKept = true;
    }
    message.assign(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(take));
    m_pendingInShort.reset();
  }
  bool done = t->complete(TransferStatus::Completed, [&message](std::uint8_t *buf, std::size_t) {
    std::copy(message.begin(), message.end(), buf);
    return message.size();
  });
  if (!done) {
    // Aborted meanwhile: the message stays for the next reader.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes the kept tail first, so the whole original message returns to the front instead of
    // being queued alongside its own tail.
    if (splitKept) m_inQueue.pop_front();
    m_inQueue.push_front(std::move(original));
  }
}

// Works like submitBulk, with three differences: no endpoint check, a control log written only
// while the board is present, and a response chosen by handlers. Handlers are copied under the
// lock and called without it. The first one that handles the request decides the response; if none
// does, the request stalls.
std::shared_ptr<Transfer> Board::submitControl(std::uint64_t generation, const SetupPacket &setup,
                                               std::uint8_t *data) {
  std::optional<Fault> fault;
  std::shared_ptr<Transfer> t;
  TransferStatus early = TransferStatus::Pending;
  std::vector<ControlHandler> handlers;
  // A clear bit 7 in requestType means host to device, whose data stage is copied into the log.
  const bool toDevice = (setup.requestType & 0x80) == 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool present = m_plugged && generation == m_generation;
    if (present) fault = takeFault(kControlEndpoint);
    std::uint32_t ignored =
        fault && fault->kind == FaultKind::NeverComplete ? fault->ignoredAborts : 0;
    t = std::make_shared<Transfer>(kControlEndpoint, data, setup.length, ignored);
    m_transferLog.push_back({kControlEndpoint, setup.length, t});
    if (present) {
      ControlRecord record{setup, {}};
      if (toDevice && data) record.data.assign(data, data + setup.length);
      m_controlLog.push_back(std::move(record));
    }
    if (!present) {
      early = TransferStatus::NoDevice;
    } else if (fault) {
      const std::optional<TransferStatus> status = fire(*fault, t);
      if (!status) return t;
      early = *status;
    }
    handlers = m_controlHandlers;
  }
  if (early != TransferStatus::Pending) {
    if (fault && fault->kind == FaultKind::Unplug) failPending();
    t->complete(early);
    return t;
  }
  ControlOutcome outcome = ControlOutcome::stall();
  for (const ControlHandler &h : handlers) {
    ControlOutcome o = h(*this, setup, data, setup.length);
    if (o.kind != ControlOutcome::NotHandled) {
      outcome = o;
      break;
    }
  }
  if (outcome.kind == ControlOutcome::Stall) {
    t->complete(TransferStatus::Stalled);
    return t;
  }
  // Example: a handler that acks 18 bytes for a setup length of 9 moves 9; a ShortTransfer of 4
  // then brings that down to 4.
  std::size_t moved = std::min<std::size_t>(outcome.length, setup.length);
  if (fault && fault->kind == FaultKind::ShortTransfer) moved = std::min(moved, fault->shortLength);
  t->complete(TransferStatus::Completed, [moved](std::uint8_t *, std::size_t) { return moved; });
  return t;
}

// Only records the reset. It returns false when the board is away, the connection is stale or the
// identity has no such endpoint.
bool Board::resetEndpoint(std::uint64_t generation, std::uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_plugged || generation != m_generation || !hasEndpoint(endpoint)) return false;
  m_resetLog.push_back(endpoint);
  return true;
}

}  // namespace sim
