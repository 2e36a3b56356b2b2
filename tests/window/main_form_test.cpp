// The main window as it starts: its controls and their defaults, the up-down controls, the
// password echo, and the three boxes through which a run talks to the operator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <deque>
#include <functional>

#include "harvest/cp1251.h"
#include "tests/window/box_answerer.h"
#include "window/Main.h"
#include "window/up_down.h"

namespace {

using harvest::ConfirmAnswer;
using harvest::Utf8ToCp1251;
using window_testing::App;
using window_testing::BoxAnswerer;
using window_testing::SeenBox;
using window_testing::SendKey;

// Sends a press and a release per character through SendKey, so the edit handles the text as typed
// input, which setText would bypass. A digit gets its own key code ('7' is Qt::Key_0 + 7); '-', a
// space or a letter goes out as Key_A, because QLineEdit inserts the event's text and not its key
// code.
void Type(QLineEdit* edit, const QString& text) {
  for (QChar c : text) SendKey(edit, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, c);
}

// The member order matters: App() creates the QApplication on first use, and no widget may be
// constructed before it. The form starts hidden, so a test that needs a visible window calls
// show() itself. Button1 is not pressed here, so no run starts and the three host names are not
// contacted.
class MainFormTest : public ::testing::Test {
 protected:
  QApplication& app = App();
  TForm1 form{{"catalog.test", "images.test", "home.test"}};
};

// The expected size is worked out as 423 - 2 * 4 = 415 and 196 - 2 * 4 - 19 = 169. The position
// comes from the move() in the constructor, so it holds before the window is shown.
TEST_F(MainFormTest, WindowDefaults) {
  EXPECT_EQ(form.windowTitle(), "Tarnwick parser");
  EXPECT_EQ(form.pos(), QPoint(192, 107));
  // The client area of the 423 x 196 window less a frame of 4 pixels and a title bar of 19.
  EXPECT_EQ(form.size(), QSize(415, 169));
  // font() gives the size asked for, while QFontInfo gives the size of the font that was really
  // matched.
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(QFontInfo(form.font()).pointSize(), 8);  // the substitute too
  EXPECT_EQ(form.firm_table(), nullptr);             // until the window is shown
}

TEST_F(MainFormTest, ControlsAtStart) {
  struct Case {
    const char* name;
    const char* kind;
    QRect geometry;
    const char* text;  // UTF-8; nullptr: the control has no text
    // Stands for the Tab bit of the focus policy alone; a control that takes focus by mouse click
    // only would count as false.
    bool takes_focus;
  } cases[] = {
      {"ProxyCheckBox", "QCheckBox", {8, 8, 145, 17}, "Через прокси:   сервер", true},
      {"ServerEdit", "QLineEdit", {152, 8, 145, 21}, "127.0.0.1", true},
      {"Label1", "QLabel", {304, 10, 25, 13}, "Порт", false},
      {"PortEdit", "QLineEdit", {336, 8, 41, 21}, "80", true},
      {"PortUpDown", "UpDown", {377, 8, 16, 21}, nullptr, false},
      {"Label3", "QLabel", {8, 32, 152, 13}, "Авторизация на прокси:   имя", false},
      {"ProxyUserEdit", "QLineEdit", {168, 32, 113, 21}, "", true},
      {"Label4", "QLabel", {288, 34, 36, 13}, "пароль", false},
      {"ProxyPassEdit", "QLineEdit", {328, 32, 73, 21}, "", true},
      {"DelayCheckBox", "QCheckBox", {8, 72, 185, 17}, "Задержка между запросами", true},
      {"DelayTimeEdit", "QLineEdit", {176, 72, 33, 21}, "1000", true},
      {"UpDown1", "UpDown", {209, 72, 16, 21}, nullptr, false},
      {"ProgressBar1", "QProgressBar", {8, 104, 393, 16}, nullptr, false},
      {"Label2", "QLabel", {8, 120, 18, 13}, "Info", false},
      {"Button1", "QPushButton", {8, 136, 97, 25}, "Начать закачку", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(c.name);
    // Must be an ASSERT: the lines below dereference the pointer. A missing name therefore ends
    // the whole test, not just this case.
    ASSERT_NE(widget, nullptr);
    // The meta-object names the most derived class, so a plain QWidget standing in for an UpDown
    // would fail here even with the right geometry.
    EXPECT_STREQ(widget->metaObject()->className(), c.kind);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, c.takes_focus);
    if (c.text == nullptr) continue;
    QString text;
    // At most one of the three casts succeeds, as buttons, edits and labels are separate branches
    // under QWidget. If none does, the text stays empty and matches only a case that expects "".
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
  EXPECT_FALSE(form.ProxyCheckBox->isChecked());
  EXPECT_TRUE(form.DelayCheckBox->isChecked());
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  // The constructor makes these links with setAssociate; the arrow tests below rely on them to
  // find the edit to change.
  EXPECT_EQ(form.PortUpDown->associate(), form.PortEdit);
  EXPECT_EQ(form.UpDown1->associate(), form.DelayTimeEdit);
}

TEST_F(MainFormTest, TabOrderAndFirstFocus) {
  form.show();
  // Makes the form the active window without waiting for the window system;
  // QApplication::focusWidget() is null while no window of the program is active.
  QApplication::setActiveWindow(&form);
  EXPECT_EQ(QApplication::focusWidget(), form.Button1);

  QStringList order;
  QWidget* widget = form.Button1;
  // The focus chain is a ring through all the widgets of the window, labels included. Starting at
  // Button1 and stopping on the return to it visits each once, and the Tab filter leaves the stops
  // a user would meet.
  do {
    if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != form.Button1);
  EXPECT_EQ(order,
            QStringList({"Button1", "ProxyCheckBox", "ServerEdit", "PortEdit", "DelayCheckBox",
                         "DelayTimeEdit", "ProxyUserEdit", "ProxyPassEdit"}));
}

TEST_F(MainFormTest, UpDownArrows) {
  enum Via { kArrows, kKeys };
  struct Case {
    bool port;  // else the pause
    const char* start;
    // Only the sign counts; the size of a step belongs to the control: 1 for the port, 100 for the
    // pause. A step is cut at the end of the range, so a pause of 50 goes down to 0 and not to
    // -50.
    int direction;
    int presses;
    Via via;
    const char* want;
  } cases[] = {
      {true, "80", +1, 1, kArrows, "81"},
      {true, "9998", +1, 5, kArrows, "10000"},  // stops at the top
      {true, "2", -1, 5, kArrows, "0"},         // and at the bottom
      {true, "80", -1, 3, kKeys, "77"},         // the Up and Down keys in the edit act alike
      {false, "1000", +1, 1, kArrows, "1100"},
      {false, "1000", -1, 3, kKeys, "700"},
      {false, "29950", +1, 2, kArrows, "30000"},  // no thousands separator
      {false, "50", -1, 1, kArrows, "0"},
      {false, "25000", +1, 1, kArrows, "25100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port ? "port " : "pause ") + c.start);
    UpDown* up_down = c.port ? form.PortUpDown : form.UpDown1;
    QLineEdit* edit = c.port ? form.PortEdit : form.DelayTimeEdit;
    // All cases share one form, so the control has to start from this text and not from where the
    // previous case left it. After the first case ends at 81, 9998 goes to 9999 and 10000, and the
    // three remaining presses change nothing.
    edit->setText(c.start);
    for (int i = 0; i < c.presses; ++i) {
      // Keys go to the edit and clicks to the control's own buttons; both routes must lead to the
      // same result.
      if (c.via == kKeys) {
        SendKey(edit, c.direction > 0 ? Qt::Key_Up : Qt::Key_Down);
      } else {
        (c.direction > 0 ? up_down->upButton() : up_down->downButton())->click();
      }
    }
    EXPECT_EQ(edit->text(), c.want);
    // The text and the control's own number are separate state, so both are checked.
    EXPECT_EQ(up_down->position(), QString(c.want).toInt());
  }
}

TEST_F(MainFormTest, TypedTextStaysAsTyped) {
  // Out of range or no number at all: nothing corrects it; the arrows go on from the last
  // position the control had.
  struct Case {
    bool port;
    QString typed;
    // One step on from the starting defaults: 80 + 1 for the port, 1000 + 100 for the pause.
    const char* after_up;
  } cases[] = {
      {true, "123456", "81"},
      {true, "-5", "81"},
      {false, "99999", "1100"},
      {false, "1500 x", "1100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // A new form per case, because the control remembers its position: on a shared form the second
    // port case would go on from 81 to 82.
    TForm1 fresh({"catalog.test", "images.test", "home.test"});
    QLineEdit* edit = c.port ? fresh.PortEdit : fresh.DelayTimeEdit;
    edit->clear();
    // While "123456" is typed the edit passes through "1", "12" and "1234", all within the port's
    // range. The expected 81 therefore also requires that typing alone does not move the position.
    Type(edit, c.typed);
    EXPECT_EQ(edit->text(), c.typed);
    // The getters return CP1251 and toStdString() gives UTF-8; the two agree here because the
    // typed texts are plain ASCII.
    EXPECT_EQ(c.port ? fresh.PortText() : fresh.DelayTimeText(), c.typed.toStdString());
    (c.port ? fresh.PortUpDown : fresh.UpDown1)->upButton()->click();
    EXPECT_EQ(edit->text(), c.after_up);
  }
}

TEST_F(MainFormTest, PasswordShowsOneStarPerCharacter) {
  Type(form.ProxyPassEdit, "s3cr3t");
  EXPECT_EQ(form.ProxyPassEdit->echoMode(), QLineEdit::Password);
  // Qt takes the mask character from the style, so this checks the star itself as well as the
  // count: six characters, six stars.
  EXPECT_EQ(form.ProxyPassEdit->displayText(), "******");
  EXPECT_EQ(form.ProxyPassText(), "s3cr3t");
}

TEST_F(MainFormTest, SettingsCrossAsCp1251) {
  form.ProxyUserEdit->setText(QString::fromUtf8("Иван"));
  // Compares bytes: the four letters are four bytes in CP1251 but eight in UTF-8, so a missing
  // conversion would show.
  EXPECT_EQ(form.ProxyUserText(), Utf8ToCp1251("Иван"));
  EXPECT_EQ(form.ServerText(), "127.0.0.1");
  EXPECT_FALSE(form.ProxyChecked());
  EXPECT_TRUE(form.DelayChecked());
}

// The rule compares the last byte with '.' (0x2E). ')' is 0x29 and '!' is 0x21, so they get no
// stop; "Done." ends in an equal byte, so its stop is not doubled. The empty message is a case of
// its own because it has no last byte to look at. Read as a signed char, 0xE6 would be -26 and the
// Russian messages would lose their stop.
TEST(ErrorBoxText, FullStopAfterACharacterAboveTheFullStop) {
  struct Case {
    std::string message;  // UTF-8
    std::string want;
  } cases[] = {
      {"Read Timeout", "Read Timeout."},
      {"List index out of bounds (3)", "List index out of bounds (3)"},
      {"", ""},
      {"Done.", "Done."},
      {"'x' is not a valid integer value", "'x' is not a valid integer value."},
      {"Port 8", "Port 8."},      // '8' is 0x38
      {"a-", "a-"},               // '-' is 0x2D, below the full stop
      {"Ошибка", "Ошибка."},      // CP1251 letters rank above 0x7F, unsigned
      {"Конец ёж", "Конец ёж."},  // 'ж' is 0xE6
      {"Стоп!", "Стоп!"},
  };
  for (const Case& c : cases) {
    // The UTF-8 message is added to the output because the compared strings are CP1251 bytes and
    // may print unreadably.
    EXPECT_EQ(ErrorBoxText(Utf8ToCp1251(c.message)), Utf8ToCp1251(c.want)) << c.message;
  }
}

// Escape and the close box must differ: Escape presses the escape button, so Confirm returns kNo,
// while a close with no button clicked sets closed_by_title_bar_ and gives kCancel.
TEST_F(MainFormTest, ConfirmationBoxAnswers) {
  struct Case {
    const char* how;
    BoxAnswerer::Action action;
    ConfirmAnswer want;
  } cases[] = {
      {"Yes", BoxAnswerer::Click("&Yes"), ConfirmAnswer::kYes},
      {"No", BoxAnswerer::Click("&No"), ConfirmAnswer::kNo},
      {"Enter", BoxAnswerer::Key(Qt::Key_Return), ConfirmAnswer::kYes},
      {"Escape", BoxAnswerer::Key(Qt::Key_Escape), ConfirmAnswer::kNo},
      {"close box", BoxAnswerer::CloseBox(), ConfirmAnswer::kCancel},
  };
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new answerer per case keeps seen() to this case's box. The action is queued before Confirm
    // is called, because Confirm blocks in exec() and the answerer's timer fires inside that loop.
    BoxAnswerer answerer;
    answerer.Then(c.action);
    // The lines are parted by LF CR. ToQt turns each pair into one break, so three lines stay
    // three with no blank ones between.
    const std::string question = Utf8ToCp1251("Стереть?\n\r(при ответе \"Нет\"\n\rконец)");
    EXPECT_EQ(form.Confirm(question), c.want);
    // An ASSERT, since the next line reads element 0.
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenBox& box = answerer.seen()[0];
    EXPECT_EQ(box.title, "Confirm");
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.text, QString::fromUtf8("Стереть?\n(при ответе \"Нет\"\nконец)"));
    EXPECT_EQ(box.buttons, QStringList({"&Yes", "&No"}));
    EXPECT_EQ(box.default_button, "&Yes");
    EXPECT_EQ(box.escape_button, "&No");
    EXPECT_TRUE(box.centred);
  }
}

TEST_F(MainFormTest, MessageBoxIsTitledWithTheProgramsName) {
  form.show();
  BoxAnswerer answerer;
  // Actions are taken in the order queued: OK answers the first message, the close box the second.
  answerer.Then(BoxAnswerer::Click("OK"));
  answerer.Then(BoxAnswerer::CloseBox());
  form.ShowMessage(Utf8ToCp1251("База закачана"));
  // ShowMessage returns nothing, so the check is that the call comes back at all and that a second
  // box was recorded.
  form.ShowMessage("closed by its close box");
  ASSERT_EQ(answerer.seen().size(), 2u);
  const SeenBox& box = answerer.seen()[0];
  // With no title set, Qt falls back to the program name, which AppEnvironment passes as argv[0].
  EXPECT_EQ(box.title, "TarnwickParser");
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.text, QString::fromUtf8("База закачана"));
  EXPECT_EQ(box.buttons, QStringList({"OK"}));
  EXPECT_TRUE(box.centred);
}

}  // namespace
