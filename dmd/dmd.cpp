#include "dmd.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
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

#ifdef _WIN32
std::filesystem::path fsPath(const QString &path) {
  return path.toStdWString();
}
#else
std::filesystem::path fsPath(const QString &path) {
  return QFile::encodeName(path).toStdString();
}
#endif

// Passes the image writer's many small writes to an unbuffered file in
// large pieces, so that a failed write keeps the system's reason (Qt's own
// buffering loses it).
class ChunkedWriter : public QIODevice {
 public:
  explicit ChunkedWriter(QFile *file) : m_file(file) { open(QIODevice::WriteOnly); }
  // Writes what is left; false when a write failed.
  bool finish() { return writeOut(); }
  QString failure() const { return m_failure; }

 protected:
  qint64 readData(char *, qint64) override { return -1; }
  qint64 writeData(const char *data, qint64 size) override {
    m_pending.append(data, int(size));
    if (m_pending.size() >= kChunk && !writeOut()) return -1;
    return size;
  }

 private:
  static constexpr int kChunk = 256 * 1024;
  bool writeOut() {
    if (!m_failure.isEmpty()) return false;
    // A write the system cuts short says why only when written again.
    for (qint64 done = 0; done < m_pending.size();) {
      const qint64 n = m_file->write(m_pending.constData() + done, m_pending.size() - done);
      if (n <= 0) {
        m_failure = m_file->errorString();
        return false;
      }
      done += n;
    }
    m_pending.clear();
    return true;
  }
  QFile *m_file;
  QByteArray m_pending;
  QString m_failure;
};

// Writes the copy under a temporary name beside `path` and renames it over
// `path` only once it is complete, so that a half-written copy never takes
// the place of a good one. Not forced to disk: every run writes its copy
// anew and uses it only once it is whole, and a sync on a slow medium would
// hold the GUI thread with the shutter open. The format follows the suffix
// of `path`; a name without a known one keeps the mask's own format. Empty
// when written, else why not.
QString saveMirroredCopy(const QImage &copy, const QString &path, const QByteArray &maskFormat) {
  const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
  const QByteArray format =
      QImageWriter::supportedImageFormats().contains(suffix) ? suffix : maskFormat;
  if (format.isEmpty()) return QStringLiteral("no image format to write it in");
  QFile file;
  for (int attempt = 0;; ++attempt) {
    file.setFileName(QStringLiteral("%1.%2-%3.part")
                         .arg(path)
                         .arg(QCoreApplication::applicationPid())
                         .arg(attempt));
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
    if (!file.exists() || attempt == 99) return file.errorString();
  }
  QString error;
  {
    ChunkedWriter writer(&file);
    const bool saved = copy.save(&writer, format.constData());
    if (!writer.finish())
      error = writer.failure();
    else if (!saved)
      error = QStringLiteral("the image writer failed");
  }
  file.close();
  if (error.isEmpty() && file.error() != QFileDevice::NoError) error = file.errorString();
  if (error.isEmpty()) {
    std::error_code ec;
    std::filesystem::rename(fsPath(file.fileName()), fsPath(path), ec);
    if (ec) error = QString::fromStdString(ec.message());
  }
  if (!error.isEmpty()) file.remove();
  return error;
}

// The directory entry a path names, with its folders resolved: renaming a
// file onto that entry replaces what the path reads.
QString entryOf(const QFileInfo &info) {
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

// Every entry that reading `path` goes through: the path's own and, through
// symbolic links, each entry they lead to, the last being the file read.
QStringList readEntries(const QString &path) {
  QStringList entries;
  QFileInfo info(path);
  for (int hops = 0; hops < 40; ++hops) {
    const QString entry = entryOf(info);
    if (entries.contains(entry)) break;
    entries << entry;
    if (!info.isSymLink()) break;
    info = QFileInfo(info.symLinkTarget());
  }
  return entries;
}

// Why a file that should have been read was not: the system's error when it
// does not open, else `refusal`.
std::string unreadReason(const QString &path, const char *refusal) {
  std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return refusal;
}

// One line per mask of a run whose frame is black, naming the mask and why.
void reportUnusedMask(int number, const QString &mask, const std::string &reason) {
  std::fprintf(stderr, "Trelvane: mask %d (%s) is not shown, its frame is black: %s\n", number,
               QFile::encodeName(mask).constData(), reason.c_str());
  std::fflush(stderr);
}

// Without the black frame every mask is followed by an all-zero frame: the
// display still goes dark, but the download's " error! " marks on standard
// output do not say which file was missing. One line per download does.
void reportUnreadBlackFrame(const std::vector<std::string> &unconverted) {
  if (std::find(unconverted.begin(), unconverted.end(), kBlackFrame) == unconverted.end()) return;
  const std::string reason = unreadReason(kBlackFrame, "not an image the library reads");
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
  const bool flip = nsFlip || weFlip;
  // Every entry this run reads (the masks, the black frame), taken before
  // any copy is written: a copy is never renamed onto one of them, so no
  // mask is overwritten and none is read back as another mask's copy.
  std::vector<QStringList> sources;
  QStringList readByRun;
  if (flip) {
    for (const QString &path : paths) {
      sources.push_back(readEntries(path));
      readByRun << sources.back();
    }
    readByRun << readEntries(QString::fromLatin1(kBlackFrame));
  }
  struct Written {
    QString entry, source;
    int number;
  };
  std::vector<Written> written;
  std::vector<std::string> frames;
  frames.reserve(static_cast<std::size_t>(paths.size()) * 2);
  m_maskFrames.clear();
  for (int i = 0; i < paths.size(); ++i) {
    const QString &mask = paths[i];
    QString frame = mask;
    std::string unused;
    if (flip) {
      // When this run writes no copy, a copy an earlier run left under that
      // name must not stand in for it: the entry names no file, and the
      // download puts a black frame in its slot.
      const QString copy = mirroredPath(mask);
      const QString target = entryOf(QFileInfo(copy));
      const QString source = sources[std::size_t(i)].back();
      const auto earlier = std::find_if(written.begin(), written.end(),
                                        [&](const Written &w) { return w.entry == target; });
      if (readByRun.contains(target)) {
        unused = "its mirrored copy " + QFile::encodeName(copy).toStdString() +
                 " would replace a file this run reads";
      } else if (earlier != written.end() && earlier->source != source) {
        unused = "its mirrored copy " + QFile::encodeName(copy).toStdString() +
                 " is the one this run wrote for mask " + std::to_string(earlier->number);
      } else {
        QByteArray format;
        const QImage image = readUserImage(mask, &format);
        if (image.isNull()) {
          unused = unreadReason(mask, "not an image the program mirrors, or beyond its limits");
        } else {
          const QString error = saveMirroredCopy(image.mirrored(weFlip, nsFlip), copy, format);
          if (!error.isEmpty())
            unused = "its mirrored copy " + QFile::encodeName(copy).toStdString() +
                     " could not be written: " + QFile::encodeName(error).toStdString();
          else
            written.push_back({target, source, i + 1});
        }
      }
      frame = unused.empty() ? copy : QString();
    }
    if (!unused.empty()) reportUnusedMask(i + 1, mask, unused);
    // The converter opens the file through the byte-string file API, so the
    // path goes in the file system's own encoding.
    frames.push_back(QFile::encodeName(frame).toStdString());
    frames.emplace_back(kBlackFrame);
    m_maskFrames.push_back({mask, frames[frames.size() - 2], !unused.empty()});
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
  reportUnconvertedMasks();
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

// A mask (or its copy) that the library could not convert: one line per
// mask, beside the download's " error! ". Masks already named by loadMasks
// have no file in their slot.
void DMD::reportUnconvertedMasks() {
  const std::vector<std::string> &unconverted = m_adapter.unconvertedFiles();
  for (std::size_t i = 0; i < m_maskFrames.size(); ++i) {
    MaskFrame &m = m_maskFrames[i];
    if (m.reported || m.frame.empty() ||
        std::find(unconverted.begin(), unconverted.end(), m.frame) == unconverted.end())
      continue;
    const QString frame = QFile::decodeName(QByteArray::fromStdString(m.frame));
    std::string reason = unreadReason(frame, "not an image the library reads");
    if (frame != m.mask) reason = "its mirrored copy " + m.frame + ": " + reason;
    reportUnusedMask(int(i) + 1, m.mask, reason);
    m.reported = true;
  }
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
