/*
 * Supplies the system text that ends the HTTP client's socket errors.
 */
#include "harvest/errors.h"

#include <cstring>

#include "harvest/cp1251.h"

namespace harvest {

std::string SystemErrorText(int error_number) { return Utf8ToCp1251(std::strerror(error_number)); }

}  // namespace harvest
