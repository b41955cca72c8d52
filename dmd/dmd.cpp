#include "dmd.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "path_utils.h"
#include "user_image.h"

namespace {

// Board set-up of a run: one bit plane shown for 5 ms per trigger, no blank
// time, frames advanced by software trigger one at a time.
constexpr int kActiveTimeUs = 5000;
constexpr int kBlankTimeUs = 0;
constexpr int kBitPlanes = 1;
constexpr std::uint32_t kTriggerDelayUs = 0;
constexpr std::uint8_t kTriggerEnable = 0;
constexpr std::uint32_t kTriggerPulseUs = 20;

const char kBlackFrame[] = "./allblack.bmp";

// The first conversion in a process is several times slower than the later
// ones (the image library registers its codecs and starts its thread pool).
// Converting the black frame at both DMD sizes runs the load, the scaling
// and the bit-plane paths of a download once, off the GUI thread.
void warmUpConversion() {
  const struct { std::int32_t width, height; } sizes[] = {{1024, 768}, {1920, 1080}};
  std::vector<std::uint8_t> planes(std::size_t(1920 / 8) * 1080);
  for (const auto &size : sizes)
    GetGrayBinFormat(kBlackFrame, size.width, size.height, 0x80, planes.data());
}

// Writes the copy under a temporary name beside `path` and renames it over
// `path` only once it is complete, so that a half-written copy never takes
// the place of a good one. The format follows the suffix of `path`; a name
// without a known one keeps the mask's own format.
bool saveMirroredCopy(const QImage &copy, const QString &path, const QByteArray &maskFormat) {
  const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
  const QByteArray format =
      QImageWriter::supportedImageFormats().contains(suffix) ? suffix : maskFormat;
  if (format.isEmpty()) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!copy.save(&file, format.constData())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// Without the black frame every mask is followed by an all-zero frame: the
// display still goes dark, but the download's " error! " marks on standard
// output do not say which file was missing. One line per download does.
void reportUnreadBlackFrame(const std::vector<std::string> &unconverted) {
  if (std::find(unconverted.begin(), unconverted.end(), kBlackFrame) == unconverted.end()) return;
  std::FILE *file = std::fopen(kBlackFrame, "rb");
  const std::string reason = file ? "not an image the library reads" : std::strerror(errno);
  if (file) std::fclose(file);
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  std::fprintf(stderr,
               "Trelvane: the black frame %s in %s could not be read (%s), so each mask was "
               "followed by an all-zero frame; make it with \"sh resources/make_allblack.sh "
               "allblack.bmp\" or copy the installed share/trelvane/allblack.bmp there "
               "(README.md, \"Files the program reads and writes\")\n",
               kBlackFrame, ec ? "the working folder" : folder.c_str(), reason.c_str());
  std::fflush(stderr);
}

}  // namespace

DMD::DMD(QString identifier, QWidget *parent) : QObject(parent) {
  Q_UNUSED(identifier);
  platform::timerPrepare();
  try {
    m_warmUp = std::thread(warmUpConversion);
  } catch (const std::system_error &) {
    // Without the thread the first download pays the costs itself.
  }
  if (!m_adapter.openDevice()) {
    QMessageBox::warning(parent, tr("ZEL_ADAPTER"), tr("OpenDev FAIL"), QMessageBox::Ok,
                         QMessageBox::NoButton);
  }
}

DMD::~DMD() {
  cancelTimers();
  finishWarmUp();
}

void DMD::finishWarmUp() {
  if (m_warmUp.joinable()) m_warmUp.join();
}

QString DMD::mirroredPath(const QString &path) {
  // toLatin1 keeps one byte per UTF-16 unit, so byte offsets are string offsets.
  const QByteArray bytes = path.toLatin1();
  const char *extension = FindFileExtension(bytes.constData());
  const int at = extension != nullptr ? static_cast<int>(extension - bytes.constData())
                                      : static_cast<int>(path.size());
  return path.left(at) + QStringLiteral("_mirrored") + path.mid(at);
}

int DMD::loadMasks(QStringList paths, bool nsFlip, bool weFlip) {
  if (paths.isEmpty()) return -1;
  std::vector<std::string> frames;
  frames.reserve(static_cast<std::size_t>(paths.size()) * 2);
  for (QString path : paths) {
    if (nsFlip || weFlip) {
      QByteArray format;
      const QImage mask = readUserImage(path, &format);
      const QString copy = mirroredPath(path);
      // When this run writes no copy (the mask unreadable or refused by the
      // image gate, or the save failed), a copy an earlier run left under
      // that name must not stand in for it: the entry names no file, and the
      // download puts a black frame in its slot.
      path = !mask.isNull() && saveMirroredCopy(mask.mirrored(weFlip, nsFlip), copy, format)
                 ? copy
                 : QString();
    }
    // The converter opens the file through the byte-string file API, so the
    // path goes in the file system's own encoding.
    frames.push_back(QFile::encodeName(path).toStdString());
    frames.emplace_back(kBlackFrame);
  }
  m_adapter.setImageFiles(frames);
  return 0;
}

int DMD::prepareSequence() {
  finishWarmUp();  // normally long done; never two conversions at once
  m_displayStarted = false;
  m_advanceFailed = false;
  const bool downloaded =
      m_adapter.initAndDownload(kActiveTimeUs, kBlankTimeUs, kBitPlanes, InputTrigger::SINGLE_FRAME,
                                OutputTrigger::ALL_FRAMES);
  reportUnreadBlackFrame(m_adapter.unconvertedFiles());
  if (!downloaded) return 1;
  if (!m_adapter.setTriggerExtension(kTriggerDelayUs, kTriggerEnable, kTriggerPulseUs,
                                     m_adapter.imageCount())) {
    return -1;
  }
  m_adapter.startDisplay();
  std::uint32_t duty = 0;
  m_adapter.getPwmDutyCycle(&duty);
  m_displayStarted = true;
  return 1;
}

void DMD::noteAdvance(ZelResult result) {
  if (result != ZEL_OK && m_displayStarted) m_advanceFailed = true;
}

int DMD::showNextMask(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point called = Clock::now();
  const ZelResult result = m_adapter.triggerNext();
  noteAdvance(result);
  const Clock::time_point triggered = m_adapter.lastTriggerTime();
  if (ms > 0) {
    m_armed = true;
    // The mask is shown from the trigger on, so the interval counts from the
    // end of that trigger's transfer, not from the end of the adapter's
    // report of it. When no trigger went out (no board, nothing downloaded),
    // it counts from now.
    const Clock::time_point from = triggered >= called ? triggered : Clock::now();
    // Held across the start so that the callback, even of a very short timer,
    // finds its identifier recorded.
    std::lock_guard<std::mutex> lock(m_timerMutex);
    const platform::TimerId id =
        platform::timerStartAt(from + std::chrono::milliseconds(ms), &DMD::dmdClearTimerProc,
                               reinterpret_cast<std::uintptr_t>(this));
    if (id != 0) m_timers.insert(id);
  }
  return static_cast<int>(result);
}

void DMD::dmdClearTimerProc(platform::TimerId id, std::uintptr_t user) {
  DMD *dmd = reinterpret_cast<DMD *>(user);
  {
    std::lock_guard<std::mutex> lock(dmd->m_timerMutex);
    if (dmd->m_timers.count(id) == 0) return;  // cancelled while it was due
  }
  dmd->onClearTimer();
  std::lock_guard<std::mutex> lock(dmd->m_timerMutex);
  dmd->m_timers.erase(id);
}

int DMD::onClearTimer() {
  // The black frame's texts are written by this thread before the signal, so
  // that standard output and the running log show the dark interval where it
  // happened, before whatever the receiver does next.
  const ZelResult result = m_adapter.triggerNext();
  noteAdvance(result);
  // Emitted outside the serialisation: a receiver may call back into the object.
  if (m_armed) emit signalDMDCleared();
  return static_cast<int>(result);
}

void DMD::cancelTimers() {
  // Taking the identifiers marks every callback of the run as cancelled; the
  // kill then removes the pending ones and waits for one already running. The
  // adapter's serialisation is not held here, since that callback needs it.
  std::set<platform::TimerId> timers;
  {
    std::lock_guard<std::mutex> lock(m_timerMutex);
    timers.swap(m_timers);
  }
  for (const platform::TimerId id : timers) platform::timerKill(id);
}

int DMD::stopSequence() {
  cancelTimers();
  m_displayStarted = false;
  m_adapter.stopDisplay();
  return 0;
}

int DMD::abortSequence() {
  m_armed = false;
  return stopSequence();
}
