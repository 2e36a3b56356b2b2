// Fetching and saving: every request of a run goes through FetchPage or DownloadImage, which
// pause first, and every file the system writes is named here. Folders html/ and images/
// must exist in the current directory; nothing here creates them.
#pragma once

#include <cstdint>
#include <string>

#include "harvest/harvest_state.h"
#include "harvest/http_client.h"

namespace harvest {

enum class ImageKind { kFirmLogo, kProductScreenshot };

// Pause, GET, and the body becomes state.PageLines. A failed request leaves PageLines as it was.
void FetchPage(HarvestState& state, HttpClient& http, const std::string& address);
// Writes state.PageLines, each line followed by CR LF, to `name` created anew. Throws
// "Cannot create file \"full path\". reason" or "Stream write error".
void SavePage(const HarvestState& state, const std::string& name);
// Next number of the kind, its file named, pause, file created, body streamed into it.
// The file is closed also on failure and keeps what was received.
void DownloadImage(HarvestState& state, HttpClient& http, ImageKind kind,
                   const std::string& address);

// The saved file names, relative to the current directory.
std::string CatalogFileName();                                   // html/firms.htm
std::string FirmPageFileName(int32_t firm, int32_t page);        // html/firm<F>_<P>.htm
std::string PricingPageFileName(int32_t firm, int32_t product);  // html/firm<F>_product<N>.htm
std::string FurtherPricingPageFileName(int32_t firm, int32_t product, int32_t page);
std::string DetailsPageFileName(int32_t firm, int32_t product);
// The image file's name without its folder: "ic_00007.gif", "00000042.jpeg".
std::string ImageFileName(ImageKind kind, int32_t number, const std::string& address);

}  // namespace harvest
