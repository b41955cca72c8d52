/*
 * Builds the panel's form; shutter times go to lcdNumber_2 and intensities to lcdNumber, as
 * numbers or text.
 */
#include "lc8.h"

LC8::LC8(QWidget *parent) : QFrame(parent) {
  ui.setupUi(this);
}

void LC8::setShutterTime(double sec) {
  ui.lcdNumber_2->display(sec);
}
void LC8::setShutterTime(QString sec) {
  ui.lcdNumber_2->display(sec);
}
void LC8::setIntensity(int percent) {
  ui.lcdNumber->display(percent);
}
void LC8::setIntensity(QString percent) {
  ui.lcdNumber->display(percent);
}
