// The simulated board's display: after the DMD is started (bit 1 of the
// control register set), it shows the frame at the display start; the first
// software trigger selects that frame, every further one the next frame of
// the display window, and after the window's last frame the next trigger
// shows the first frame behind the one at the start (the black prelude a
// download puts there). A stop ends the display. Every change is recorded
// with its time on the monotonic clock, so that tests and benchmarks see what
// would have been exposed, from when and for how long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

class Board;

struct DisplayEvent {
  enum Kind { Start, Trigger, Stop };
  using Clock = std::chrono::steady_clock;
  Kind kind;
  int frame;              // index in the display window; -1 once stopped
  std::uint64_t address;  // byte address of that frame in the board memory
  Clock::time_point at;
};

class DisplayModel {
 public:
  explicit DisplayModel(std::uint32_t dmdType) : m_dmdType(dmdType) {}

  bool running() const;
  // The frame shown now; -1 while stopped.
  int currentFrame() const;
  // Frames in the window, as taken at the start.
  int frameCount() const;

  std::vector<DisplayEvent> events() const;
  void clearEvents();
  // Waits until at least `count` events are recorded; false on the time-out.
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called by the board's hooks.
  void controlWritten(std::uint32_t control, std::uint32_t windowStart, std::uint32_t windowLength,
                      std::uint32_t grayWord);
  void triggered();

 private:
  void record(DisplayEvent::Kind kind);  // with m_mutex held

  const std::uint32_t m_dmdType;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_recorded;
  bool m_running = false;
  bool m_selected = false;  // a trigger has latched the frame at the start
  int m_frame = -1;
  int m_frameCount = 0;
  std::uint64_t m_start = 0;
  std::uint64_t m_frameBytes = 0;
  std::vector<DisplayEvent> m_events;
};

void installDisplayModel(Board &board);
std::shared_ptr<DisplayModel> displayModel(const Board &board);

}  // namespace sim
