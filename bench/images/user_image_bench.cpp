// readUserImage (the decode in the program's decoder process) against the
// in-process QImage(path) it replaces, on ordinary 1920 x 1080 masks: warm
// (the median of many reads in one process) and the first call of a fresh
// process (the median over fresh processes), with the decoder prestarted as
// the program does and without.
//
//   bench_user_image [--rounds N] [--fresh N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "user_image.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A mask-like picture: shapes on a field, with a gradient for the gray and
// colour formats.
QImage mask(QImage::Format format) {
  QImage image(1920, 1080, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x ^ y) % 256);
  }
  QPainter painter(&image);
  painter.setBrush(Qt::black);
  for (int k = 0; k < 40; ++k) painter.drawEllipse(k * 47, (k * 131) % 900, 120, 120);
  painter.end();
  return format == QImage::Format_Mono
             ? image.convertToFormat(format, Qt::ThresholdDither | Qt::MonoOnly)
             : image.convertToFormat(format);
}

// One read in this fresh process, in milliseconds.
int first(const QString &how, const QString &path) {
  if (how == QLatin1String("prestarted")) {
    prestartUserImageDecoder();
    QThread::msleep(300);  // the program builds its window meanwhile
  }
  QElapsedTimer timer;
  timer.start();
  const QImage image = how == QLatin1String("qimage") ? QImage(path) : readUserImage(path);
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  if (image.isNull()) return 1;
  std::printf("%.3f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--first")) return first(args[2], args[3]);
  int rounds = 40, fresh = 7;
  for (int k = 1; k + 1 < args.size(); k += 2) {
    if (args[k] == QLatin1String("--rounds")) rounds = args[k + 1].toInt();
    if (args[k] == QLatin1String("--fresh")) fresh = args[k + 1].toInt();
  }
  QTemporaryDir dir;
  struct Mask {
    const char *name;
    QImage::Format format;
    const char *as;
  };
  const Mask masks[] = {
      {"mono.bmp", QImage::Format_Mono, "BMP"},
      {"gray.bmp", QImage::Format_Grayscale8, "BMP"},
      {"rgb.bmp", QImage::Format_RGB32, "BMP"},
      {"mono.png", QImage::Format_Mono, "PNG"},
      {"gray.png", QImage::Format_Grayscale8, "PNG"},
      {"rgb.png", QImage::Format_RGB32, "PNG"},
      {"rgb.jpg", QImage::Format_RGB32, "JPEG"},
  };
  prestartUserImageDecoder();
  std::printf("%-9s %8s | %9s %9s %6s | %9s %9s %9s\n", "mask", "bytes", "QImage", "reader",
              "ratio", "1st QImg", "1st pre", "1st cold");
  for (const Mask &m : masks) {
    const QString path = dir.filePath(QString::fromLatin1(m.name));
    if (!mask(m.format).save(path, m.as)) return 2;
    std::vector<double> plain, reader;
    for (int k = 0; k < rounds + 5; ++k) {
      QElapsedTimer timer;
      timer.start();
      const QImage a(path);
      const double ta = double(timer.nsecsElapsed()) / 1e6;
      timer.restart();
      const QImage b = readUserImage(path);
      const double tb = double(timer.nsecsElapsed()) / 1e6;
      if (a.isNull() || b != a) return 3;
      if (k >= 5) {
        plain.push_back(ta);
        reader.push_back(tb);
      }
    }
    double firsts[3] = {};
    const char *hows[3] = {"qimage", "prestarted", "cold"};
    for (int h = 0; h < 3; ++h) {
      std::vector<double> t;
      for (int k = 0; k < fresh; ++k) {
        QProcess p;
        p.start(app.applicationFilePath(),
                {QStringLiteral("--first"), QString::fromLatin1(hows[h]), path});
        p.waitForFinished(30000);
        t.push_back(p.readAllStandardOutput().trimmed().toDouble());
      }
      firsts[h] = median(t);
    }
    std::printf("%-9s %8lld | %7.2f ms %7.2f ms %5.2fx | %7.2f ms %7.2f ms %7.2f ms\n", m.name,
                static_cast<long long>(QFileInfo(path).size()), median(plain), median(reader),
                median(reader) / median(plain), firsts[0], firsts[1], firsts[2]);
  }
  return 0;
}
