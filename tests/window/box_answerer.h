// Window test helpers: the one QApplication of a test program (named like the program, so
// that box titles read "TarnwickParser"), key presses, and a poller that answers each modal
// message box as it appears and records what it showed.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

namespace window_testing {

// The QApplication lives until the end of the tests, not until the exit handlers: by then
// Qt's own globals are gone.
class AppEnvironment : public ::testing::Environment {
 public:
  QApplication& app() {
    if (app_ == nullptr) app_ = new QApplication(argc_, argv_);
    return *app_;
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[15] = "TarnwickParser";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

inline AppEnvironment* const kAppEnvironment =
    static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

inline QApplication& App() { return kAppEnvironment->app(); }

inline void SendKey(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// What a box showed when it was answered.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QString default_button;
  QString escape_button;
  bool centred;
};

inline QString TextOf(QAbstractButton* button) {
  return button ? button->text() : QString("(none)");
}

// Answers each modal message box as it appears with the next queued action.
class BoxAnswerer {
 public:
  using Action = std::function<void(QMessageBox*)>;

  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  void Then(Action action) { actions_.push_back(std::move(action)); }
  const std::vector<SeenBox>& seen() const { return seen_; }

  static Action Click(const QString& text) {
    return [text](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) return button->click();
      }
      ADD_FAILURE() << "no button " << text.toStdString();
      box->close();
    };
  }
  static Action Key(int key) {
    return [key](QMessageBox* box) { SendKey(box, key); };
  }
  static Action CloseBox() {
    return [](QMessageBox* box) { box->close(); };
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox seen{
        box->windowTitle(),          box->text(), box->icon(), {}, TextOf(box->defaultButton()),
        TextOf(box->escapeButton()), false};
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    const QPoint offset =
        box->frameGeometry().center() - box->screen()->availableGeometry().center();
    seen.centred = std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;  // rounding
    seen_.push_back(seen);
    if (actions_.empty()) {
      ADD_FAILURE() << "unexpected box: " << seen.text.toStdString();
      box->close();
      return;
    }
    Action action = std::move(actions_.front());
    actions_.pop_front();
    action(box);
  }

  QTimer timer_;
  std::deque<Action> actions_;
  std::vector<SeenBox> seen_;
};

}  // namespace window_testing
