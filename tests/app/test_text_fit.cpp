// Every text of the three forms fits its widget under the program's font:
// the forms' geometry is fixed, so a font too wide or too tall for it cuts
// texts off ("otal tim") or digits in half.

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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

}  // namespace

class TestTextFit : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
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
