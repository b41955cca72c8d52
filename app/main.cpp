#include <QApplication>
#include <cstdio>

#include "program_font.h"
#include "trelvane.h"
#include "user_image.h"

int main(int argc, char *argv[]) {
  // The device steps are reported on standard output, which is read only when
  // it is redirected; line buffering keeps every finished line when the
  // program is killed or crashes mid-run.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  QApplication app(argc, argv);
  // Masks are decoded in a process of their own: started now, so that the
  // first preview does not wait for it.
  prestartUserImageDecoder();
  useProgramFont();
  Trelvane window(nullptr, Qt::WindowFlags());
  window.show();
  return app.exec();
}
