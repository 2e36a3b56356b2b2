// Multi-page lists: a firm's product pages and a product's pricing pages.
#pragma once

#include <cstdint>

#include "harvest/page_text.h"
#include "harvest/run_context.h"

namespace harvest {

enum class PageListVariant { kLinkText, kPageNumber };

// The highest page number of the page list of `page`; throws on a number that is not whole.
int32_t ReadLastPageNo(const Page& page, PageListVariant variant);
void GatherProductLinks(RunContext& run);
void WalkFirmPages(RunContext& run);
void WalkPricingPages(RunContext& run);

}  // namespace harvest
