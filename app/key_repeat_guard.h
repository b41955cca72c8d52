#pragma once

#include <QHash>
#include <QObject>

class QPushButton;

// One physical press of a key clicks the button at most once. A held key
// repeats: Space or Select would press the button again after each release,
// Return or Enter click it on every press (on the button, or on its dialog
// while it is the default button). Qt marks the repeats, but on X they come
// as release/press pairs that Qt marks only when it sees both at once; a
// press that follows the same key's release within a few milliseconds of
// the server's time is such a repeat as well. Those presses are dropped.
class KeyRepeatGuard : public QObject {
 public:
  // Watches the button and its window.
  explicit KeyRepeatGuard(QPushButton *button);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPushButton *m_button;
  // The server time of each key's latest release.
  QHash<int, unsigned long> m_released;
};
