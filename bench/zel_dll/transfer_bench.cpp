// What the library adds to one register read and one 1 MiB frame piece.
//
// Each library benchmark has a twin that drives the simulated board directly
// with the same transfers (the simulator's own cost); the difference is the
// library's overhead. The counters relate it to the physical floor of a real
// board: a USB 2.0 microframe (125 us) for a register read, and for a 1 MiB
// piece the bulk limit of 13 packets of 512 bytes per microframe.
//
// Run: build/bin/bench_zel_transfer (ZEL_USB_BACKEND=sim is set here).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "device.h"
#include "transport.h"
#include "zel_dll.h"

namespace {

constexpr double kMicroframeUs = 125.0;
constexpr double kBulkBytesPerMicroframe = 13.0 * 512.0;
constexpr size_t kPiece = 1048576;
constexpr size_t kLogFlushEvery = 1024;  // keeps the board's records small

struct Bench {
  Bench() {
    setenv("ZEL_USB_BACKEND", "sim", 1);
    board = sim::Bus::instance().reset({sim::BoardConfig::programmed()}).at(0);
    uint8_t firmware = 0;
    if (ZelDevAlloc(0, &handle, &firmware) != ZEL_OK) std::abort();
    board->poke(ZEL_REG_FPGA_VERSION, 0x1234);
  }
  ~Bench() {
    ZelDevFree(handle);
    sim::Bus::instance().clear();
  }
  ZelUsbDevice *usb() { return handle->usbDevice.get(); }
  void flushLogs(size_t i) {
    if (i % kLogFlushEvery == 0) board->clearLogs();
  }

  std::shared_ptr<sim::Board> board;
  ZelDevHandle handle = nullptr;
};

// Time per operation as a percentage of the physical floor, from the loop's
// own wall-clock time.
class FloorShare {
 public:
  explicit FloorShare(double floorUs) : m_floorUs(floorUs), m_start(Clock::now()) {}
  void report(benchmark::State &state) const {
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - m_start).count();
    const double perOpUs = us / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["floor_us"] = m_floorUs;
    state.counters["pct_of_floor"] = 100.0 * perOpUs / m_floorUs;
  }

 private:
  using Clock = std::chrono::steady_clock;
  double m_floorUs;
  Clock::time_point m_start;
};

void BM_RegisterRead_Library(benchmark::State &state) {
  Bench b;
  uint32_t value = 0;
  size_t i = 0;
  const FloorShare share(kMicroframeUs);
  for (auto _ : state) {
    if (ZelReadReg(b.usb(), ZEL_REG_FPGA_VERSION, &value) != ZEL_RAW_OK) std::abort();
    benchmark::DoNotOptimize(value);
    b.flushLogs(++i);
  }
  share.report(state);
}

void BM_RegisterRead_SimulatorOnly(benchmark::State &state) {
  Bench b;
  const uint64_t generation = b.board->generation();
  uint8_t request[8] = {ZEL_REG_FPGA_VERSION, 0, 0, 0x80, 0, 0, 0, 0};
  uint8_t reply[8] = {};
  size_t i = 0;
  const FloorShare share(kMicroframeUs);
  for (auto _ : state) {
    auto out = b.board->submitBulk(generation, ZEL_EP_REG_OUT, request, sizeof request);
    out->waitFor(2000);
    auto in = b.board->submitBulk(generation, ZEL_EP_IN, reply, sizeof reply);
    in->waitFor(2000);
    benchmark::DoNotOptimize(reply);
    b.flushLogs(++i);
  }
  share.report(state);
}

const double kPieceFloorUs = kPiece / kBulkBytesPerMicroframe * kMicroframeUs;

void BM_FramePiece1MiB_Library(benchmark::State &state) {
  Bench b;
  std::vector<uint8_t> piece(kPiece, 0x5A);
  size_t i = 0;
  const FloorShare share(kPieceFloorUs);
  for (auto _ : state) {
    // The board's transfer window takes the piece into its memory each time.
    uint32_t size = kPiece / 16, start = 1;
    ZelWriteReg(b.usb(), ZEL_REG_LOAD_SIZE, &size);
    ZelWriteReg(b.usb(), ZEL_REG_LOAD_ADDR, &start);
    ZelWriteReg(b.usb(), ZEL_REG_TRANSFER_START, &start);
    if (ZelWriteData(b.usb(), kPiece, piece.data()) != ZEL_RAW_OK) std::abort();
    b.flushLogs(++i);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
  share.report(state);
}

void BM_FramePiece1MiB_SimulatorOnly(benchmark::State &state) {
  Bench b;
  const uint64_t generation = b.board->generation();
  std::vector<uint8_t> piece(kPiece, 0x5A);
  size_t i = 0;
  const FloorShare share(kPieceFloorUs);
  for (auto _ : state) {
    b.board->poke(ZEL_REG_LOAD_SIZE, kPiece / 16);
    b.board->poke(ZEL_REG_LOAD_ADDR, 1);
    uint8_t start[8] = {ZEL_REG_TRANSFER_START, 0, 0, 0, 1, 0, 0, 0};
    b.board->submitBulk(generation, ZEL_EP_REG_OUT, start, sizeof start)->waitFor(2000);
    b.board->submitBulk(generation, ZEL_EP_DATA_OUT, piece.data(), kPiece)->waitFor(2000);
    b.flushLogs(++i);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
  share.report(state);
}

BENCHMARK(BM_RegisterRead_Library)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegisterRead_SimulatorOnly)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FramePiece1MiB_Library)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FramePiece1MiB_SimulatorOnly)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
