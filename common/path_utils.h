// Path helpers shared by the library and the program. Both '\' and '/' count
// as separators on every platform, so Windows-style names behave the same here.
#pragma once

// Where the extension of the last path component begins (its last '.'), or the
// position of the terminating zero when that component has no dot. Null for a
// null or empty name.
const char *FindFileExtension(const char *name);

// The last '\' or '/' in path; null when there is none or path is null or empty.
const char *FindLastPathSeparator(const char *path);
