#include "key_repeat_guard.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

// Qt's own bound for a release and a press to be one repeat (X server time).
constexpr unsigned long kRepeatGapMs = 10;

}  // namespace

KeyRepeatGuard::KeyRepeatGuard(QPushButton *button) : QObject(button), m_button(button) {
  button->installEventFilter(this);
  button->window()->installEventFilter(this);
}

bool KeyRepeatGuard::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  const auto *key = static_cast<QKeyEvent *>(event);
  if (event->type() == QEvent::KeyRelease) {
    if (!key->isAutoRepeat()) m_released.insert(key->key(), key->timestamp());
    return false;
  }
  bool clicks = false;
  switch (key->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
      clicks = watched == m_button;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      clicks = watched == m_button || (watched == m_button->window() && m_button->isDefault());
      break;
    default:
      break;
  }
  if (!clicks) return false;
  if (key->isAutoRepeat()) return true;
  // Events made without the server's time (timestamp 0) are taken as presses.
  const auto released = m_released.constFind(key->key());
  return released != m_released.cend() && released.value() != 0 && key->timestamp() != 0 &&
         key->timestamp() - released.value() <= kRepeatGapMs;
}
