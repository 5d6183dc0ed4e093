// The Version window: lists the firmware images this build carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace kestovane {

class TForm4 : public TForm {
 public:
  TForm4();

  void FormShow();
  void Button1Click();
  void ListCatalogue();
  void FormatListingRow(int rowIndex, const char* deviceText, uint8_t printCode, uint8_t preparationCode);

  TListBox* ListBox1;
  TButton* Button1;
};

extern TForm4* Form4;

// The lines the Version window lists for the catalogue as it stands: the
// heading, the rule and one row per image; shared with the command line's
// listings.
std::vector<std::string> VersionListingLines();
// One row of that listing; the row's index decides how an unknown board reads.
std::string VersionListingRow(int rowIndex, const char* deviceText, uint8_t printCode, uint8_t preparationCode);

}  // namespace kestovane
