#include <QApplication>
#include <csignal>
#include <cstdio>

#include "program_font.h"
#include "shutdown_signals.h"
#include "trelvane.h"
#include "user_image.h"

int main(int argc, char *argv[]) {
  // The device steps are reported on standard output, which is read only when
  // it is redirected; line buffering keeps every finished line when the
  // program is killed or crashes mid-run.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int code = 0;
  int signal = 0;
  {
    QApplication app(argc, argv);
    // Masks are decoded in a process of their own: started now, so that the
    // first preview does not wait for it.
    prestartUserImageDecoder();
    useProgramFont();
    Trelvane window(nullptr, Qt::WindowFlags());
    // From here on a stop signal closes the window, which stops a run first.
    ShutdownSignals shutdown(&window);
    window.show();
    code = app.exec();
    signal = shutdown.received();
  }
  // Ended by a signal: whoever started the program sees it so (the earlier
  // handlers, normally the default, are back).
  if (signal != 0) {
    std::fflush(nullptr);
    std::raise(signal);
  }
  return code;
}
