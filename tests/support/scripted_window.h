// A RunWindow for tests: scripted answers to the question, settings as fields, and a log of
// everything the run showed or set.
#pragma once

#include <string>
#include <vector>

#include "harvest/run_window.h"

namespace testing_support {

class ScriptedWindow : public harvest::RunWindow {
 public:
  // The controls, as the window shows them at start unless a test changes them.
  bool delay_checked = false;
  std::string delay_text = "1000";
  bool proxy_checked = false;
  std::string server_text = "127.0.0.1";
  std::string port_text = "80";
  std::string user_text;
  std::string pass_text;

  harvest::ConfirmAnswer answer = harvest::ConfirmAnswer::kNo;  // to the question
  int close_at_progress_step = -1;  // ProcessMessages returns false at this step (from 0)

  std::vector<std::string> questions;  // texts asked
  std::vector<std::string> messages;   // texts shown
  std::vector<int> progress;           // positions set
  int process_calls = 0;
  bool closed = false;
  int control_reads = 0;  // how many control values the run read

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
};

}  // namespace testing_support
