// ZelAdapter: starting and stopping the display, the software triggers that
// advance it, the trigger modes and extension, and the device reset.
#include <chrono>
#include <cstdio>

#include "sleep.h"
#include "zel_adapter.h"
#include "zel_adapter_texts.h"

using namespace zel_adapter;

// Has no open check. Sets the display start to 0, where the prelude lies, sets a length that
// covers the prelude and the images, then starts the DMD. A failed step is reported and the next
// one still runs.
void ZelAdapter::startDisplay() {
  const auto lock = serialise();
  std::printf("\n   Set DMD display start Addr at: ");
  std::uint32_t param2 = 0;  // the black image prelude
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_START, &param2) == ZEL_OK) {
    report(kDisplayStart, param2);
  } else {
    report(kDisplayStartFailed);
  }

  std::printf("\n   Set DMD display length: ");
  std::printf("\n\n               -------  include the black image prelude ! ");
  // On the .95 board each plane is stored as padded 256-byte rows, so the length is counted in
  // padded planes. m_bitFrameSize keeps this value afterwards.
  if (m_knownDmdType == ZEL_DMD_095) m_bitFrameSize = kPaddedPlaneSize095;
  // For example, 10 images on the .7 board at gray 8 give 11 x 98304 x 8 = 8650752 bytes.
  param2 = static_cast<std::uint32_t>(m_imageCount + 1) *
           static_cast<std::uint32_t>(m_bitFrameSize) * m_settings.gray;
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_LENGTH, &param2) == ZEL_OK) {
    reportOut(kDisplayLength, param2, double(mib(param2)));
    reportLog(kDisplayLength, param2);
  } else {
    report(kDisplayLengthFailed);
  }

  std::printf("\n   Start dmd \n\n");
  // param2 still carries the length into the start call.
  if (ZelDevControl(handle(), ZEL_CTL_START_DMD, &param2) == ZEL_OK) {
    report(kStartDmdDone);
    platform::sleepMs(100);
    std::printf(" Please 'trigger' to roll the picturs....\n\n\n\n\n");
  } else {
    report(kStartDmdFailed);
  }
}

void ZelAdapter::stopDisplay() {
  const auto lock = serialise();
  // A successful stop clears m_imagesDownloaded, so triggerNext refuses until the next download.
  // The history is cleared whether or not the stop succeeded.
  if (refuseClosed()) return;
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_STOP_DMD, &param2) == ZEL_OK) {
    m_imagesDownloaded = false;
    report(kStopDmdDone);
  } else {
    report(kStopDmdFailed);
  }
  m_triggerHistory.clear();
}

ZelResult ZelAdapter::trigger(const Report &sent, const Report &failed) {
  // The time is stamped after the call returns, whether it succeeded or not.
  std::uint32_t param2 = 1;
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_TRIGGER_SINGLE, &param2);
  m_lastTrigger = std::chrono::steady_clock::now();
  report(r == ZEL_OK ? sent : failed);
  return r;
}

std::chrono::steady_clock::time_point ZelAdapter::lastTriggerTime() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastTrigger;
}

ZelResult ZelAdapter::triggerNext() {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  if (!m_imagesDownloaded) {
    std::printf(" \n\n\n Please download images firstly ! \n\n\n ");
    return ZEL_E_FAIL;
  }
  // With no set-up recorded, nothing is sent and the result is ZEL_OK.
  if (m_triggerHistory.empty()) return ZEL_OK;

  SophistcateTrigger &latest = m_triggerHistory.back();
  // A non-zero mode (FRAME, FRAME_AND_AUTOSTOP, LOOP, or 8 once advanced) needs one trigger.
  if (latest.mode != 0) {
    return trigger(kTrigger, kTriggerFailed);
  }
  // The first advance of a SINGLE_FRAME set-up sends two triggers, unless an
  // earlier set-up of this display was already advanced.
  int earlier = 0;
  // Walks back from the set-up before the latest one to find the nearest non-zero mode. Only an 8
  // there, meaning an earlier set-up was advanced, leads to a single trigger.
  for (auto it = m_triggerHistory.rbegin() + 1; it != m_triggerHistory.rend(); ++it) {
    if (it->mode != 0) {
      earlier = it->mode;
      break;
    }
  }
  ZelResult r;
  if (earlier == 8) {
    r = trigger(kTrigger, kTriggerFailed);
  } else {
    trigger(kTriggerFirst, kTriggerFirstFailed);
    // The wait spans one active plus blank period in whole milliseconds, plus 1. For example,
    // margin 5000 and interval 1000 give q = 6 and a 7 ms sleep.
    const std::uint32_t q = (static_cast<std::uint32_t>(m_currentTrigger.margin) +
                             static_cast<std::uint32_t>(m_currentTrigger.interval)) /
                            1000;
    platform::sleepMs(q + 1);
    std::printf(" Slept for %d ms .", q + 1);
    const bool only = m_triggerHistory.size() == 1;
    r = trigger(only ? kTriggerSecondOfOnly : kTriggerSecond, kTriggerSecondFailed);
  }
  // Marks the set-up as advanced, so later calls take the single-trigger path.
  latest.mode = 8;
  return r;
}

bool ZelAdapter::setTriggerExtension(std::uint32_t delay, std::uint8_t enable,
                                     std::uint32_t pulseWidth, int count) {
  const auto lock = serialise();
  // The delay and pulse must end inside the active time. For example, with active time 1000, delay
  // 300 and width 700 give 1000 and are refused.
  if (delay + pulseWidth >= m_activeTime) {
    report(kTriggerExtensionRefused, delay + pulseWidth, m_activeTime);
    return false;
  }
  // Both are scaled by 48 ticks. For example, delay 10 gives (10 + 7) x 48 = 816 ticks and width 5
  // gives 240. The 12 applies only when delay + 7 wraps to 0.
  const std::uint32_t delayTicks = delay + 7 == 0 ? 12 : (delay + 7) * 48;
  const std::uint32_t widthTicks = pulseWidth * 48;
  if (ZelDevTriggerExtSet(handle(), delayTicks, enable, widthTicks,
                          static_cast<std::uint32_t>(count)) == ZEL_OK) {
    report(kTriggerExtensionDone);
    return true;
  }
  report(kTriggerExtensionFailed);
  return false;
}

ZelResult ZelAdapter::getPwmDutyCycle(std::uint32_t *duty) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  // The library fills *duty; it is printed only on success.
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_GET_PWM_DUTY, duty);
  if (r != ZEL_OK) {
    std::printf("  Get fail.\n");
  } else {
    std::printf("  Get PWM Duty Cycle  %d.\n", *duty);
  }
  return r;
}

ZelResult ZelAdapter::setInputTrigger(int inputTrigger, int outputTrigger) {
  const auto lock = serialise();
  // Checks the open state directly, with its own message, instead of through refuseClosed.
  if (m_deviceOpen == 0) {
    report(kInputTriggerOpenFirst);
    return ZEL_E_FAIL;
  }
  if (const char *name = inputTriggerName(inputTrigger)) {
    report(kInputTrigger, name);
  }
  // Only SINGLE_FRAME keeps the set-up's margin and interval, which triggerNext sleeps on. The
  // entry joins the history before the control call, even if that call then fails.
  if (inputTrigger == InputTrigger::SINGLE_FRAME) {
    m_currentTrigger = {inputTrigger, static_cast<std::int32_t>(m_settings.frameMargin),
                        static_cast<std::int32_t>(m_settings.frameInterval)};
  } else {
    m_currentTrigger = {inputTrigger, 0, 0};
  }
  m_triggerHistory.push_back(m_currentTrigger);
  // For example, FRAME (2) with output SINGLE_FRAME (8) gives 2 | 1 | 8 = 11.
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

ZelResult ZelAdapter::setOutputTrigger(int inputTrigger, int outputTrigger) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  // Unlike setInputTrigger, this adds nothing to the trigger history.
  if (outputTrigger == OutputTrigger::ALL_FRAMES) {
    report(kOutputTriggerAllFrames);
  } else if (outputTrigger == OutputTrigger::SINGLE_FRAME) {
    report(kOutputTriggerSingleFrame);
  }
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

void ZelAdapter::resetDevice() {
  const auto lock = serialise();
  std::uint32_t param2 = 0;
  // Has no open check; without a handle, the library gets null.
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DEVICE, &param2) == ZEL_OK) {
    report(kResetDeviceDone);
  } else {
    report(kResetDeviceFailed);
  }
}
