// Shared fixture for the library's tests against the simulated board.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/bus.h"
#include "device.h"
#include "zel_dll.h"

namespace zeltest {

// Boards that only speak the register protocol: no models installed, so the
// transport tests see plain register-file behaviour.
inline sim::BoardConfig bare(sim::BoardConfig c) {
  c.extensions = false;
  return c;
}

inline sim::BoardConfig withInterfaces(sim::BoardConfig c, std::uint8_t n) {
  c.usb.interfaces = n;
  return c;
}

class SimBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { setBoards({bare(sim::BoardConfig::programmed())}); }
  void TearDown() override {
    if (m_handle) ZelDevFree(m_handle);
    sim::Bus::instance().clear();
  }

  void setBoards(const std::vector<sim::BoardConfig> &configs) {
    m_boards = sim::Bus::instance().reset(configs);
  }
  sim::Board &board(std::size_t i = 0) { return *m_boards.at(i); }

  // Opens board `index`; the fixture frees the handle.
  ZelDevHandle open(std::uint32_t index = 0) {
    std::uint8_t programmed = 0;
    EXPECT_EQ(ZelDevAlloc(index, &m_handle, &programmed), ZEL_OK);
    for (auto &b : m_boards) b->clearLogs();
    return m_handle;
  }
  ZelUsbDevice *usb() { return m_handle->usbDevice.get(); }

  std::vector<std::shared_ptr<sim::Board>> m_boards;
  ZelDevHandle m_handle = nullptr;
};

}  // namespace zeltest
