// A library handle on one simulated board, with the board's records at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "board/fpga.h"
#include "device.h"
#include "zel_dll.h"

namespace sim {
inline void PrintTo(const RegisterAccess &a, std::ostream *os) {
  *os << (a.write ? "W(0x" : "R(0x") << std::hex << a.reg << ")=0x" << a.value << std::dec;
}
}  // namespace sim

namespace zeltest {

inline sim::RegisterAccess R(uint32_t reg, uint32_t value) {
  return {false, reg, value};
}
inline sim::RegisterAccess W(uint32_t reg, uint32_t value) {
  return {true, reg, value};
}
using Accesses = std::vector<sim::RegisterAccess>;

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { open(sim::BoardConfig::programmed()); }

  void TearDown() override {
    if (handle != nullptr) ZelDevFree(handle);
    handle = nullptr;
    sim::Bus::instance().clear();
  }

  void open(const sim::BoardConfig &config) {
    if (handle != nullptr) ZelDevFree(handle);
    handle = nullptr;
    board = sim::Bus::instance().reset({config}).at(0);
    uint8_t firmware = 0;
    ASSERT_EQ(ZelDevAlloc(0, &handle, &firmware), ZEL_OK);
    ASSERT_EQ(firmware, 1);
    board->clearLogs();
  }

  // Sets the DMD type through the board's register and the library's query.
  void inquireDmdType(uint32_t registerValue) {
    board->poke(ZEL_REG_DMD_TYPE, registerValue);
    uint32_t type = 0;
    ASSERT_EQ(ZelDevInquire(handle, ZEL_INQ_DMD_TYPE, &type), ZEL_OK);
    board->clearLogs();
  }

  // Fails the transfer on `endpoint` after `skip` others have passed there.
  void failTransfer(int endpoint, uint32_t skip) {
    sim::Fault fault;
    fault.kind = sim::FaultKind::Fail;
    fault.endpoint = endpoint;
    fault.skip = skip;
    board->injectFault(fault);
  }
  // Register packets (writes and read requests) all go out on 0x04.
  void failRegisterPacket(uint32_t skip) { failTransfer(ZEL_EP_REG_OUT, skip); }

  Accesses log() const { return board->registerLog(); }
  bool noTraffic() const { return board->transferLog().empty(); }

  std::vector<size_t> pieces(int endpoint) const {
    std::vector<size_t> sizes;
    for (const auto &t : board->transferLog()) {
      if (t.endpoint == endpoint) sizes.push_back(t.length);
    }
    return sizes;
  }

  std::shared_ptr<sim::Board> board;
  ZelDevHandle handle = nullptr;
};

}  // namespace zeltest
