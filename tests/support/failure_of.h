// Failures as texts, for tests that compare them in tables of cases.
#pragma once

#include <string>

#include "harvest/errors.h"

namespace testing_support {

// The message of the HarvestError that `action` throws, or "no failure".
template <typename Action>
std::string FailureOf(Action action) {
  try {
    action();
  } catch (const harvest::HarvestError& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace testing_support
