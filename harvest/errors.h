// The one kind of failure a harvest run raises. Its message is the text the operator sees,
// as CP1251 bytes. Nothing inside the harvest code catches it: it ends the run.
#pragma once

#include <stdexcept>
#include <string>

namespace harvest {

class HarvestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text of an error number, as CP1251 (strerror speaks the locale's UTF-8).
std::string SystemErrorText(int error_number);

}  // namespace harvest
