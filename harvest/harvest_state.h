// The run state: made when the start button is pressed, dropped when the run ends.
// Every text is CP1251 bytes; every integer is signed 32-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harvest/page_text.h"

namespace harvest {

struct HarvestState {
  // The four work lists, made once per run and reused.
  Page PageLines;                        // the page in hand
  std::vector<std::string> ProductUrls;  // the current firm's product links, absolute
  Page PriceTableLines;                  // the current product's price table lines
  Page FullDescLines;                    // the current product's full description lines

  int32_t FirmRow = 0;
  int32_t ProductIndex = 0;
  int32_t PageNo = 0;
  int32_t LastPageNo = 0;
  int32_t LogoCounter = 0;   // number of the last logo file
  int32_t ImageCounter = 0;  // number of the last screenshot file
  int32_t DelayMs = 0;       // pause before each request; 0 or below means none

  bool ResumeMode = false;
  std::string LastFirm;
  std::string LastProduct;

  std::string FirmDesc;
  std::string LogoFileName;
  std::string ProductName;
  std::string Category;
  std::string Subcategory;
  std::string ShortDesc;
  std::string DetailsUrl;
  std::string ScreenshotFileName;
  std::string LogoUrl;
  std::string ScreenshotUrl;
};

}  // namespace harvest
