/*
 * Feeds a run scripted answers and keeps what it showed, set or asked in the public fields, which
 * the test sets beforehand and inspects afterwards.
 */
#include "tests/support/scripted_window.h"

namespace testing_support {

harvest::ConfirmAnswer ScriptedWindow::Confirm(const std::string& text) {
  questions.push_back(text);
  return answer;
}

void ScriptedWindow::ShowMessage(const std::string& text) { messages.push_back(text); }

void ScriptedWindow::SetProgress(int position) { progress.push_back(position); }

// Compares the count before this call, so 0 closes at the first call and the default -1 never
// matches.
bool ScriptedWindow::ProcessMessages() { return process_calls++ != close_at_progress_step; }

void ScriptedWindow::CloseWindow() { closed = true; }

// The comma counts the read, then yields the field.
bool ScriptedWindow::DelayChecked() { return ++control_reads, delay_checked; }
std::string ScriptedWindow::DelayTimeText() { return ++control_reads, delay_text; }
bool ScriptedWindow::ProxyChecked() { return ++control_reads, proxy_checked; }
std::string ScriptedWindow::ServerText() { return ++control_reads, server_text; }
std::string ScriptedWindow::PortText() { return ++control_reads, port_text; }
std::string ScriptedWindow::ProxyUserText() { return ++control_reads, user_text; }
std::string ScriptedWindow::ProxyPassText() { return ++control_reads, pass_text; }

}  // namespace testing_support
