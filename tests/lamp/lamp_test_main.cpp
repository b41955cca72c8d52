// One process for the lamp's tests: the controller over a pseudo-terminal
// and the panel's form.
#include <QApplication>
#include <QtTest>

#include "lamp_tests.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  int failed = 0;
  {
    TestLC8Control test;
    failed += QTest::qExec(&test, argc, argv);
  }
  {
    TestLC8Panel test;
    failed += QTest::qExec(&test, argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
