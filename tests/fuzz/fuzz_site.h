// The harness every fuzz target shares: one loopback site and one work folder for the whole
// fuzz process. Every request, whatever its address, goes to the loopback server (set as the
// HTTP client's proxy) and is answered with the current input, so cut addresses never leave
// the machine; a few requests into one input, the server answers 404, which bounds the page
// walks. Each input runs on a fresh run state, firm table and window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "harvest/run_context.h"

namespace fuzzing {

// Runs `step` on a run whose page in hand is the input and whose every fetch returns it.
// A HarvestError is the step's own failure and ends the input; anything else aborts.
void RunStep(const uint8_t* data, size_t size,
             const std::function<void(harvest::RunContext&)>& step);

}  // namespace fuzzing
