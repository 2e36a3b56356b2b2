// One harvest run, from the erase-or-resume question to the final message.
#pragma once

#include "harvest/firm_table.h"
#include "harvest/http_client.h"
#include "harvest/run_context.h"
#include "harvest/run_window.h"
#include "harvest/site_settings.h"
#include "harvest/sql_query.h"

namespace harvest {

// The whole run. Failures propagate as HarvestError; the run catches nothing.
void HarvestRun(HttpClient& http, SqlQuery& query, FirmTable& firms, RunWindow& window,
                const SiteSettings& site);

void ReadHarvestSettings(RunContext& run);
void FindStartRow(RunContext& run);
// Sets the progress position and processes pending messages. Returns false when the window
// asked to close meanwhile: the run stops there.
bool ReportProgress(RunContext& run);

}  // namespace harvest
