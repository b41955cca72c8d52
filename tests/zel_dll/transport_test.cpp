// Register packets, data transfers, endpoints and the transfer procedure
// against the simulated board.
#include "transport.h"

#include <chrono>
#include <numeric>
#include <thread>

#include "sim_fixture.h"

namespace {

using zeltest::SimBoardTest;

// Every test here starts with board 0 open and, because open clears the logs, with empty logs.
class Transport : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    open();
  }
};

TEST_F(Transport, WriteAndReadARegister) {
  std::uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(ZelWriteReg(usb(), ZEL_REG_DISPLAY_START, &v), ZEL_RAW_OK);
  std::uint32_t read = 0;
  EXPECT_EQ(ZelReadReg(usb(), ZEL_REG_DISPLAY_START, &read), ZEL_RAW_OK);
  EXPECT_EQ(read, 0xDEADBEEFu);
  // The first field is true for a write and false for a read; the read logs the value it returned.
  EXPECT_EQ(board().registerLog(),
            (std::vector<sim::RegisterAccess>{{true, ZEL_REG_DISPLAY_START, 0xDEADBEEF},
                                              {false, ZEL_REG_DISPLAY_START, 0xDEADBEEF}}));
  // A write is one 8-byte packet, a read a request and an 8-byte reply.
  auto log = board().transferLog();
  // The write packet and the read request both go out on the register endpoint; only the reply
  // comes back on the IN endpoint.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].endpoint, ZEL_EP_REG_OUT);
  EXPECT_EQ(log[1].endpoint, ZEL_EP_REG_OUT);
  EXPECT_EQ(log[2].endpoint, ZEL_EP_IN);
  for (const auto &t : log) EXPECT_EQ(t.length, 8u);
}

TEST_F(Transport, GuardedReadAndControlWrite) {
  board().poke(ZEL_REG_FPGA_VERSION, 0x0401);
  std::uint32_t v = 0;
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_FPGA_VERSION, &v), ZEL_OK);
  EXPECT_EQ(v, 0x0401u);
  // A null handle is rejected before any traffic.
  EXPECT_EQ(ZelDevRReg(nullptr, ZEL_REG_FPGA_VERSION, &v), ZEL_E_INVALID_HANDLE);

  // The guarded write goes to the control register whatever it is given.
  board().clearLogs();
  std::uint32_t bits = ZEL_CTRL_DMD_STARTED;
  // PWM_DUTY is passed, yet the log shows a single write to the control register.
  EXPECT_EQ(ZelDevWReg(m_handle, ZEL_REG_PWM_DUTY, &bits), ZEL_OK);
  EXPECT_EQ(board().registerLog(),
            (std::vector<sim::RegisterAccess>{{true, ZEL_REG_CONTROL, ZEL_CTRL_DMD_STARTED}}));
  EXPECT_EQ(ZelDevWReg(nullptr, ZEL_REG_CONTROL, &bits), ZEL_E_INVALID_HANDLE);
}

TEST_F(Transport, GpioUsesItsTwoRegisters) {
  board().poke(ZEL_REG_GPIO_IN, 0x5);
  std::uint32_t out = 0xA, in = 0;
  // Writes go to GPIO_OUT and reads come from GPIO_IN, so the value read back (0x5) is the poked
  // input, not the 0xA just written.
  EXPECT_EQ(ZelDevSetGPIO(m_handle, &out), ZEL_RAW_OK);
  EXPECT_EQ(ZelDevGetGPIO(m_handle, &in), ZEL_RAW_OK);
  EXPECT_EQ(in, 0x5u);
  EXPECT_EQ(board().registerLog(),
            (std::vector<sim::RegisterAccess>{{true, ZEL_REG_GPIO_OUT, 0xA},
                                              {false, ZEL_REG_GPIO_IN, 0x5}}));
}

TEST_F(Transport, VerifiedWriteComparesTheReadBack) {
  std::uint32_t v = 77;
  // Succeeds because the read-back equals 77.
  EXPECT_EQ(ZelWriteRegVerified(usb(), ZEL_REG_PWM_DUTY, &v), ZEL_RAW_OK);
  // From here on, the board answers reads of this register with the stored value plus one, so the
  // comparison fails although the write landed.
  board().onRegisterRead(ZEL_REG_PWM_DUTY, [](sim::Board &, std::uint32_t, std::uint32_t stored) {
    return stored + 1;
  });
  EXPECT_EQ(ZelWriteRegVerified(usb(), ZEL_REG_PWM_DUTY, &v), ZEL_RAW_FAIL);
  // A failed reply counts as a failed verification; the hook is cleared next, so only the fault
  // can cause it.
  board().injectFault({sim::FaultKind::Fail, ZEL_EP_IN});
  board().onRegisterRead(ZEL_REG_PWM_DUTY, nullptr);
  EXPECT_EQ(ZelWriteRegVerified(usb(), ZEL_REG_PWM_DUTY, &v), ZEL_RAW_FAIL);
}

// A read that fails at either step leaves the caller's word alone and is
// reported as a failure; a reply that is cut short is a failure too.
struct ReadFault {
  const char *name;
  sim::Fault fault;
};

class ReadFaults : public Transport, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(ReadFaults, LeaveTheDestinationUnchanged) {
  // A non-zero register value, so any copy of it into v would differ from the sentinel.
  board().poke(ZEL_REG_CONTROL, 0x11111111);
  board().injectFault(GetParam().fault);
  std::uint32_t v = 0xCAFEF00D;
  EXPECT_EQ(ZelReadReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(v, 0xCAFEF00Du);

  // Clears the fault, any IN bytes left queued by the failed read, and the unplugged state before
  // the guarded half.
  board().clearFaults();
  board().clearIn();
  board().replug();
  // After an unplug, the handle's own connection stays dead even once replugged. The guarded half
  // would fail for that reason alone, so it is skipped.
  if (GetParam().fault.kind == sim::FaultKind::Unplug) return;
  board().injectFault(GetParam().fault);
  // Through the guarded call, the same fault surfaces as ZEL_E_TRANSFER.
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_CONTROL, &v), ZEL_E_TRANSFER);
  EXPECT_EQ(v, 0xCAFEF00Du);
}

// Each fault names its kind and endpoint. For ShortTransfer, the last field gives the bytes moved,
// 0 in ReplyOfZeroBytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaults,
    ::testing::Values(ReadFault{"RequestFails", {sim::FaultKind::Fail, ZEL_EP_REG_OUT}},
                      ReadFault{"RequestStalls", {sim::FaultKind::Stall, ZEL_EP_REG_OUT}},
                      ReadFault{"ReplyFails", {sim::FaultKind::Fail, ZEL_EP_IN}},
                      ReadFault{"ReplyOfFourBytes", {sim::FaultKind::ShortTransfer, ZEL_EP_IN}},
                      ReadFault{"ReplyOfZeroBytes",
                                {sim::FaultKind::ShortTransfer, ZEL_EP_IN, 0, false, 0}},
                      ReadFault{"UnpluggedAtRequest", {sim::FaultKind::Unplug, ZEL_EP_REG_OUT}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Transport, DataMovesWholeOrFails) {
  // 4096 bytes counting 0 to 255 over and over, since the value wraps in uint8_t.
  std::vector<std::uint8_t> data(4096);
  std::iota(data.begin(), data.end(), 0);
  EXPECT_EQ(ZelWriteData(usb(), static_cast<std::uint32_t>(data.size()), data.data()), ZEL_RAW_OK);
  EXPECT_EQ(board().receivedData(), data);

  // Fewer bytes moved than asked is a failed transfer.
  board().injectFault({sim::FaultKind::ShortTransfer, ZEL_EP_DATA_OUT, 0, false, 1000});
  EXPECT_EQ(ZelWriteData(usb(), static_cast<std::uint32_t>(data.size()), data.data()),
            ZEL_RAW_FAIL);

  std::vector<std::uint8_t> back(256, 0);
  // Exactly 256 queued bytes satisfy a 256-byte read.
  board().queueIn(std::vector<std::uint8_t>(data.begin(), data.begin() + 256));
  EXPECT_EQ(ZelReadData(usb(), 256, back.data()), ZEL_RAW_OK);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  // Only 100 bytes arrive for a 256-byte read, which fails.
  board().queueIn(std::vector<std::uint8_t>(100, 0xAB));
  EXPECT_EQ(ZelReadData(usb(), 256, back.data()), ZEL_RAW_FAIL);
}

TEST_F(Transport, NoOpenDeviceFailsEverythingWithoutTraffic) {
  // Closes the USB device under the open handle. Every raw, guarded and GPIO call must then fail,
  // and no transfer or pipe reset may reach the board.
  usb()->close();
  std::uint32_t v = 0x1357;
  std::uint8_t buf[16] = {};
  EXPECT_EQ(ZelWriteReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelReadReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelWriteData(usb(), sizeof buf, buf), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelReadData(usb(), sizeof buf, buf), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelWriteRegVerified(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_CONTROL, &v), ZEL_E_TRANSFER);
  EXPECT_EQ(ZelDevSetGPIO(m_handle, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ZelDevGetGPIO(m_handle, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ResetUSBPipe(m_handle, ZEL_EP_IN), 0);
  EXPECT_EQ(v, 0x1357u);
  EXPECT_EQ(ZelIfDevOpenned(m_handle), 0);
  EXPECT_TRUE(board().transferLog().empty());
  EXPECT_TRUE(board().resetLog().empty());
  // A null USB device pointer fails the same way.
  EXPECT_EQ(ZelWriteReg(nullptr, ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
}

TEST_F(Transport, UnpluggedBoardFailsTransfers) {
  // The write made while unplugged fails.
  board().unplug();
  std::uint32_t v = 1;
  EXPECT_EQ(ZelWriteReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  board().replug();
  // The old connection stays dead, as after a real unplug.
  EXPECT_EQ(ZelWriteReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  // No register access got through, before or after the replug.
  EXPECT_TRUE(board().registerLog().empty());
}

struct PipeCase {
  std::uint32_t address;
  std::uint8_t result;
};

class ResetPipe : public Transport, public ::testing::WithParamInterface<PipeCase> {};

// A reset moves no data transfer, and it is logged only for the three bulk endpoints.
TEST_P(ResetPipe, OnlyBulkEndpointsOfTheInterface) {
  EXPECT_EQ(ResetUSBPipe(m_handle, GetParam().address), GetParam().result);
  std::vector<std::uint8_t> expected;
  if (GetParam().result) expected.push_back(static_cast<std::uint8_t>(GetParam().address));
  EXPECT_EQ(board().resetLog(), expected);
  EXPECT_TRUE(board().transferLog().empty());
}

// 0x186 would become 0x86 if cut to a byte, and 0x86 is accepted, so this case shows that wider
// addresses are refused rather than truncated.
INSTANTIATE_TEST_SUITE_P(Endpoints, ResetPipe,
                         ::testing::Values(PipeCase{0x86, 1}, PipeCase{0x02, 1}, PipeCase{0x04, 1},
                                           PipeCase{0x81, 0},    // interrupt endpoint
                                           PipeCase{0x00, 0},    // the control endpoint
                                           PipeCase{0x88, 0},    // not on the interface
                                           PipeCase{0x186, 0}),  // above a byte
                         [](const auto &info) {
                           // Names use the decimal address, such as Ep134 for 0x86.
                           return "Ep" + std::to_string(info.param.address);
                         });

TEST_F(Transport, TransfersToAnEndpointNotOnTheInterfaceAreNotSent) {
  // 0x81 is the interrupt endpoint, not a bulk one, so it is not found and a transfer to it is not
  // sent; 0x102 is above a byte.
  EXPECT_FALSE(zel::FindBulkEndpoint(usb(), 0x81));
  std::uint8_t buf[8] = {};
  EXPECT_FALSE(zel::BulkTransfer(buf, 8, usb(), 0x81));
  EXPECT_FALSE(zel::BulkTransfer(buf, 8, usb(), 0x102));
  EXPECT_TRUE(board().transferLog().empty());
}

// A transfer the board never completes fails after the time-out, and the call
// returns only once the aborted transfer has ended; when the first abort is
// not honoured in time, a second one follows.
class Timeout : public Transport, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(Timeout, AbortsAndWaitsForTheTransfer) {
  sim::Fault f{sim::FaultKind::NeverComplete, ZEL_EP_IN};
  // The board ignores this many abort requests before honouring one.
  f.ignoredAborts = GetParam();
  board().injectFault(f);
  std::uint32_t v = 0x2468;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZelReadReg(usb(), ZEL_REG_CONTROL, &v), ZEL_RAW_FAIL);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The call cannot return before the bulk time-out has passed.
  EXPECT_GE(elapsed, std::chrono::milliseconds(zel::usb::kBulkTimeoutMs));
  EXPECT_EQ(v, 0x2468u);
  auto log = board().transferLog();
  // Two transfers: the register request and the reply that never completed.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].transfer->status(), sim::TransferStatus::Cancelled);
  // One abort more than the board ignored, so with one ignored abort a second one is sent.
  EXPECT_EQ(log[1].transfer->abortsSeen(), GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(IgnoredAborts, Timeout, ::testing::Values(0u, 1u));

TEST_F(Transport, ControlRequestsCarryTheirSetupAndTimeOut) {
  // A newly opened device starts with the library's default control time-out.
  EXPECT_EQ(usb()->controlTimeout(), zel::usb::kControlTimeoutMs);
  board().addControlHandler(
      [](sim::Board &, const sim::SetupPacket &s, std::uint8_t *data, std::size_t n) {
        // Only request 0xA0 is answered; any other goes unhandled, which the host sees as a stall.
        if (s.request != 0xA0) return sim::ControlOutcome::notHandled();
        // Bit 7 of the request type marks a device-to-host request, so only IN requests get their
        // buffer filled.
        if (s.requestType & 0x80) std::fill(data, data + n, 0x3C);
        return sim::ControlOutcome::ack(n);
      });
  std::uint8_t hold = 1;
  std::size_t moved = 0;
  // Fields in order: request type, request, value, index, length. 0x40 is a host-to-device vendor
  // request carrying one byte.
  zel::usb::SetupPacket reset{0x40, 0xA0, 0xE600, 0, 1};
  EXPECT_EQ(usb()->controlTransfer(reset, &hold, &moved), zel::usb::Result::Ok);
  EXPECT_EQ(moved, 1u);
  std::uint8_t in[4] = {};
  EXPECT_EQ(usb()->controlTransfer({0xC0, 0xA0, 0x1000, 0, 4}, in, &moved), zel::usb::Result::Ok);
  EXPECT_EQ(in[3], 0x3C);
  // Request 0xA9 has no handler, so it stalls.
  EXPECT_EQ(usb()->controlTransfer({0x40, 0xA9, 0, 0, 1}, &hold, &moved),
            zel::usb::Result::Stalled);

  auto log = board().controlLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].setup.value, 0xE600);
  EXPECT_EQ(log[0].data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(log[1].setup.requestType, 0xC0);
  EXPECT_EQ(log[2].setup.request, 0xA9);

  // The settable time-out bounds a request the board never answers.
  usb()->setControlTimeout(20);
  board().injectFault({sim::FaultKind::NeverComplete, sim::kControlEndpoint});
  EXPECT_EQ(usb()->controlTransfer(reset, &hold, &moved), zel::usb::Result::TimedOut);
  EXPECT_EQ(board().transferLog().back().transfer->status(), sim::TransferStatus::Cancelled);
}

TEST_F(Transport, TwoHandlesOnTwoThreads) {
  // Two programmed boards, each opened below through its own handle.
  setBoards({zeltest::bare(sim::BoardConfig::programmed()),
             zeltest::bare(sim::BoardConfig::programmed())});
  ZelDevHandle a = nullptr, b = nullptr;
  std::uint8_t flag = 0;
  ASSERT_EQ(ZelDevAlloc(0, &a, &flag), ZEL_OK);
  ASSERT_EQ(ZelDevAlloc(1, &b, &flag), ZEL_OK);
  auto work = [](ZelDevHandle h, std::uint32_t base, bool *ok) {
    for (std::uint32_t i = 0; i < 200; ++i) {
      // Once a check fails, && stops making calls, so *ok stays false and the thread only runs out
      // its loop.
      std::uint32_t v = base + i, r = 0;
      *ok = *ok && ZelDevSetGPIO(h, &v) == ZEL_RAW_OK &&
            ZelDevRReg(h, ZEL_REG_GPIO_OUT, &r) == ZEL_OK && r == v;
    }
  };
  bool okA = true, okB = true;
  std::thread ta(work, a, 1000, &okA), tb(work, b, 5000, &okB);
  ta.join();
  tb.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  // After the 200 writes, each board holds its thread's last value, base + 199. So neither
  // thread's writes reached the other board.
  EXPECT_EQ(board(0).peek(ZEL_REG_GPIO_OUT), 1199u);
  EXPECT_EQ(board(1).peek(ZEL_REG_GPIO_OUT), 5199u);
  EXPECT_EQ(ZelDevFree(a), ZEL_OK);
  EXPECT_EQ(ZelDevFree(b), ZEL_OK);
}

}  // namespace
