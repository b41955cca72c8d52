// Display panel of the UV lamp: intensity in percent and shutter time in
// seconds on two number displays. It holds no state and talks to nothing; a
// host window places it and feeds it values.
#pragma once

#include <QFrame>
#include <QString>

#include "ui_lc8.h"

class LC8 : public QFrame {
  Q_OBJECT

 public:
  explicit LC8(QWidget *parent = nullptr);

 public slots:
  void setShutterTime(double sec);
  void setShutterTime(QString sec);
  void setIntensity(int percent);
  void setIntensity(QString percent);

 private:
  Ui::LC8Class ui;
};
