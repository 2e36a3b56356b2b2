// The catalog site's hosts, a setting of the deployment, and the addresses and markers
// built from them at the start of a run.
#pragma once

#include <string>

namespace harvest {

struct SiteSettings {
  std::string catalog_host;  // may carry a port: "127.0.0.1:18080"
  std::string image_host;
  std::string home_domain;
};

struct SiteMarkers {
  std::string CatalogAddress;    // "http://" host "/catalog.php"
  std::string SiteAddress;       // "http://" host "/": prefix of every link cut from a page
  std::string LogoMarker;        // <img src="http://IMAGEHOST/Screens/vendors
  std::string BreadcrumbMarker;  // <a href="http://HOME/" class="link_2">Главная</a>
  std::string ScreenshotMarker;  // <td width="160" ...><img src="http://IMAGEHOST/tarnwick/Screens
  std::string ScreenshotImagePart;  // <img src="http://IMAGEHOST/tarnwick/Screens

  static SiteMarkers From(const SiteSettings& site);
};

}  // namespace harvest
