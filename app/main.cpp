#include <QApplication>

#include "trelvane.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  Trelvane window(nullptr, Qt::WindowFlags());
  window.show();
  return app.exec();
}
