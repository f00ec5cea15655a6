// Core-internal entry points of the JSON writers.
#pragma once

#include <string>

#include "core/json.h"

namespace vok::core {

// The compact encoding with every object's members in sorted order, written
// without building the sorted copy first.
[[nodiscard]] std::string canonicalTextOf(const Json& value);

}  // namespace vok::core
