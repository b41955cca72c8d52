// Every text of the three forms fits its widget under the program's font:
// the forms' geometry is fixed, so a font too wide or too tall for it cuts
// texts off ("otal tim") or digits in half. Every family a form names comes
// out as the program's font, whatever the machine resolves that name to.

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOption>
#include <QTabWidget>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#include "itemdlg.h"
#include "lc8.h"
#include "offscreen_screens.h"
#include "program_font.h"
#include "ui_trelvane.h"

namespace {

// What a widget's text needs and the room it has, in pixels.
struct Fit {
  QSize needed;
  QRect room;
};

QStyleOptionButton buttonOption(QAbstractButton *b) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  return opt;
}

// The text area of a line edit, as it paints: its contents element less the
// text margins and the two pixels it keeps clear on either side.
QRect lineEditRoom(QLineEdit *e) {
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.lineWidth =
      e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  const QMargins m = e->textMargins();
  return e->style()
      ->subElementRect(QStyle::SE_LineEditContents, &opt, e)
      .adjusted(m.left() + 2, m.top(), -m.right() - 2, -m.bottom());
}

QSize labelNeeds(QLabel *l) {
  if (l->textFormat() == Qt::RichText ||
      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setDocumentMargin(0);
    doc.setHtml(l->text());
    return doc.documentLayout()->documentSize().toSize();
  }
  const QFontMetrics fm(l->font());
  return {fm.horizontalAdvance(l->text()), fm.height()};
}

// Null when the widget shows no text of its own (a picture, a container).
std::unique_ptr<Fit> fitOf(QWidget *w) {
  const QFontMetrics fm(w->font());
  const auto textSize = [&fm](const QString &text) {
    return QSize(fm.horizontalAdvance(text), fm.height());
  };
  if (auto *l = qobject_cast<QLabel *>(w)) {
    if (l->text().isEmpty() || !l->pixmap(Qt::ReturnByValue).isNull()) return nullptr;
    return std::make_unique<Fit>(Fit{labelNeeds(l), l->contentsRect()});
  }
  if (auto *e = qobject_cast<QLineEdit *>(w)) {
    // An empty field still needs the height of the digits typed into it.
    return std::make_unique<Fit>(Fit{textSize(e->text()), lineEditRoom(e)});
  }
  QStyle::SubElement element;
  if (qobject_cast<QPushButton *>(w))
    element = QStyle::SE_PushButtonContents;
  else if (qobject_cast<QCheckBox *>(w))
    element = QStyle::SE_CheckBoxContents;
  else if (qobject_cast<QRadioButton *>(w))
    element = QStyle::SE_RadioButtonContents;
  else
    return nullptr;
  auto *b = static_cast<QAbstractButton *>(w);
  const QStyleOptionButton opt = buttonOption(b);
  return std::make_unique<Fit>(
      Fit{textSize(b->text()), b->style()->subElementRect(element, &opt, b)});
}

// Every text widget shown on any page of the window, checked on the page
// where it is shown; one line per text that does not fit.
QStringList misfits(QWidget *window) {
  QStringList out;
  const auto check = [&] {
    for (QWidget *w : window->findChildren<QWidget *>()) {
      if (!w->isVisible()) continue;
      const std::unique_ptr<Fit> fit = fitOf(w);
      if (!fit) continue;
      if (fit->needed.width() <= fit->room.width() && fit->needed.height() <= fit->room.height())
        continue;
      const QString text = w->property("text").toString();
      const QString line =
          QString("%1 \"%2\": needs %3x%4, has %5x%6")
              .arg(w->objectName(), text.size() > 20 ? w->metaObject()->className() : text)
              .arg(fit->needed.width())
              .arg(fit->needed.height())
              .arg(fit->room.width())
              .arg(fit->room.height());
      if (!out.contains(line)) out << line;
    }
  };
  check();
  for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
    const int current = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      check();
    }
    tabs->setCurrentIndex(current);
  }
  return out;
}

// The families named in a form: its font properties, and the rich text of its
// labels (which Qt Designer writes with the font of the designer's machine).
QStringList familiesNamedIn(const QString &uiFile) {
  QFile file(uiFile);
  if (!file.open(QIODevice::ReadOnly)) return {QString("cannot read %1").arg(uiFile)};
  const QString text = QString::fromUtf8(file.readAll());
  QStringList out;
  static const QRegularExpression named("<family>([^<]+)</family>|font-family:'([^']+)'");
  for (auto it = named.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString family = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    if (!out.contains(family)) out << family;
  }
  return out;
}

}  // namespace

class TestTextFit : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void formFamilies();
  void mainWindow();
  void itemDialog();
  void lampPanel();
};

void TestTextFit::initTestCase() {
  keepScreensReachable();
  QVERIFY(useProgramFont());
  const QFontInfo used(QApplication::font());
  QCOMPARE(used.family(), programFont().family());
  QCOMPARE(used.pixelSize(), programFont().pixelSize());
  // Run under a font configuration of its own: it must be the one in effect,
  // or the run proves nothing about such a machine.
  const QString machineFont = qEnvironmentVariable("TRELVANE_TEST_FONT");
  if (!machineFont.isEmpty()) {
    QVERIFY2(QFontDatabase().hasFamily(machineFont), qPrintable(machineFont));
    QCOMPARE(QFontInfo(QFont("Helvetica")).family(), machineFont);
  }
}

// Where the machine has a font of the name (Windows' Arial), Qt takes it; on
// every other machine the name must not reach fontconfig's stand-in.
void TestTextFit::formFamilies() {
  const QStringList forms = QString(TRELVANE_FORMS).split('|');
  QVERIFY(forms.size() >= 3);
  const QString ours = programFont().family();
  for (const QString &form : forms) {
    for (const QString &family : familiesNamedIn(form)) {
      if (QFontDatabase().hasFamily(family) && family != ours) continue;
      for (const bool bold : {false, true}) {
        QFont font(family, 12);
        font.setBold(bold);
        const QFontInfo info(font);
        QVERIFY2(info.family() == ours && info.bold() == bold,
                 qPrintable(QString("%1: %2%3 resolves to %4")
                                .arg(form, family, bold ? " bold" : "", info.family())));
      }
    }
  }
}

void TestTextFit::mainWindow() {
  QDialog dlg;
  Ui_TrelvaneClass ui;
  ui.setupUi(&dlg);
  dlg.show();
  QCOMPARE(misfits(&dlg).join('\n'), QString());
  // Texts the window itself puts up: STOP during a run, the lamp's full
  // intensity, the longest port name.
  ui.runBtn->setText("STOP");
  ui.uvIntensity->setText("100");
  QCOMPARE(misfits(&dlg).join('\n'), QString());
}

void TestTextFit::itemDialog() {
  ItemDlg dlg;
  dlg.show();
  QCOMPARE(misfits(&dlg).join('\n'), QString());
}

void TestTextFit::lampPanel() {
  LC8 panel;
  panel.show();
  QCOMPARE(misfits(&panel).join('\n'), QString());
}

QTEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
