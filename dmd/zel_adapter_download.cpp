// ZelAdapter: the frame set-up (timing and trigger mode) and the download of
// the frame list behind a black prelude frame, in batches.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <new>

#include "dir_list.h"
#include "path_utils.h"
#include "zel_adapter.h"
#include "zel_adapter_texts.h"

using namespace zel_adapter;

namespace {

// Printed by loadFramesLocked around each load's report.
const char kSeparator[] = "\n       ``````````````  \n";
const char kRule[] = "\n   _____________________________________\n";

// The top `gray` bits of a pixel: 16 bits wide from 9 planes on.
std::uint32_t grayMask(std::uint32_t gray) {
  // For example, gray 3 gives (0xFF00 >> 3) & 0xFF = 0xE0, gray 10 gives (0xFFFF0000 >> 10) &
  // 0xFFFF = 0xFFC0, and 0 or more than 16 gives 0.
  if (gray >= 1 && gray <= 8) return (0xFF00u >> gray) & 0xFFu;
  if (gray >= 9 && gray <= 16) return (0xFFFF0000u >> gray) & 0xFFFFu;
  return 0;
}

constexpr char kPathSeparator = std::filesystem::path::preferred_separator;

// The pattern split at its last separator: the folder to search (empty for
// the working directory) and the folder part that listed names get.
struct SearchPattern {
  // The folder handed to the search.
  std::string folder;
  // The folder plus a separator, put before each listed name; empty without a separator.
  std::string prefix;
  // The part after the last separator, which names match.
  std::string names;
};

SearchPattern splitPattern(const std::string &pattern) {
  const char *sep = FindLastPathSeparator(pattern.c_str());
  if (sep == nullptr) return {std::string(), std::string(), pattern};
  const std::size_t at = static_cast<std::size_t>(sep - pattern.c_str());
  std::string folder = pattern.substr(0, at);
  std::string prefix = folder + kPathSeparator;
  if (folder.empty()) folder = std::string(1, kPathSeparator);  // the root
  return {folder, prefix, pattern.substr(at + 1)};
}

}  // namespace

// Takes the list as given, without the sort that selectImagesByPattern applies.
void ZelAdapter::setImageFiles(const std::vector<std::string> &files) {
  const auto lock = serialise();
  if (m_deviceOpen == 0) {
    report(kOpenFirst);
    return;
  }
  std::printf("\n\n\n Select images to download: \n");
  std::printf("\n  Note: The download images number is limited by the DMD's RAM size ! \n");
  m_imageFiles = files;
  report(kFilesSelected, static_cast<int>(m_imageFiles.size()));
}

bool ZelAdapter::initAndDownload(int frameMargin, int frameInterval, int gray, int inputTrigger,
                                 int outputTrigger) {
  const auto lock = serialise();
  m_unconvertedFiles.clear();  // a refusal below downloads nothing
  if (m_deviceOpen == 0) {
    std::printf("\n  Please open the device first . \n ");
    return false;
  }
  if (m_ramSize == 0) {
    report(kNoMemoryForImages);
    return false;
  }
  // The set-up joins the history before initialisation, and it stays there if initialisation
  // fails.
  m_currentTrigger = {inputTrigger, frameMargin, frameInterval};
  m_triggerHistory.push_back(m_currentTrigger);
  // m_imagesDownloaded becomes true only when every load fits. A truncated load makes
  // downloadImagesLocked return false.
  if (!initDeviceLocked(frameMargin, frameInterval, gray, inputTrigger, outputTrigger)) {
    report(kInitializeFailed);
    return false;
  }
  if (!downloadImagesLocked()) return false;
  m_imagesDownloaded = true;
  return true;
}

bool ZelAdapter::initDevice(int frameMargin, int frameInterval, int gray, int inputTrigger,
                            int outputTrigger) {
  const auto lock = serialise();
  return initDeviceLocked(frameMargin, frameInterval, gray, inputTrigger, outputTrigger);
}

bool ZelAdapter::initDeviceLocked(int frameMargin, int frameInterval, int gray, int inputTrigger,
                                  int outputTrigger) {
  // Checks run in order: board open, files chosen, DMD present. Then the plane size is chosen, the
  // settings are stored, and they are applied.
  if (refuseClosed()) return false;
  report(kLetsStart);
  if (m_imageFiles.empty()) {
    report(kNoImageFiles);
    return false;
  }
  report(kInitDevice);
  if (m_settings.dmdType == ZEL_DMD_NONE) {
    report(kNoDmd);
    return false;
  }

  // Any other DMD type keeps the plane size already set, which is 0 before the first set-up.
  if (m_settings.dmdType == ZEL_DMD_095) {
    m_bitFrameSize = kPlaneSize095;
  } else if (m_settings.dmdType == ZEL_DMD_07 || m_settings.dmdType == ZEL_DMD_055) {
    m_bitFrameSize = kPlaneSize07;
  }
  reportOut(kBitFrameSize, m_bitFrameSize, static_cast<unsigned>(m_bitFrameSize),
            double(static_cast<float>(m_bitFrameSize) / 1024.0f), double(mib(m_bitFrameSize)));
  reportLog(kBitFrameSize, m_bitFrameSize);

  // The new values are stored before they are applied, so a failed apply still leaves them in
  // m_settings.
  m_settings.gray = static_cast<std::uint32_t>(gray);
  reportOut(kGray, static_cast<unsigned>(gray));
  reportLog(kGray, gray);
  m_settings.frameMargin = static_cast<std::uint32_t>(frameMargin);
  report(kFrameMargin, frameMargin);
  m_settings.frameInterval = static_cast<std::uint32_t>(frameInterval);
  report(kFrameInterval, frameInterval);

  if (const char *name = inputTriggerName(inputTrigger)) {
    report(kInitInputTrigger, name);
  }
  if (outputTrigger == OutputTrigger::ALL_FRAMES || outputTrigger == OutputTrigger::SINGLE_FRAME) {
    report(kInitOutputTrigger);
  }
  m_settings.triggerMode = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));

  if (applySettingsLocked(handle(), &m_settings) != ZEL_OK) {
    report(kInitFailed);
    return false;
  }
  report(kInitDone);
  return true;
}

ZelResult ZelAdapter::applySettings(ZelDevHandle handle, const DmdSettings *settings) {
  const auto lock = serialise();
  return applySettingsLocked(handle, settings);
}

ZelResult ZelAdapter::applySettingsLocked(ZelDevHandle handle, const DmdSettings *settings) {
  // Steps run in order: gray, active time, blank time, frequency check, trigger mode. The first
  // failure stops the rest. Gray gives ZEL_E_GRAY, the frequency check gives ZEL_E_FAIL, and the
  // others pass on the library's code.
  if (settings == nullptr) return ZEL_E_INVALID_HANDLE;
  std::uint32_t gray = settings->gray;
  if (ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray) != ZEL_OK) {
    std::printf("\n\n\n Set gray ERROR! \n");
    return ZEL_E_GRAY;
  }
  std::uint32_t margin = settings->frameMargin;
  ZelResult r = ZelDevControl(handle, ZEL_CTL_SET_ACTIVE_TIME, &margin);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set OLD Active Time ERROR ! \n");
    return r;
  }
  std::uint32_t interval = settings->frameInterval;
  r = ZelDevControl(handle, ZEL_CTL_SET_BLANK_TIME, &interval);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set OLD Blank Time ERROR ! \n");
    return r;
  }
  if (!setFrequencyLocked(settings->gray, settings->frameMargin, settings->frameInterval)) {
    std::printf("\n\n\n Set New Frequency ERROR ! \n");
    return ZEL_E_FAIL;
  }
  std::uint32_t mode = settings->triggerMode;
  r = ZelDevControl(handle, ZEL_CTL_SET_TRIGGER_MODE, &mode);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set trigger mode ERROR ! \n");
    return r;
  }
  return ZEL_OK;
}

int ZelAdapter::makeTriggerMode(int inputTrigger, int outputTrigger) {
  // For example, LOOP (6) with ALL_FRAMES (0) gives 6 | 1 | 0 = 7.
  return inputTrigger | 1 | outputTrigger;
}

bool ZelAdapter::setFrequency(std::uint32_t gray, std::uint32_t activeTime,
                              std::uint32_t blankTime) {
  const auto lock = serialise();
  return setFrequencyLocked(gray, activeTime, blankTime);
}

bool ZelAdapter::setFrequencyLocked(std::uint32_t gray, std::uint32_t activeTime,
                                    std::uint32_t blankTime) {
  // Stored before the mode checks, so even a refused timing replaces m_activeTime.
  m_activeTime = activeTime;
  // s is 56 for the .95 board and 43 otherwise, and k = 2^gray - 1.
  const int o = m_knownDmdType == ZEL_DMD_095 ? 43 : 30;
  const int s = o + 13;
  // Beyond 127 planes the float is infinite either way, and neither mode fits.
  const float k =
      static_cast<float>(std::pow(2.0, double(std::min<std::uint32_t>(gray, 127)))) - 1.0f;
  const float normalMinimum = static_cast<float>(s) * k;
  // For example, the .7 board at gray 8 gives s = 43 and k = 255, so the normal minimum is 10965.
  // Active 11000 with blank 0 is normal. Active 5000 with blank 200 falls in fast clear (at least
  // 3478.2, blank at least 129). Active 2000 fits neither.
  if (static_cast<float>(activeTime) >= normalMinimum &&
      (blankTime >= static_cast<std::uint32_t>(s) || blankTime == 0)) {
    std::printf("\n\n  Set Normal Mode !  \n\n");
  } else if (double(activeTime) >= 13.64 * double(k) &&
             double(activeTime) <= double(normalMinimum) && double(blankTime) >= 3.0 * s) {
    report(kFastClearMode);
  } else {
    report(kNeitherMode);
    return false;
  }
  // Only a timing that passed one of the mode checks reaches the library.
  if (ZelDevNewFrequencySet(handle(), gray, activeTime, blankTime) != ZEL_OK) {
    report(kFrequencyFailed);
    return false;
  }
  return true;
}

bool ZelAdapter::downloadImages() {
  const auto lock = serialise();
  return downloadImagesLocked();
}

// Loads one zeroed prelude frame at address 0, then converts each listed file into a batch slot
// and loads every full batch of kBatchFrames and the final partial one.
bool ZelAdapter::downloadImagesLocked() {
  m_unconvertedFiles.clear();
  report(kCalculating);
  const std::uint64_t gray = m_settings.gray;
  // Computed in 64 bits so a large gray cannot wrap. For example, on the .95 board at gray 8,
  // converted is 2073600 bytes and frame is 2211840.
  const std::uint64_t convertedSize = std::uint64_t(std::uint32_t(m_bitFrameSize)) * gray;
  const bool padded = m_knownDmdType == ZEL_DMD_095;
  // One frame on the board; the padded rows make it larger than converted.
  const std::uint64_t frame = padded ? gray * kPaddedPlaneSize095 : convertedSize;

  int width = 0;
  int height = 0;
  // Taken from the raw DMD type; any other type gives 0 x 0.
  if (m_settings.dmdType == ZEL_DMD_095) {
    width = 1920;
    height = 1080;
  } else if (m_settings.dmdType == ZEL_DMD_07 || m_settings.dmdType == ZEL_DMD_055) {
    width = 1024;
    height = 768;
  }
  report(kSize, width, height);
  const std::uint32_t mask = grayMask(m_settings.gray);
  report(kBitmask, mask);

  std::printf("\n   _____________________________________ \n");
  report(kPrelude);

  // Both buffers exist only while this runs, whichever way it ends.
  std::unique_ptr<std::uint8_t[]> converted;
  struct ReleaseBatch {
    std::unique_ptr<std::uint8_t[]> &buffer;
    ~ReleaseBatch() { buffer.reset(); }
  } releaseBatch{m_downloadBuffer};

  // A batch must stay addressable by the 32-bit transfer calls.
  const bool fits = frame * kBatchFrames <= 0xFFFFFFFFu;
  const std::uint32_t frameBytes = static_cast<std::uint32_t>(frame);

  if (fits) m_downloadBuffer.reset(new (std::nothrow) std::uint8_t[frameBytes]());
  if (!m_downloadBuffer) {
    report(kPreludeNoMemory);
    return false;
  }
  // Zero pictures, so the prelude adds nothing to m_imageCount. It still has to fit in the board
  // memory.
  if (loadFramesLocked(0, frameBytes, 0, 0, frameBytes) != ZEL_OK) {
    report(kPreludeFailed);
    return false;
  }
  report(kPreludeDone);
  // Freed before the batch buffer is made, so the two are never held together.
  m_downloadBuffer.reset();

  std::printf("\n\n\n  OK , Let's download the real images:  \n");
  // For example, the .7 board at gray 8 gives 786432 x 100 = 78643200 bytes.
  const std::uint32_t batchSize = frameBytes * kBatchFrames;
  // Not cleared here: each slot is written whole when a frame takes it, and
  // only filled slots are sent, so a short list touches only its own frames
  // of the buffer (clearing it all would cost 100 frames' worth of pages).
  m_downloadBuffer.reset(new (std::nothrow) std::uint8_t[batchSize]);
  if (!m_downloadBuffer) {
    report(kCantAlloc);
    return false;
  }
  report(kBatchFrameCount, kBatchFrames);
  std::printf("  Alloc Memory for download : %10.5f M  \n", double(mib(batchSize)));
  // From here loadFramesLocked adds each load's pictures, so the count covers this download only.
  m_imageCount = 0;
  report(kConverting);

  const std::size_t convertedBytes = static_cast<std::size_t>(convertedSize);
  converted.reset(new (std::nothrow) std::uint8_t[convertedBytes]);  // cleared per file
  if (!converted) {
    report(kCantAlloc);
    return false;
  }

  // The prelude fills the bytes from 0 up to frameBytes.
  std::uint32_t address = frameBytes;  // behind the prelude
  std::uint32_t loadNumber = 0;
  std::uint32_t n = 0;  // frames in the batch
  const std::uint8_t converterMask = static_cast<std::uint8_t>(mask & 0xFF);
  // Each plane has 1080 rows. In the padded copy, a 240-byte converted row goes to byte 8 of a
  // 256-byte row. For example, row 1 is copied from offset 240 to offset 264.
  const std::uint32_t rows = static_cast<std::uint32_t>(gray) * 1080;
  for (const std::string &path : m_imageFiles) {
    // Cleared for every file: planes the converter does not write (more than
    // 8 planes) stay black instead of showing the previous file.
    std::memset(converted.get(), 0, convertedBytes);
    const bool ok =
        GetGrayBinFormat(path.c_str(), width, height, converterMask, converted.get()) != nullptr;
    // A file that cannot be converted keeps its slot as a black frame, so the
    // later frames stay where the caller's list puts them.
    ++n;
    std::uint8_t *slot = m_downloadBuffer.get() + std::size_t(n - 1) * frameBytes;
    // Starts a new numbered progress line every 50 frames.
    if ((n - 1) % 50 == 0) std::printf(" \n  %5d  ", (n - 1) / 50 + 1);
    if (ok) {
      if (padded) {
        std::memset(slot, 0, frameBytes);  // the row padding
        for (std::uint32_t r = 0; r < rows; ++r)
          std::memcpy(slot + std::size_t(r) * 256 + 8, converted.get() + std::size_t(r) * 240, 240);
      } else {
        std::memcpy(slot, converted.get(), frameBytes);
      }
      std::printf(".");
    } else {
      std::memset(slot, 0, frameBytes);
      std::printf(" error! ");
      // A file listed twice is recorded once.
      if (std::find(m_unconvertedFiles.begin(), m_unconvertedFiles.end(), path) ==
          m_unconvertedFiles.end())
        m_unconvertedFiles.push_back(path);
    }
    if (n % 10 == 0) std::printf("  ");

    // A full batch goes out at address, and the next one follows directly behind it. A truncated
    // load also ends the run here with false.
    if (n == kBatchFrames) {
      if (loadFramesLocked(address, batchSize, loadNumber, kBatchFrames, frameBytes) != ZEL_OK) {
        report(kDownloadFailed);
        return false;
      }
      address += batchSize;
      ++loadNumber;
      n = 0;
    }
  }
  // For example, 250 files load as 100 and 100, then these last 50. A failure here returns false
  // without the download-failed report.
  if (n > 0 && loadFramesLocked(address, n * frameBytes, loadNumber, n, frameBytes) != ZEL_OK)
    return false;
  return true;
}

ZelResult ZelAdapter::loadFrames(std::uint32_t start, std::uint32_t size, std::uint32_t loadNumber,
                                 std::uint32_t pictures, std::uint32_t frameSize) {
  const auto lock = serialise();
  return loadFramesLocked(start, size, loadNumber, pictures, frameSize);
}

ZelResult ZelAdapter::loadFramesLocked(std::uint32_t start, std::uint32_t size,
                                       std::uint32_t loadNumber, std::uint32_t pictures,
                                       std::uint32_t frameSize) {
  std::printf("\n ");
  // The bound is checked in 64 bits so that start + size cannot wrap.
  if (std::uint64_t(start) + size <= m_ramSize) {
    std::printf("\n   Download for the %4d time. \n", loadNumber + 1);
    std::printf("\n       Downloading:  \n");
    std::printf("\n       This time will download %4d pictures, the size is %5f MB \n", pictures,
                double(mib(size)));
    std::printf("\n       Download Start at %5f MB  \n", double(mib(start)));
    std::printf("%s", kSeparator);
    ZelResult r = ZelDevLoadFrame(handle(), m_downloadBuffer.get(), start, size);
    if (r != ZEL_OK) {
      report(kLoadFailed);
      return r;
    }
    report(kLoadDone);
    m_imageCount += static_cast<int>(pictures);
    std::printf("         Have download %6d pictures\n", m_imageCount);
    std::printf("         The RAM remains %6f MB\n ", double(mib(m_ramSize - start - size)));
    std::printf("%s", kRule);
    return ZEL_OK;
  }

  // The frames run past the end of the board memory: load what fits.
  const std::uint32_t remain = start < m_ramSize ? m_ramSize - start : 0;
  std::printf(
      "\n  Warming : the image data to download is exceed the DDR RAM size , the download size "
      "will be truncated \n");
  std::printf("\n   Download for the %4d time, and the last time .\n", loadNumber + 1);
  report(kLoadLastDownloading);
  std::printf(
      "\n       The remain RAM size %5f MB , which is only available for about %4d pictures, \n",
      double(remain / 1048576u), frameSize != 0 ? remain / frameSize : 0);
  std::printf("\n       Download Start at %5f MB  \n", double(mib(start)));
  std::printf("%s", kSeparator);
  if (ZelDevLoadFrame(handle(), m_downloadBuffer.get(), start, remain) != ZEL_OK) {
    report(kLoadFailed);
    return ZEL_E_FAIL;
  }
  report(kLoadLastDone);
  if (frameSize != 0) m_imageCount += static_cast<int>(remain / frameSize);
  std::printf("\n       Have download %6d pictures\n ", m_imageCount);
  std::printf("%s", kRule);
  return ZEL_E_TRUNCATED;
}

void ZelAdapter::selectImagesByPattern(const std::string &pattern) {
  const auto lock = serialise();
  if (m_deviceOpen == 0) {
    report(kOpenFirst);
    return;
  }
  std::printf("\n\n\n Select images to download: \n");
  std::printf("\n  Note: The download images number is limited by the DMD's RAM size ! \n");
  m_imageFiles.clear();
  listFiles(pattern, m_imageFiles);
  report(kFilesSelected, static_cast<int>(m_imageFiles.size()));
  // The count is reported before sorting. The sort orders full paths by byte value.
  std::sort(m_imageFiles.begin(), m_imageFiles.end());
}

// Every matching entry is listed: the search never returns "." and "..", so
// nothing is dropped in their place.
void ZelAdapter::listFiles(const std::string &pattern, std::vector<std::string> &files) {
  // The list is cleared first, and each name gets the pattern's folder part.
  const SearchPattern search = splitPattern(pattern);
  files.clear();
  for (const std::string &name : platform::listFolder(search.folder, search.names))
    files.push_back(search.prefix + name);
}

// Names come back without the folder part, unlike listFiles. A pattern that fails conversion
// either way leaves the list empty.
void ZelAdapter::listFilesWide(const std::string &pattern, std::vector<std::string> &files) {
  constexpr std::size_t kMaxWidePattern = 999;
  constexpr std::size_t kMaxName = 259;
  files.clear();
  // The pattern passes through its wide-character form (at most 999
  // characters) and each name comes back narrow (at most 259 bytes).
  std::mbstate_t state{};
  const char *src = pattern.c_str();
  std::wstring wide(kMaxWidePattern, L'\0');
  // A pattern longer than 999 wide characters keeps only its first 999.
  const std::size_t n = std::mbsrtowcs(wide.data(), &src, kMaxWidePattern, &state);
  if (n == static_cast<std::size_t>(-1)) return;
  wide.resize(n);
  // MB_LEN_MAX bytes per wide character, plus one, is enough for any converted string.
  std::string narrow(wide.size() * MB_LEN_MAX + 1, '\0');
  std::mbstate_t back{};
  const wchar_t *wsrc = wide.c_str();
  const std::size_t m = std::wcsrtombs(narrow.data(), &wsrc, narrow.size(), &back);
  if (m == static_cast<std::size_t>(-1)) return;
  narrow.resize(m);
  const SearchPattern search = splitPattern(narrow);
  for (std::string name : platform::listFolder(search.folder, search.names)) {
    if (name.size() > kMaxName) name.resize(kMaxName);
    files.push_back(name);
  }
}
