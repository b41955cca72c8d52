// ZelAdapter: starting and stopping the display, the software triggers that
// advance it, the trigger modes and extension, and the device reset.
#include <glog/logging.h>

#include <chrono>
#include <cstdio>

#include "sleep.h"
#include "zel_adapter.h"
#include "zel_adapter_texts.h"

using namespace zel_adapter;

void ZelAdapter::startDisplay() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::printf("\n   Set DMD display start Addr at: ");
  std::uint32_t param2 = 0;  // the black image prelude
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_START, &param2) == ZEL_OK) {
    std::printf("\n\t                          %d MB \n", param2);
    LOG(INFO) << "\n\n   Set DMD display start Addr at:" << param2 << "\n\n ";
  } else {
    report("\n                          Set FAIL! ");
  }

  std::printf("\n   Set DMD display length: ");
  std::printf("\n\n               -------  include the black image prelude ! ");
  if (m_knownDmdType == ZEL_DMD_095) m_bitFrameSize = kPaddedPlaneSize095;
  param2 = static_cast<std::uint32_t>(m_imageCount + 1) *
           static_cast<std::uint32_t>(m_bitFrameSize) * m_settings.gray;
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_LENGTH, &param2) == ZEL_OK) {
    std::printf("\n\t                    %10d B = %6f MB \n", param2, double(mib(param2)));
    LOG(INFO) << "\n\n   Set DMD display length: " << param2 << "\n\n ";
  } else {
    report("\n                          Set FAIL! ", "\n                          Set FAIL!  ");
  }

  std::printf("\n   Start dmd \n\n");
  if (ZelDevControl(handle(), ZEL_CTL_START_DMD, &param2) == ZEL_OK) {
    report("               ------- Start dmd success.\n\n\n",
           "\n\n               ------- Start dmd success.\n\n\n");
    platform::sleepMs(100);
    std::printf(" Please 'trigger' to roll the picturs....\n\n\n\n\n");
  } else {
    report("               ------- Start dmd fail.\n\n\n",
           "\n\n               ------- Start dmd fail.\n\n\n");
  }
}

void ZelAdapter::stopDisplay() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (refuseClosed()) return;
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_STOP_DMD, &param2) == ZEL_OK) {
    m_imagesDownloaded = false;
    report("\n\n Stop DMD success.\n\n\n");
  } else {
    report("\n\n Stop DMD fail.\n\n\n");
  }
  m_triggerHistory.clear();
}

ZelResult ZelAdapter::trigger(const char *out, const char *log, const char *outFail,
                              const char *logFail) {
  std::uint32_t param2 = 1;
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_TRIGGER_SINGLE, &param2);
  m_lastTrigger = std::chrono::steady_clock::now();
  if (r == ZEL_OK) {
    std::printf("%s", out);
    LOG(INFO) << log;
  } else {
    std::printf("%s", outFail);
    LOG(INFO) << logFail;
  }
  return r;
}

std::chrono::steady_clock::time_point ZelAdapter::lastTriggerTime() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastTrigger;
}

ZelResult ZelAdapter::triggerNext() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  if (!m_imagesDownloaded) {
    std::printf(" \n\n\n Please download images firstly ! \n\n\n ");
    return ZEL_E_FAIL;
  }
  if (m_triggerHistory.empty()) return ZEL_OK;

  SophistcateTrigger &latest = m_triggerHistory.back();
  if (latest.mode != 0) {
    return trigger("  TriSingle ; \n", "TriSingle ; \n", " \nTriger Single fail.\n ",
                   "\nTriger Single fail.\n ");
  }
  // The first advance of a SINGLE_FRAME set-up sends two triggers, unless an
  // earlier set-up of this display was already advanced.
  int earlier = 0;
  for (auto it = m_triggerHistory.rbegin() + 1; it != m_triggerHistory.rend(); ++it) {
    if (it->mode != 0) {
      earlier = it->mode;
      break;
    }
  }
  ZelResult r;
  if (earlier == 8) {
    r = trigger("  TriSingle ; \n", "TriSingle ; \n", " \nTriger Single fail.\n ",
                "\nTriger Single fail.\n ");
  } else {
    trigger("  TriSingle 1 ; ", "TriSingle  1  ; ", " \nTriger Single 1 fail.\n ",
            "\nTriger Single 1 fail.\n ");
    const std::uint32_t q = (static_cast<std::uint32_t>(m_currentTrigger.margin) +
                             static_cast<std::uint32_t>(m_currentTrigger.interval)) /
                            1000;
    platform::sleepMs(q + 1);
    std::printf(" Slept for %d ms .", q + 1);
    const bool only = m_triggerHistory.size() == 1;
    r = trigger("  TriSingle 2 ; \n", only ? "TriSingle 2 ;\n " : "TriSingle 2 ; \n",
                " \nTriger Single 2 fail.\n ", "\nTriger Single 2 fail.\n ");
  }
  latest.mode = 8;
  return r;
}

bool ZelAdapter::setTriggerExtension(std::uint32_t delay, std::uint8_t enable,
                                     std::uint32_t pulseWidth, int count) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (delay + pulseWidth >= m_activeTime) {
    std::printf(
        "\n\t Set Trigger Extension\t ----- refused: delay + pulse width (%u us) is not below the "
        "active time (%u us).\n",
        delay + pulseWidth, m_activeTime);
    LOG(INFO) << "\n\n  Set Trigger Extension ----- refused: delay + pulse width "
              << delay + pulseWidth << " us, active time " << m_activeTime << " us. \n\n";
    return false;
  }
  const std::uint32_t delayTicks = delay + 7 == 0 ? 12 : (delay + 7) * 48;
  const std::uint32_t widthTicks = pulseWidth * 48;
  if (ZelDevTriggerExtSet(handle(), delayTicks, enable, widthTicks,
                          static_cast<std::uint32_t>(count)) == ZEL_OK) {
    report("\n\t Set Trigger Extension\t ----- success.\n",
           "\n\n  Set Trigger Extension ----- success. \n\n");
    return true;
  }
  report("\n\t Set Trigger Extension\t ----- fail.\n",
         "\n\n  Set Trigger Extension ----- fail . \n\n");
  return false;
}

ZelResult ZelAdapter::getPwmDutyCycle(std::uint32_t *duty) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_GET_PWM_DUTY, duty);
  if (r != ZEL_OK) {
    std::printf("  Get fail.\n");
  } else {
    std::printf("  Get PWM Duty Cycle  %d.\n", *duty);
  }
  return r;
}

ZelResult ZelAdapter::setInputTrigger(int inputTrigger, int outputTrigger) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_deviceOpen == 0) {
    report(kOpenFirst, "\n\n\n Please open the device first . \n ");
    return ZEL_E_FAIL;
  }
  if (const char *name = inputTriggerName(inputTrigger)) {
    std::printf("\n Input Trigger set:  %s \n", name);
    LOG(INFO) << "\n Input Trigger set:  " << name << " \n ";
  }
  if (inputTrigger == InputTrigger::SINGLE_FRAME) {
    m_currentTrigger = {inputTrigger, static_cast<std::int32_t>(m_settings.frameMargin),
                        static_cast<std::int32_t>(m_settings.frameInterval)};
  } else {
    m_currentTrigger = {inputTrigger, 0, 0};
  }
  m_triggerHistory.push_back(m_currentTrigger);
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

ZelResult ZelAdapter::setOutputTrigger(int inputTrigger, int outputTrigger) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  if (outputTrigger == OutputTrigger::ALL_FRAMES) {
    report("\n Output Trigger set  ALL_FRAMES  \n", "\n Output Trigger set  ALL_FRAMES  \n ");
  } else if (outputTrigger == OutputTrigger::SINGLE_FRAME) {
    report("\n Output Trigger set  SINGLE_FRAME \n", "\n Output Trigger set  SINGLE_FRAME \n ");
  }
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

void ZelAdapter::resetDevice() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DEVICE, &param2) == ZEL_OK) {
    report("\n\t Reset device\t ----- success.\n", "\n\n  Reset device ----- success. \n\n");
  } else {
    report("\n\t Reset device\t ----- fail.\n", "\n\n  Reset device ----- fail . \n\n");
  }
}
