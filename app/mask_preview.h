#pragma once

#include <QPixmap>
#include <QString>

#include "user_image.h"

// A mask preview: the image at a quarter of the DMD's 1024 x 768, stretched
// to fit and unsmoothed so that single mirrors stay visible. A file that does
// not load, or that the image decoder refuses, gives an empty pixmap.
inline QPixmap maskPreview(const QString &path) {
  return QPixmap::fromImage(readUserImage(path))
      .scaled(256, 192, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
