/*
 * Simulates what the DMD shows. A model per board watches writes to the control and single-trigger
 * registers and steps through the frames of a display window in board memory. Installation adds
 * two register-write hooks that capture the model, and also stores the model weakly in a registry
 * so tests can find it from the board. On a start the model reads the window start, length and
 * gray word already in the register file, and from them derives the frame size and frame count.
 * Every state change appends a timestamped event and wakes waitForEvents. All state is guarded by
 * m_mutex.
 */
#include "board/display.h"

#include <algorithm>

#include "board/board.h"
#include "board/bus.h"

namespace sim {
namespace {

constexpr std::uint32_t kRegControl = 0x01;
constexpr std::uint32_t kRegDisplayStart = 0x13;
constexpr std::uint32_t kRegDisplayLength = 0x14;
constexpr std::uint32_t kRegGray = 0x21;
constexpr std::uint32_t kRegTriggerSingle = 0x31;
constexpr std::uint32_t kDmdStarted = 1u << 1;
constexpr std::uint64_t kMemoryUnit = 16;
// One bit plane in the board memory: 1080 rows of 256 bytes for the
// 1920 x 1080 DMD, 1024 x 768 bits for the others.
constexpr std::uint64_t kPlane095 = 276480;
constexpr std::uint64_t kPlane07 = 98304;

ModelRegistry<DisplayModel> &registry() {
  static ModelRegistry<DisplayModel> r;
  return r;
}

// Registered under "display"; installers run in name order, so this one runs before "fpga" and
// "fx2".
[[maybe_unused]] const bool kRegistered = registerBoardExtension("display", &installDisplayModel);

}  // namespace

bool DisplayModel::running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

int DisplayModel::currentFrame() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frame;
}

int DisplayModel::frameCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frameCount;
}

std::vector<DisplayEvent> DisplayModel::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

void DisplayModel::clearEvents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}

bool DisplayModel::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The count is a total that includes events already recorded; after clearEvents it counts from
  // zero. The predicate also absorbs spurious wake-ups.
  return m_recorded.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

void DisplayModel::record(DisplayEvent::Kind kind) {
  const std::uint64_t address =
      m_frame < 0 ? 0 : m_start + static_cast<std::uint64_t>(m_frame) * m_frameBytes;
  m_events.push_back({kind, m_frame, address, DisplayEvent::Clock::now()});
  m_recorded.notify_all();
}

void DisplayModel::controlWritten(std::uint32_t control, std::uint32_t windowStart,
                                  std::uint32_t windowLength, std::uint32_t grayWord) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool started = (control & kDmdStarted) != 0;
  // Only a change of the started bit counts; rewriting the control register with that bit
  // unchanged records nothing.
  if (started == m_running) return;
  m_running = started;
  if (!started) {
    m_frame = -1;
    record(DisplayEvent::Stop);
    return;
  }
  // The top byte of the gray word holds the plane count minus one. 0x07 there gives 8 planes, so a
  // type-1 frame takes 8 * 276480 = 2211840 bytes.
  const std::uint64_t planes = ((grayWord >> 24) & 0xFF) + 1;
  // Only DMD type 1 uses the larger plane; every other type, 255 included, uses the smaller one.
  m_frameBytes = planes * (m_dmdType == 1 ? kPlane095 : kPlane07);
  // Window registers count 16-byte units. A length of 276480 units is 4423680 bytes, which is 2
  // frames of 2211840. The division drops any partial last frame.
  const std::uint64_t length = std::uint64_t{windowLength} * kMemoryUnit;
  m_start = std::uint64_t{windowStart} * kMemoryUnit;
  // A window shorter than one frame still shows that one frame.
  m_frameCount = static_cast<int>(std::max<std::uint64_t>(1, length / m_frameBytes));
  m_frame = 0;
  m_selected = false;
  record(DisplayEvent::Start);
}

void DisplayModel::triggered() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running) return;  // a stopped display ignores triggers
  // With 3 frames, successive triggers show 0 (latched), 1, 2, then 1, 2, 1 and so on. A
  // single-frame window stays at 0.
  if (!m_selected) {
    m_selected = true;  // the first trigger latches the frame at the start
  } else if (m_frame + 1 < m_frameCount) {
    ++m_frame;
  } else {
    m_frame = m_frameCount > 1 ? 1 : 0;  // behind the prelude again
  }
  record(DisplayEvent::Trigger);
}

void installDisplayModel(Board &board) {
  auto model = std::make_shared<DisplayModel>(board.config().dmdType);
  registry().add(board, model);
  // Window start, length and gray are read at the moment of the control write, so they must be
  // written before the start bit.
  board.onRegisterWrite(kRegControl, [model](Board &b, std::uint32_t, std::uint32_t value) {
    model->controlWritten(value, b.peek(kRegDisplayStart), b.peek(kRegDisplayLength),
                          b.peek(kRegGray));
  });
  board.onRegisterWrite(kRegTriggerSingle,
                        [model](Board &, std::uint32_t, std::uint32_t) { model->triggered(); });
}

std::shared_ptr<DisplayModel> displayModel(const Board &board) {
  return registry().find(board);
}

}  // namespace sim
