// Everything the steps of one run work on.
#pragma once

#include "harvest/firm_table.h"
#include "harvest/harvest_state.h"
#include "harvest/http_client.h"
#include "harvest/run_window.h"
#include "harvest/site_settings.h"
#include "harvest/sql_query.h"

namespace harvest {

struct RunContext {
  HarvestState& state;
  HttpClient& http;
  SqlQuery& query;
  FirmTable& firms;
  RunWindow& window;
  const SiteMarkers& site;
};

}  // namespace harvest
