#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <optional>

#include "ui_trelvane.h"

class DMD;
class TangoStage;
class LC8Control;

// Distances are typed in nanometres; the stage library takes millimetres.
inline constexpr double kNmPerMm = 1000000.0;

// The run mode is the index of the tab current at the RUN click.
enum RunMode { Mode1 = 0, Mode2 = 1 };

// Where a run stands: the lamp's shutter confirmation is acted on only while
// a run waits for it, the end of a display only while a Mode 2 run exposes.
enum class RunState { Idle, WaitingForShutter, Exposing };

// The main window: owns the DMD object and drives the lamp and the stage; in
// Mode 2 it alternates two masks with stage shifts between them.
class Trelvane : public QDialog {
  Q_OBJECT

 public:
  explicit Trelvane(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~Trelvane() override;

  // Closing the window (Escape, the window manager's close, a stop signal)
  // while a run is going stops the run as STOP does before the window goes.
  void done(int result) override;

 private slots:
  void slotUVConncected();
  void slotUVIntensity(int percent);
  void slotUVPortSetBtnClicked();
  void slotStagePortSetBtnClicked();
  void slotStageUpBtnPressed();
  void slotStageDownBtnPressed();
  void slotStageLeftBtnPressed();
  void slotStageRightBtnPressed();
  void slotListAddBtnClicked();
  void slotListDelBtnClicked();
  void slotListClearBtnClicked();
  void slotTableDoubleClicked(int row, int column);
  void slotMaskBtn1Clicked();
  void slotMaskBtn2Clicked();
  void slotTotalTimeEdited(const QString &text);
  void slotCycleEdited(const QString &text);
  void slotCycleTimeChanged(const QString &text);
  void slotDurationMask1Edited(const QString &text);
  void slotDurationMask2Edited(const QString &text);
  void slotDurationSequenceMask1Edited(const QString &text);
  void slotDurationSequenceMask2Edited(const QString &text);
  void slotUpdateDurationSequenceNumber();
  void slotRunBtnClicked();
  void slotUVShutterOpened();
  void slotDMDCleared();

 private:
  bool readMode1Parameters();
  bool readMode2Parameters();
  void stopRun();
  void runBtnPressed();
  void setRunBtnText(const QString &text);
  bool stopIfDisplayFailed();
  void jog(double x, double y);
  void chooseMask(QLabel *preview, QLineEdit *name, QString *path);

  Ui_TrelvaneClass ui;
  QString m_mask1Path;
  QString m_mask2Path;
  DMD *m_dmd = nullptr;
  TangoStage *m_stage = nullptr;
  LC8Control *m_lc8Control = nullptr;
  QString m_lastFile;
  int m_repeatCount = 0;
  int m_currentMask = 0;
  int m_cycleCount = 0;
  int m_sequenceIndex = 0;
  int m_cycles = 0;
  int m_cycleTime = 0;
  int m_durationMask1 = 0;
  int m_durationMask2 = 0;
  int m_durationSequenceMask1 = 0;
  int m_durationSequenceMask2 = 0;
  int m_durationStep = 0;
  int m_sequenceCount = 0;
  int m_shiftX = 0;
  int m_shiftY = 0;
  int m_interSequenceShiftX = 0;
  int m_interSequenceShiftY = 0;
  bool m_durationSequence = false;
  int m_runMode = Mode1;
  RunState m_runState = RunState::Idle;
  // While the end of a run takes the clicks made during its return move.
  bool m_endingRun = false;
  // What the click on runBtn now under way means, taken at its press.
  enum class RunClick { Run, Stop, Nothing };
  std::optional<RunClick> m_runPress;
  // Since runBtn last turned from "STOP" to "RUN".
  QElapsedTimer m_sinceRunShown;
};
