// What a run needs of its window: the settings controls, the boxes, the progress bar,
// the processing of pending messages and the closing of the window. The Qt window
// implements it; tests implement it with a scripted window. Every text is CP1251 bytes.
#pragma once

#include <string>

namespace harvest {

enum class ConfirmAnswer { kYes, kNo, kCancel };

class RunWindow {
 public:
  virtual ~RunWindow() = default;

  // The confirmation box with Yes and No; closing it gives kCancel.
  virtual ConfirmAnswer Confirm(const std::string& text) = 0;
  // The plain message box; returns when the operator has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetProgress(int position) = 0;
  // Processes the pending window messages. Returns false when the operator has asked to
  // close the window meanwhile: the run stops at this point and the window then closes.
  virtual bool ProcessMessages() = 0;
  // Closes the window, which ends the program once the run has returned.
  virtual void CloseWindow() = 0;

  virtual bool DelayChecked() = 0;
  virtual std::string DelayTimeText() = 0;
  virtual bool ProxyChecked() = 0;
  virtual std::string ServerText() = 0;
  virtual std::string PortText() = 0;
  virtual std::string ProxyUserText() = 0;
  virtual std::string ProxyPassText() = 0;
};

}  // namespace harvest
