#include "program_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Compiled in, so that the font does not depend on what the machine has
// installed (fontconfig, offscreen and Windows alike). The bold face comes
// too: without it Qt would take the machine's own bold of the family where
// there is one and thicken the regular face where there is none.
constexpr const char *kFontFiles[] = {":/Trelvane/fonts/DejaVuSans.ttf",
                                      ":/Trelvane/fonts/DejaVuSans-Bold.ttf"};
// Pixels, not points: the forms' geometry is in pixels, so the text must
// keep its size whatever logical DPI the screen reports. 10 px is the largest
// size whose line height (DejaVu's is 1.16 em) fits the Exposure group's
// line edits, which the fixed group height squeezes to 12 px of text room.
constexpr int kPixelSize = 10;

QString loadedFamily() {
  static const QString family = [] {
    QString first;
    for (const char *file : kFontFiles) {
      const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (first.isEmpty() && !families.isEmpty()) first = families.first();
    }
    return first;
  }();
  return family;
}

}  // namespace

const QStringList &formFontFamilies() {
  // The lamp panel's captions (Arial) and the rich text of its unit labels
  // (Qt Designer's "Sans Serif").
  static const QStringList families{QStringLiteral("Arial"), QStringLiteral("Sans Serif")};
  return families;
}

QFont programFont() {
  QFont font(loadedFamily());
  font.setPixelSize(kPixelSize);
  return font;
}

bool useProgramFont() {
  const QString family = loadedFamily();
  if (family.isEmpty()) return false;
  // Otherwise fontconfig would take whatever the machine aliases the name to
  // (Nimbus Sans where ghostscript's fonts are installed), whose metrics the
  // forms' fixed label sizes were not drawn for.
  for (const QString &named : formFontFamilies()) {
    QFont::removeSubstitutions(named);
    QFont::insertSubstitution(named, family);
  }
  QApplication::setFont(programFont());
  return true;
}
