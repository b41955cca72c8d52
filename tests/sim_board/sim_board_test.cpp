// The simulated board and bus as the USB layer and the board models use them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "board/bus.h"

namespace {

std::string g_installed;
void installA(sim::Board &) {
  g_installed += "a";
}
void installB(sim::Board &) {
  g_installed += "b";
}
// Registered out of name order on purpose.
const bool g_regB = sim::registerBoardExtension("b-model", &installB);
const bool g_regA = sim::registerBoardExtension("a-model", &installA);

// Builds the 8-byte register packet with reg in bytes 0 to 3 and value in bytes 4 to 7, lowest
// byte first: reg 0x01 with value 0x3 gives 01 00 00 00 03 00 00 00.
std::vector<std::uint8_t> packet(std::uint32_t reg, std::uint32_t value) {
  std::vector<std::uint8_t> p(8);
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(reg >> (8 * i));
    p[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return p;
}

// The board generation read at construction goes with every transfer, so after an unplug and
// replug this host's transfers end with NoDevice while a newly built Host works.
struct Host {
  explicit Host(std::shared_ptr<sim::Board> b) : board(std::move(b)), gen(board->generation()) {}
  sim::TransferStatus write(std::uint32_t reg, std::uint32_t value) {
    auto p = packet(reg, value);
    auto t = board->submitBulk(gen, sim::kRegisterOutEndpoint, p.data(), p.size());
    t->waitFor(0xFFFFFFFFu);
    return t->status();
  }
  // Returns without waiting, which lets a test hold a read open while no data has arrived yet.
  std::shared_ptr<sim::Transfer> read(std::uint8_t *buf, std::size_t n) {
    return board->submitBulk(gen, sim::kInEndpoint, buf, n);
  }
  std::shared_ptr<sim::Board> board;
  std::uint64_t gen;
};

class SimBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BoardConfig c = sim::BoardConfig::programmed();
    c.extensions = false;
    // reset builds one board per config and returns them; the fixture keeps the only one.
    board = sim::Bus::instance().reset({c}).front();
  }
  void TearDown() override { sim::Bus::instance().clear(); }
  std::shared_ptr<sim::Board> board;
};

TEST(BoardList, ParsesTheEnvironmentSyntax) {
  std::string errors;
  EXPECT_TRUE(sim::parseBoardList("", &errors).empty());
  EXPECT_TRUE(sim::parseBoardList("none", &errors).empty());
  EXPECT_TRUE(errors.empty());

  // Boards are separated by ';', with surrounding spaces ignored, and each board is a comma list.
  // dmd=none becomes 255 and version sets the manufacturer string.
  auto boards = sim::parseBoardList(
      "programmed; blank,dmd=2,mem=512 ;dmd=none,interfaces=2,"
      "version=FW9.9",
      &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].usb.productId, sim::kApplicationProductId);
  EXPECT_EQ(boards[0].usb.product, sim::kApplicationProduct);
  EXPECT_EQ(boards[0].dmdType, 1u);
  EXPECT_EQ(boards[1].usb.productId, sim::kBlankFx2ProductId);
  EXPECT_TRUE(boards[1].usb.product.empty());
  EXPECT_TRUE(boards[1].usb.endpoints.empty());
  EXPECT_EQ(boards[1].dmdType, 2u);
  EXPECT_EQ(boards[1].memoryMiB, 512u);
  EXPECT_EQ(boards[2].dmdType, 255u);
  EXPECT_EQ(boards[2].usb.interfaces, 2);
  EXPECT_EQ(boards[2].usb.manufacturer, u"FW9.9");

  // Bad items are reported in errors and skipped. Besides 7x, dmd also rejects 0 and 9, so the
  // board keeps dmdType 1.
  boards = sim::parseBoardList("dmd=7x,mem=-1,bogus,dmd=9,dmd=0", &errors);
  ASSERT_EQ(boards.size(), 1u) << "bad items are skipped, the board stays";
  EXPECT_EQ(boards[0].dmdType, 1u);
  for (const char *item : {"'dmd=7x'", "'dmd=9'", "'dmd=0'"})
    EXPECT_NE(errors.find(item), std::string::npos) << item;
  EXPECT_NE(errors.find("mem=-1"), std::string::npos);
  EXPECT_NE(errors.find("bogus"), std::string::npos);
}

TEST(Extensions, InstalledInNameOrderUnlessTurnedOff) {
  sim::Bus::instance().clear();  // the bus's own first board is made on first use
  g_installed.clear();
  // Registration order was b then a, yet the installers run a then b, sorted by name.
  sim::Bus::instance().reset({sim::BoardConfig::programmed()});
  EXPECT_EQ(g_installed, "ab");
  sim::BoardConfig bare = sim::BoardConfig::blank();
  bare.extensions = false;
  // A board with extensions off installs nothing, so the string stays ab while the bus now holds
  // two boards.
  sim::Bus::instance().add(bare);
  EXPECT_EQ(g_installed, "ab");
  EXPECT_EQ(sim::Bus::instance().count(), 2u);
  sim::Bus::instance().clear();
}

TEST_F(SimBoard, HooksRunOutsideTheLockAndShapeReplies) {
  // The hooks call back into the same board. Writing 0x3 leaves 0x3 & ~1 = 0x2, and reading
  // register 0x00 answers 0x2 + 0x100 = 0x102, which arrives lowest byte first as 02 01 in reply
  // bytes 4 and 5.
  board->onRegisterWrite(0x01, [](sim::Board &b, std::uint32_t, std::uint32_t v) {
    b.poke(0x01, v & ~1u);  // a self-clearing bit
  });
  board->onRegisterRead(
      0x00, [](sim::Board &b, std::uint32_t, std::uint32_t) { return b.peek(0x01) + 0x100; });
  Host host(board);
  EXPECT_EQ(host.write(0x01, 0x3), sim::TransferStatus::Completed);
  EXPECT_EQ(board->peek(0x01), 0x2u);
  EXPECT_EQ(host.write(0x00 | sim::kReadRequestBit, 0), sim::TransferStatus::Completed);
  std::uint8_t reply[8] = {};
  auto t = host.read(reply, 8);
  ASSERT_EQ(t->status(), sim::TransferStatus::Completed);
  EXPECT_EQ(t->actualLength(), 8u);
  EXPECT_EQ(reply[4], 0x02);
  EXPECT_EQ(reply[5], 0x01);
  // The log keeps the value the host wrote, 0x3, not the value the hook left.
  EXPECT_EQ(board->registerLog(),
            (std::vector<sim::RegisterAccess>{{true, 0x01, 0x3}, {false, 0x00, 0x102}}));
}

TEST_F(SimBoard, InMessagesSplitAndWaitForData) {
  Host host(board);
  board->queueIn(std::vector<std::uint8_t>(10, 7));
  std::uint8_t buf[6] = {};
  // A queued message is handed out in pieces: 10 bytes give 6 and then the remaining 4, without
  // waiting for more.
  EXPECT_EQ(host.read(buf, 6)->actualLength(), 6u);
  EXPECT_EQ(host.read(buf, 6)->actualLength(), 4u) << "the rest of the message";

  // Nothing queued: the transfer waits until the board has data.
  auto pending = host.read(buf, 6);
  EXPECT_FALSE(pending->waitFor(0));
  std::thread producer([this] { board->queueIn({1, 2, 3}); });
  EXPECT_TRUE(pending->waitFor(0xFFFFFFFFu));
  producer.join();
  EXPECT_EQ(pending->actualLength(), 3u);
  EXPECT_EQ(buf[2], 3);

  // The source is asked when the queue is empty.
  board->setInSource([](sim::Board &, std::size_t n) { return std::vector<std::uint8_t>(n, 9); });
  EXPECT_EQ(host.read(buf, 6)->actualLength(), 6u);
  EXPECT_EQ(buf[5], 9);
}

TEST_F(SimBoard, FaultsSkipFireAndPersist) {
  Host host(board);
  // One matching write is let through first, the next fails, and then the fault is gone.
  board->injectFault({sim::FaultKind::Fail, sim::kRegisterOutEndpoint, 1});
  EXPECT_EQ(host.write(0x10, 1), sim::TransferStatus::Completed);
  EXPECT_EQ(host.write(0x10, 2), sim::TransferStatus::Failed);
  EXPECT_EQ(host.write(0x10, 3), sim::TransferStatus::Completed) << "one-shot";

  board->injectFault({sim::FaultKind::Stall, sim::kAnyEndpoint, 0, true});
  EXPECT_EQ(host.write(0x10, 4), sim::TransferStatus::Stalled);
  EXPECT_EQ(host.write(0x10, 5), sim::TransferStatus::Stalled) << "persistent";
  board->clearFaults();
  // Only completed writes stored a value: 1 and then 3 landed, while 2, 4 and 5 were refused.
  EXPECT_EQ(board->peek(0x10), 3u);
}

TEST_F(SimBoard, LeavingTheBusEndsTransfersAndOldConnections) {
  Host host(board);
  std::uint8_t buf[8];
  auto pending = host.read(buf, 8);
  board->unplug();
  EXPECT_TRUE(pending->waitFor(0));
  EXPECT_EQ(pending->status(), sim::TransferStatus::NoDevice);
  EXPECT_EQ(sim::Bus::instance().count(), 0u);
  board->replug();
  EXPECT_EQ(sim::Bus::instance().count(), 1u);
  // The replugged board is back on the bus, but this host still carries the old generation, so its
  // write gets NoDevice.
  EXPECT_EQ(host.write(0x10, 1), sim::TransferStatus::NoDevice);

  // Re-enumeration as another device: new identity, fresh connections work.
  sim::UsbIdentity id = sim::applicationIdentity();
  id.product = "ZEL4.0 renamed";
  // A Host built after reenumerate reads the current generation, and its transfers complete.
  board->reenumerate(id);
  EXPECT_EQ(board->identity().product, "ZEL4.0 renamed");
  Host fresh(board);
  EXPECT_EQ(fresh.write(0x10, 1), sim::TransferStatus::Completed);
}

TEST_F(SimBoard, ControlHandlersAreTriedInOrder) {
  std::string seen;
  board->addControlHandler(
      [&seen](sim::Board &, const sim::SetupPacket &s, std::uint8_t *, std::size_t) {
        seen += "1";
        // Acks request 0xA0 and passes anything else on to the next handler.
        return s.request == 0xA0 ? sim::ControlOutcome::ack(1) : sim::ControlOutcome::notHandled();
      });
  board->addControlHandler(
      [&seen](sim::Board &, const sim::SetupPacket &, std::uint8_t *, std::size_t) {
        seen += "2";
        return sim::ControlOutcome::notHandled();
      });
  std::uint8_t byte = 1;
  auto gen = board->generation();
  EXPECT_EQ(board->submitControl(gen, {0x40, 0xA0, 0xE600, 0, 1}, &byte)->status(),
            sim::TransferStatus::Completed);
  EXPECT_EQ(board->submitControl(gen, {0x40, 0xA9, 0, 0, 1}, &byte)->status(),
            sim::TransferStatus::Stalled);
  // 0xA0 stopped at the first handler, while 0xA9 went through both and stalled. Both requests,
  // the stalled one too, are logged.
  EXPECT_EQ(seen, "112");
  ASSERT_EQ(board->controlLog().size(), 2u);
  EXPECT_EQ(board->controlLog()[1].setup.request, 0xA9);
}

}  // namespace
