#include <QLCDNumber>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>
#include <functional>

#include "lamp_tests.h"
#include "lc8.h"

namespace {

QLCDNumber *display(LC8 &panel, const char *name) {
  return panel.findChild<QLCDNumber *>(QLatin1String(name));
}

}  // namespace

void TestLC8Panel::freshPanel() {
  LC8 panel;
  QCOMPARE(panel.objectName(), QStringLiteral("LC8Class"));
  QCOMPARE(panel.windowTitle(), QStringLiteral("LC8"));
  QCOMPARE(panel.size(), QSize(290, 90));
  QCOMPARE(panel.minimumSize(), QSize(290, 90));
  QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  QCOMPARE(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  for (const char *name : {"lcdNumber", "lcdNumber_2"}) {
    QLCDNumber *lcd = display(panel, name);
    QVERIFY2(lcd != nullptr, name);
    QCOMPARE(lcd->value(), 0.0);
    QCOMPARE(lcd->digitCount(), 5);
    QVERIFY(!lcd->smallDecimalPoint());
  }
  QCOMPARE(display(panel, "lcdNumber")->styleSheet(),
           QStringLiteral("background-color: rgb(255, 255, 0);\n"));
  QStringList captions;
  for (const char *name : {"label", "label_2", "label_5", "label_3"}) {
    auto *label = panel.findChild<QLabel *>(QLatin1String(name));
    QVERIFY2(label != nullptr, name);
    QTextDocument doc;
    doc.setHtml(label->text());
    captions << doc.toPlainText();
  }
  QCOMPARE(captions, (QStringList{"Intensity", "Timer", "%", "s"}));
}

void TestLC8Panel::slotsTouchOnlyTheirDisplay() {
  struct Case {
    const char *name;
    std::function<void(LC8 &)> call;
    double intensity;
    double shutterTime;
  };
  const Case cases[] = {
      {"intensity", [](LC8 &p) { p.setIntensity(42); }, 42, 0},
      {"intensity text", [](LC8 &p) { p.setIntensity(QStringLiteral("7.25")); }, 7.25, 0},
      {"shutter time", [](LC8 &p) { p.setShutterTime(1.5); }, 0, 1.5},
      {"shutter time text", [](LC8 &p) { p.setShutterTime(QStringLiteral("12")); }, 0, 12},
  };
  for (const Case &c : cases) {
    LC8 panel;
    c.call(panel);
    QVERIFY2(display(panel, "lcdNumber")->value() == c.intensity, c.name);
    QVERIFY2(display(panel, "lcdNumber_2")->value() == c.shutterTime, c.name);
  }
}
