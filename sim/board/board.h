// A simulated DMD controller board: its USB identity, the register protocol on
// the bulk endpoints (8-byte little-endian packets {register, value}, bit 31 of
// the register marking a read request, replies on the IN endpoint), an FPGA
// register file, the control endpoint, fault injection and records of what
// happened. Board models in other files extend it through hooks; every hook is
// called without the board's lock held, so a hook may call back into the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "board/config.h"
#include "board/transfer.h"

namespace sim {

inline constexpr std::uint8_t kRegisterOutEndpoint = 0x04;
inline constexpr std::uint8_t kDataOutEndpoint = 0x02;
inline constexpr std::uint8_t kInEndpoint = 0x86;
inline constexpr std::uint32_t kReadRequestBit = 0x80000000u;
inline constexpr int kAnyEndpoint = -1;  // a fault that matches every transfer
inline constexpr int kControlEndpoint = 0;

struct SetupPacket {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
};

enum class FaultKind {
  Fail,           // the transfer ends with an error
  Stall,          // the endpoint answers with a stall
  NeverComplete,  // the transfer stays pending until the host aborts it (a reply
                  // already queued for the IN endpoint stays queued)
  ShortTransfer,  // only `shortLength` bytes move (an IN reply is cut short)
  Unplug,         // the board leaves the bus at this transfer
};

struct Fault {
  FaultKind kind = FaultKind::Fail;
  int endpoint = kAnyEndpoint;      // endpoint address, kControlEndpoint, or kAnyEndpoint
  std::uint32_t skip = 0;           // matching transfers to let pass first
  bool persistent = false;          // stays armed after it fired
  std::size_t shortLength = 4;      // ShortTransfer: bytes that move
  std::uint32_t ignoredAborts = 0;  // NeverComplete: aborts the transfer ignores
};

struct RegisterAccess {
  bool write;
  std::uint32_t reg;    // without the read-request bit
  std::uint32_t value;  // the value written, or the value replied
  bool operator==(const RegisterAccess &o) const {
    return write == o.write && reg == o.reg && value == o.value;
  }
};

struct TransferRecord {
  int endpoint;
  std::size_t length;
  std::shared_ptr<const Transfer> transfer;  // its final status and aborts
};

struct ControlRecord {
  SetupPacket setup;
  std::vector<std::uint8_t> data;  // the data stage of a host-to-device request
};

class Board;

// Called after a register write was stored.
using RegisterWriteHook = std::function<void(Board &, std::uint32_t reg, std::uint32_t value)>;
// Gives the value a register read replies; `stored` is the register file's.
using RegisterReadHook =
    std::function<std::uint32_t(Board &, std::uint32_t reg, std::uint32_t stored)>;
// Receives what the host sends on the data endpoint 0x02.
using DataSink = std::function<void(Board &, const std::uint8_t *data, std::size_t length)>;
// Asked for IN data when the host reads and nothing is queued; may return
// nothing, and the transfer then waits for queueIn.
using InSource = std::function<std::vector<std::uint8_t>(Board &, std::size_t requested)>;

// Outcome of a control request handler.
struct ControlOutcome {
  enum Kind { NotHandled, Ack, Stall } kind = NotHandled;
  std::size_t length = 0;  // bytes of the data stage moved
  static ControlOutcome notHandled() { return {}; }
  static ControlOutcome ack(std::size_t n) { return {Ack, n}; }
  static ControlOutcome stall() { return {Stall, 0}; }
};
// `data` holds the data stage (length bytes): written by the host for an OUT
// request, to be filled for an IN request.
using ControlHandler = std::function<ControlOutcome(Board &, const SetupPacket &setup,
                                                    std::uint8_t *data, std::size_t length)>;

class Board : public std::enable_shared_from_this<Board> {
 public:
  explicit Board(const BoardConfig &config);
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  const BoardConfig &config() const { return m_config; }

  // --- presence on the bus
  bool plugged() const;
  void unplug();
  void replug();
  // Leaves the bus and comes back with a new identity (firmware start):
  // connections opened before fail from now on.
  void reenumerate(const UsbIdentity &identity);
  UsbIdentity identity() const;
  // Changes whenever the board leaves the bus; a connection holds the value
  // seen when it was opened.
  std::uint64_t generation() const;
  // While refused, the host cannot open the board (it still enumerates).
  void setOpenRefused(bool refused);
  bool openRefused() const;

  // --- register file
  std::uint32_t peek(std::uint32_t reg) const;
  void poke(std::uint32_t reg, std::uint32_t value);
  void onRegisterWrite(std::uint32_t reg, RegisterWriteHook hook);
  void onRegisterRead(std::uint32_t reg, RegisterReadHook hook);

  // --- data endpoints
  void setDataSink(DataSink sink);
  void setInSource(InSource source);
  // Queues one IN message; an IN transfer takes one message (or the first
  // part of a message longer than the transfer).
  void queueIn(std::vector<std::uint8_t> bytes);
  void clearIn();
  // What the default data sink received.
  std::vector<std::uint8_t> receivedData() const;

  // --- control endpoint: handlers are tried in order of addition
  void addControlHandler(ControlHandler handler);

  // --- fault injection
  void injectFault(const Fault &fault);
  void clearFaults();

  // --- records
  std::vector<RegisterAccess> registerLog() const;
  std::vector<TransferRecord> transferLog() const;
  std::vector<ControlRecord> controlLog() const;
  std::vector<std::uint8_t> resetLog() const;  // endpoints reset, in order
  void clearLogs();

  // --- host side, used by the USB layer's simulator backend
  std::shared_ptr<Transfer> submitBulk(std::uint64_t generation, std::uint8_t endpoint,
                                       std::uint8_t *buffer, std::size_t length);
  std::shared_ptr<Transfer> submitControl(std::uint64_t generation, const SetupPacket &setup,
                                          std::uint8_t *data);
  bool resetEndpoint(std::uint64_t generation, std::uint8_t endpoint);

 private:
  std::optional<Fault> takeFault(int endpoint);  // with m_mutex held
  bool hasEndpoint(std::uint8_t address) const;  // with m_mutex held
  // With m_mutex held: what a fired fault does to a transfer before any byte
  // moves. Its ending status; Pending when the transfer goes on (short); none
  // when it never completes (kept in m_stuck).
  std::optional<TransferStatus> fire(const Fault &fault, const std::shared_ptr<Transfer> &t);
  void handleRegisterPackets(const std::uint8_t *data, std::size_t length);
  void deliverIn();
  void failPending();  // the board left the bus

  const BoardConfig m_config;
  mutable std::mutex m_mutex;
  UsbIdentity m_identity;
  bool m_plugged = true;
  bool m_openRefused = false;
  std::uint64_t m_generation = 1;
  std::map<std::uint32_t, std::uint32_t> m_registers;
  std::map<std::uint32_t, RegisterWriteHook> m_writeHooks;
  std::map<std::uint32_t, RegisterReadHook> m_readHooks;
  DataSink m_dataSink;
  InSource m_inSource;
  std::deque<std::vector<std::uint8_t>> m_inQueue;
  std::shared_ptr<Transfer> m_pendingIn;
  std::optional<std::size_t> m_pendingInShort;  // ShortTransfer armed on it
  std::vector<std::uint8_t> m_received;
  std::vector<ControlHandler> m_controlHandlers;
  std::vector<Fault> m_faults;
  std::vector<std::weak_ptr<Transfer>> m_stuck;  // NeverComplete transfers
  std::vector<RegisterAccess> m_registerLog;
  std::vector<TransferRecord> m_transferLog;
  std::vector<ControlRecord> m_controlLog;
  std::vector<std::uint8_t> m_resetLog;
};

}  // namespace sim
