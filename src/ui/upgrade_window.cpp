/*
 * Builds the Upgrade window, whose START button has a hidden STOP button of the same size placed
 * over it. Created names the window and restores the port choice from slot 1. It also fills the
 * catalogue and turns batch mode on when the catalogue label contains "DLQ". START hands both
 * progress bars to RunBatch under a RunGuard, and STOP shows the idle state and sets
 * abortRequested. Closing the window stores the port choice under slot 1.
 */
#include "ui/upgrade_window.h"

#include "catalogue/catalogue.h"
#include "programming/batch.h"
#include "protocol/exchange.h"
#include "remote/udp_listener.h"
#include "serial/port_channel.h"
#include "shell/feedback.h"
#include "shell/personality.h"
#include "ui/port_choice.h"
#include "ui/run_guard.h"
#include "ui/serialsetup.h"

namespace kestovane {

TForm5* Form5 = nullptr;

TForm5::TForm5() : TForm("Form5", 630, 181, 274, 100) {
  SetColor(clBtnFace);
  Panel1 = Add<TPanel>("Panel1", this, TRect{8, 8, 614, 113});
  const TFont big{.name = "MS Sans Serif", .height = -33, .style = fsBold, .color = clWindowText};
  Button1 = Add<TButton>("Button1", Panel1, TRect{175, 25, 249, 65});
  Button1->SetCaption("START");
  Button1->SetFont(big);
  Button2 = Add<TButton>("Button2", Panel1, TRect{175, 25, 249, 65});
  Button2->SetCaption("STOP");
  Button2->SetFont(big);
  Button2->Hide();
  // Above START, across the panel: two lines hold the longest reason (the
  // permission advice with its command).
  Label1 = Add<TLabel>("Label1", Panel1, TRect{6, 1, 594, 24});
  Label1->SetAlignment(TAlignment::taCenter);
  Label1->SetFont(TFont{.name = "MS Sans Serif", .height = -11, .style = fsBold, .color = clRed});
  Label1->WordWrap = true;
  Label1->Hide();
  ProgressBar1 = Add<TProgressBar>("ProgressBar1", this, TRect{5, 128, 617, 17});
  ProgressBar1->SetSmooth(true);
  // The batch bar takes the right end of the progress row; it is shown only in batch mode, when
  // ProgressBar1 is shortened to make room.
  ProgressBar2 = Add<TProgressBar>("ProgressBar2", this, TRect{464, 128, 158, 17});
  ProgressBar2->AccessibleName = "Batch progress";
  ProgressBar2->SetSmooth(true);
  ProgressBar2->Hide();
  StatusBar1 = Add<TStatusBar>("StatusBar1", this, 29, std::vector<int>{50, 220, 100, 140, 20});
  StatusBar1->SetBounds({0, 181 - 29, 630, 29});
  SerialPort1 = Add<TMenuItem>("SerialPort1", this, "Serial Port");

  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  SerialPort1->OnClick = [this] { SerialPort1Click(); };
  OnCloseQuery = [this] { return RunGuard::CloseQuery(this); };
  OnClose = [this] { FormClose(); };
}

void TForm5::Created() {
  StartRemoteListenerIfAsked();
  SetCaption(PersonalityTitle(Personality::Upgrade));
  SetHint(Caption());
  const std::string label = GetCatalogueLabel();
  Application->SetTitle(label);

  // The port chosen in an earlier run; one below it marks that none is open
  // yet, so the first search opens it.
  SelectedPortIndex = StoredPortChoice(1).value_or(0);
  // No stored choice gives selected 0 and opened -1, so the indexes differ and the first search
  // opens the port.
  OpenedPortIndex = static_cast<int16_t>(SelectedPortIndex - 1);

  FillCatalogue();
  ShowPortLabel(StatusBar1);

  // Device texts share the wide panel with the info texts in this window.
  DevicePanel = 3;

  BatchMode = label.find("DLQ") != std::string::npos ? 1 : 0;
  if (BatchMode == 1) {
    // For example, 617 - 158 - 5 = 454 leaves ProgressBar1 ending at 459, five pixels before
    // ProgressBar2 at 464.
    ProgressBar1->SetWidth(ProgressBar1->Width() - ProgressBar2->Width() - 5);
    ProgressBar2->Show();
  }
}

void TForm5::FormClose() {
  ClosePortAndStoreChoice(1);
}

// Unlike in the Loader window, the Setup dialog is shown where it stands, without being moved.
void TForm5::SerialPort1Click() { Form3->Show(); }

void TForm5::Button1Click() {
  RunGuard run(this);
  if (!run.Started()) return;
  RunBatch(ProgressBar1, StatusBar1, ProgressBar2);
}

void TForm5::Button2Click() {
  ShowIdle();
  abortRequested = 1;
}

}  // namespace kestovane
