// The main window: the harvest settings in its controls, the start button that runs a harvest,
// the progress bar, and the boxes through which a run talks to the operator. It owns the HTTP
// client and the query for its whole life and the firm table from its show to its close.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "harvest/firm_table.h"
#include "harvest/http_client.h"
#include "harvest/run_window.h"
#include "harvest/site_settings.h"
#include "harvest/sql_query.h"
#include "window/compiled_site.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class UpDown;

namespace Ui {
class TForm1;
}

// The error box's text: the message, with a full stop appended when it is not empty and its
// last character ranks above "." in CP1251 (CP1251 bytes in and out).
std::string ErrorBoxText(std::string cp1251_message);

class TForm1 : public QWidget, public harvest::RunWindow {
  Q_OBJECT

 public:
  explicit TForm1(harvest::SiteSettings site = CompiledSiteSettings(), QWidget* parent = nullptr);
  ~TForm1() override;

  // The components of the form description, in its order.
  harvest::HttpClient IdHTTP;
  QPushButton* Button1 = nullptr;
  QCheckBox* ProxyCheckBox = nullptr;
  QLineEdit* ServerEdit = nullptr;
  QLineEdit* PortEdit = nullptr;
  QLabel* Label1 = nullptr;
  UpDown* PortUpDown = nullptr;
  harvest::SqlQuery Query;
  QCheckBox* DelayCheckBox = nullptr;
  QLineEdit* DelayTimeEdit = nullptr;
  UpDown* UpDown1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* ProxyUserEdit = nullptr;
  QLineEdit* ProxyPassEdit = nullptr;

  // Creates the firm table.
  void FormShow();
  // Frees the firm table.
  void FormClose();
  // The harvest run. Does nothing while a run is going on; a failure shows in the error box.
  void Button1Click();

  // The firm table while the window is shown; null before the show and after the close.
  harvest::FirmTable* firm_table() const { return firms_.get(); }
  bool running() const { return running_; }

  // What a run needs of the window. Texts cross as CP1251 bytes.
  harvest::ConfirmAnswer Confirm(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void SetProgress(int position) override;
  bool ProcessMessages() override;
  void CloseWindow() override;
  bool DelayChecked() override;
  std::string DelayTimeText() override;
  bool ProxyChecked() override;
  std::string ServerText() override;
  std::string PortText() override;
  std::string ProxyUserText() override;
  std::string ProxyPassText() override;

 protected:
  void showEvent(QShowEvent* event) override;
  // During a run the close is recorded, not done: the run stops at its next progress step and
  // the window closes once the run has returned.
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowError(const std::string& cp1251_message);

  std::unique_ptr<Ui::TForm1> ui_;
  harvest::SiteSettings site_;
  std::unique_ptr<harvest::FirmTable> firms_;
  bool running_ = false;
  bool close_requested_ = false;
};

// The one instance, the application's main window; set by the program block.
extern TForm1* Form1;
