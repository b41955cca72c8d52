// The program's font. The forms place their widgets at fixed pixel sizes
// drawn for a compact Windows user-interface font; the usual Linux default
// (DejaVu Sans at 9 points) is too wide and too tall for them.
#pragma once

class QFont;
class QStringList;

// The compiled-in font file and the size used with it.
QFont programFont();
// Every font family the forms name (in a font property or in rich text).
const QStringList &formFontFamilies();
// Makes programFont() the application's font and the font that every family
// of formFontFamilies() resolves to where the machine has no font of that
// name. Call once the QApplication exists and before any window is built;
// false when the compiled-in font cannot be loaded (the platform's font
// stays).
bool useProgramFont();
