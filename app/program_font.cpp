#include "program_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Compiled in, so that the font does not depend on what the machine has
// installed (fontconfig, offscreen and Windows alike).
constexpr char kFontFile[] = ":/Trelvane/fonts/DejaVuSans.ttf";
// Pixels, not points: the forms' geometry is in pixels, so the text must
// keep its size whatever logical DPI the screen reports. 10 px is the largest
// size whose line height (DejaVu's is 1.16 em) fits the Exposure group's
// line edits, which the fixed group height squeezes to 12 px of text room.
constexpr int kPixelSize = 10;

QString loadedFamily() {
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

}  // namespace

QFont programFont() {
  QFont font(loadedFamily());
  font.setPixelSize(kPixelSize);
  return font;
}

bool useProgramFont() {
  if (loadedFamily().isEmpty()) return false;
  QApplication::setFont(programFont());
  return true;
}
