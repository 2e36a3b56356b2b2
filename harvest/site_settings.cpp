/*
 * Builds the addresses and HTML markers of a run from the configured hosts; markers must match the
 * page bytes exactly.
 */
#include "harvest/site_settings.h"

#include "harvest/cp1251.h"

namespace harvest {

SiteMarkers SiteMarkers::From(const SiteSettings& site) {
  SiteMarkers m;
  m.SiteAddress = "http://" + site.catalog_host + "/";
  m.CatalogAddress = m.SiteAddress + "catalog.php";
  m.LogoMarker = "<img src=\"http://" + site.image_host + "/Screens/vendors";
  m.BreadcrumbMarker =
      "<a href=\"http://" + site.home_domain + Utf8ToCp1251("/\" class=\"link_2\">Главная</a>");
  // Must be set before ScreenshotMarker, which is this text with the table cell's opening tag in
  // front.
  m.ScreenshotImagePart = "<img src=\"http://" + site.image_host + "/tarnwick/Screens";
  m.ScreenshotMarker = "<td width=\"160\" align=\"center\" valign=\"top\">" + m.ScreenshotImagePart;
  return m;
}

}  // namespace harvest
