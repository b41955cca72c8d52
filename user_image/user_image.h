// Decoding a user's image file with Qt. The decode runs in the program's
// image decoder process (decoder/trelvane_image_decoder.cpp), which reads the
// file exactly as QImage(path) reads it, under the limits the kernel enforces
// for it (common/image_limits.h): a file that makes it crash, run out of
// memory or time, or claim more than the pixel limit, is refused, never the
// program's crash or hang. Resources (":" paths) are our own compiled-in
// data and are read in the program.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The picture in `path` (a file, or a resource beginning ":") as QImage(path)
// reads it, with what QImage keeps beside the pixels (colour table, colour
// space, text, resolution) so that a copy saved from it is the one QImage's
// picture would give; with `format` the handler's name. A null image when it
// is unreadable, not an image, or refused.
QImage readUserImage(const QString &path, QByteArray *format = nullptr);

// Starts the decoder process now, so that the first read does not wait for
// it (the program calls it as it starts).
void prestartUserImageDecoder();
