// The Upgrade window: one START button that programs a device, or every
// pending image of the catalogue in batch mode.
#pragma once

#include <cstdint>

#include "platform/forms.h"

namespace kestovane {

class TForm5 : public TForm {
 public:
  TForm5();
  void Created() override;

  void SerialPort1Click();
  void Button1Click();
  void Button2Click();
  void FormClose();

  TPanel* Panel1;
  TLabel* Label1;  // why the port cannot be used, the whole sentence
  TButton* Button1;
  TButton* Button2;
  TProgressBar* ProgressBar1;
  TProgressBar* ProgressBar2;
  TStatusBar* StatusBar1;
  TMenuItem* SerialPort1;
};

extern TForm5* Form5;

}  // namespace kestovane
