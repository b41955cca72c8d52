// The main window: construction, the lamp and stage controls and the two
// mask file dialogs. The Mode 2 fields, the run and the Mode 1 list have
// their own files.

#include "trelvane.h"

#include <QDir>
#include <QFileDialog>
#include <vector>

#include "dmd.h"
#include "key_repeat_guard.h"
#include "lc8control.h"
#include "mask_preview.h"
#include "tangostage.h"

namespace {

// The stage wrapper and the lamp controller live until the process ends: the
// window never deletes them, so the instruments are left as they are when it
// closes. Kept reachable from here, they are not counted as leaks.
template <class T>
T *keepUntilExit(T *object) {
  static auto *kept = new std::vector<const void *>;
  kept->push_back(object);
  return object;
}

void selectText(QComboBox *combo, const QString &text) {
  const int index = combo->findText(text, Qt::MatchExactly);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

Trelvane::Trelvane(QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  ui.setupUi(this);
  selectText(ui.uvPortCombo, QStringLiteral("COM3"));
  selectText(ui.stagePortCombo, QStringLiteral("COM1"));

  // Opens the board at once; a board that does not open is reported by a
  // warning box before the window shows.
  m_dmd = new DMD(QStringLiteral("{5A3B9E0C-7F61-4C2D-9B18-3E6A0D4F27C1}"), this);

  m_stage = keepUntilExit(new TangoStage());
  m_stage->connectSimple(1, "COM1", 57600, 0);
  connect(ui.stageUp, &QPushButton::pressed, this, &Trelvane::slotStageUpBtnPressed);
  connect(ui.stageDown, &QPushButton::pressed, this, &Trelvane::slotStageDownBtnPressed);
  connect(ui.stageLeft, &QPushButton::pressed, this, &Trelvane::slotStageLeftBtnPressed);
  connect(ui.stageRight, &QPushButton::pressed, this, &Trelvane::slotStageRightBtnPressed);

  m_lc8Control = keepUntilExit(new LC8Control(nullptr));
  connect(m_lc8Control, &LC8Control::signalConnected, this, &Trelvane::slotUVConncected);
  connect(m_lc8Control, &LC8Control::signalIntensity, this, &Trelvane::slotUVIntensity);
  connect(ui.uvIntensityUp, &QPushButton::pressed, m_lc8Control, &LC8Control::intensityUp);
  connect(ui.uvIntensityDown, &QPushButton::pressed, m_lc8Control, &LC8Control::intensityDown);
  connect(ui.uvIntensityUp, &QPushButton::released, m_lc8Control, &LC8Control::intensityStop);
  connect(ui.uvIntensityDown, &QPushButton::released, m_lc8Control, &LC8Control::intensityStop);
  m_lc8Control->openPort(QStringLiteral("COM3"));

  connect(ui.uvPortSetBtn, &QPushButton::clicked, this, &Trelvane::slotUVPortSetBtnClicked);
  connect(ui.stagePortSetBtn, &QPushButton::clicked, this, &Trelvane::slotStagePortSetBtnClicked);
  connect(ui.listAdd, &QPushButton::clicked, this, &Trelvane::slotListAddBtnClicked);
  connect(ui.listDel, &QPushButton::clicked, this, &Trelvane::slotListDelBtnClicked);
  connect(ui.listClear, &QPushButton::clicked, this, &Trelvane::slotListClearBtnClicked);
  connect(ui.tableWidget, &QTableWidget::cellDoubleClicked, this,
          &Trelvane::slotTableDoubleClicked);
  connect(ui.maskBtn1, &QPushButton::clicked, this, &Trelvane::slotMaskBtn1Clicked);
  connect(ui.maskBtn2, &QPushButton::clicked, this, &Trelvane::slotMaskBtn2Clicked);
  connect(ui.totalTime, &QLineEdit::textEdited, this, &Trelvane::slotTotalTimeEdited);
  connect(ui.cycle, &QLineEdit::textEdited, this, &Trelvane::slotCycleEdited);
  connect(ui.cycleTime, &QLineEdit::textChanged, this, &Trelvane::slotCycleTimeChanged);
  connect(ui.durationMask1, &QLineEdit::textEdited, this, &Trelvane::slotDurationMask1Edited);
  connect(ui.durationMask2, &QLineEdit::textEdited, this, &Trelvane::slotDurationMask2Edited);
  for (QWidget *field : {static_cast<QWidget *>(ui.durationSequenceMask1),
                         static_cast<QWidget *>(ui.durationSequenceMask2),
                         static_cast<QWidget *>(ui.durationSequenceStep),
                         static_cast<QWidget *>(ui.nDurationSequence),
                         static_cast<QWidget *>(ui.interSequenceShiftX),
                         static_cast<QWidget *>(ui.interSequenceShiftY)})
    connect(ui.durationSequenceCheck, &QCheckBox::toggled, field, &QWidget::setEnabled);
  connect(ui.durationSequenceMask1, &QLineEdit::textEdited, this,
          &Trelvane::slotDurationSequenceMask1Edited);
  connect(ui.durationSequenceMask2, &QLineEdit::textEdited, this,
          &Trelvane::slotDurationSequenceMask2Edited);
  connect(ui.durationSequenceStep, &QLineEdit::textEdited, this,
          &Trelvane::slotUpdateDurationSequenceNumber);
  // A click means what the button read when it was pressed (mouse or key),
  // and a held key clicks it once.
  new KeyRepeatGuard(ui.runBtn);
  connect(ui.runBtn, &QPushButton::pressed, this, [this] { runBtnPressed(); });
  connect(ui.runBtn, &QPushButton::clicked, this, &Trelvane::slotRunBtnClicked);
  connect(m_lc8Control, &LC8Control::signalShutterOpen, this, &Trelvane::slotUVShutterOpened);
  // Emitted on the display timer's thread: the automatic type queues it here.
  connect(m_dmd, &DMD::signalDMDCleared, this, &Trelvane::slotDMDCleared);

  m_lastFile = tr(".");
}

// Deletes the widgets and the DMD object (which cancels a pending display
// timer); nothing is sent to the lamp or the stage.
Trelvane::~Trelvane() = default;

void Trelvane::slotUVConncected() {
  m_lc8Control->queryIntensity();
}

void Trelvane::slotUVIntensity(int percent) {
  ui.uvIntensity->setText(QString("%1").arg(percent));
}

void Trelvane::slotUVPortSetBtnClicked() {
  const QString port = ui.uvPortCombo->currentText();
  m_lc8Control->closePort();
  m_lc8Control->openPort(port);
}

void Trelvane::slotStagePortSetBtnClicked() {
  const QByteArray port = ui.stagePortCombo->currentText().toLatin1();
  m_stage->disconnect();
  m_stage->connectSimple(1, port.constData(), 57600, 0);
}

void Trelvane::jog(double x, double y) {
  if (!ui.stageStepLabel->isChecked()) return;  // "Continuous" does not jog
  m_stage->moveRel(x, y, 0, 0, 1);
}

// Up and Left are the negative directions of the stage.
void Trelvane::slotStageUpBtnPressed() {
  jog(0, -ui.stageStep->text().toDouble() / kNmPerMm);
}
void Trelvane::slotStageDownBtnPressed() {
  jog(0, ui.stageStep->text().toDouble() / kNmPerMm);
}
void Trelvane::slotStageLeftBtnPressed() {
  jog(-ui.stageStep->text().toDouble() / kNmPerMm, 0);
}
void Trelvane::slotStageRightBtnPressed() {
  jog(ui.stageStep->text().toDouble() / kNmPerMm, 0);
}

void Trelvane::chooseMask(QLabel *preview, QLineEdit *name, QString *path) {
  const QString chosen =
      QFileDialog::getOpenFileName(this, tr("Open File"), m_lastFile, tr("Images (*.bmp)"));
  if (chosen.isEmpty()) return;
  // The next dialog of either button starts at this file.
  m_lastFile = QDir::current().absoluteFilePath(chosen);
  preview->setPixmap(maskPreview(chosen));
  name->setText(chosen);
  *path = chosen;
}

void Trelvane::slotMaskBtn1Clicked() {
  chooseMask(ui.maskLabel1, ui.maskName1, &m_mask1Path);
}

void Trelvane::slotMaskBtn2Clicked() {
  chooseMask(ui.maskLabel2, ui.maskName2, &m_mask2Path);
}
