// The program's font. The forms place their widgets at fixed pixel sizes
// drawn for a compact Windows user-interface font; the usual Linux default
// (DejaVu Sans at 9 points) is too wide and too tall for them.
#pragma once

class QFont;

// The compiled-in font file and the size used with it.
QFont programFont();
// Makes programFont() the application's font. Call once the QApplication
// exists and before any window is built; false when the compiled-in font
// cannot be loaded (the platform's font stays).
bool useProgramFont();
