// Decoding a user's image file with Qt. The file is read once into memory;
// the Qt handler its bytes select decides the format and the size from those
// bytes; only the formats below are decoded, and only when what the decode
// and its use (a pixmap or a mirrored copy, its conversion for saving) will
// allocate stays within the budget both image gates share (common/
// image_budget.h). A few dozen bytes of BMP can claim a picture of gigabytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// What the program makes of the picture, charged with its decode: a mirrored
// copy (dmd/dmd.cpp: a copy of the same format, and the writer's
// conversion), or a preview (app/mask_preview.h: a 32-bit pixmap of it).
enum class UserImageUse { Mirror, Preview };

// The picture in `path` (a file, or a resource beginning ":"), decoded when
// its handler is BMP, PNG, JPEG or PBM/PGM/PPM and it fits the budget with
// `use`; with `format` the handler's name. A null image otherwise: refused,
// unreadable, or not an image.
QImage readUserImage(const QString &path, QByteArray *format = nullptr,
                     UserImageUse use = UserImageUse::Mirror);
