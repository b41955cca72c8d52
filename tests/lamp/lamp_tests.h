#pragma once

#include <QObject>

class TestLC8Control : public QObject {
  Q_OBJECT

 private slots:
  void openFailureIsSilent();
  void openSendsRemoteControlOnly();
  void commands_data();
  void commands();
  void closePortHandsBackAndCloses();
  void replies_data();
  void replies();
  void lineWaitsForItsCarriageReturn();
  void partialLineSurvivesReopen();
  void shutterTimerClosesThroughControllerThread();
  void destructionCancelsShutterTimer();
  void vanishedPeerClosesThePort();
  void stalledLampGetsCommandsInOrder();
  void unpluggedWhileStalledClosesAtOnce();
  void noReplyIsHandledInsideACommand();
  void handlerWithEventLoopMissesNoReply();
  void dialogueWithSimulatedLamp();
  void metaObjectOrder();
};

class TestLC8Panel : public QObject {
  Q_OBJECT

 private slots:
  void freshPanel();
  void slotsTouchOnlyTheirDisplay();
};
