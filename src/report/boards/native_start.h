#pragma once
// The two tests for the upload record that starts the listing: the scan's
// fast one, which looks at the record's date in place as one word, and the
// plain one it falls back on. Both must decide every record alike; they are
// exported so that a fuzz target can hold them together.

#include <cstdint>
#include <span>

#include "report/board.h"

namespace report {

// Whether `record` (one whole upload record) starts the listing of
// `conference` since `since`, by the scan's test and by the plain one.
bool ScanTakesAsStart(std::span<const std::uint8_t> record, const Moment& since, std::int32_t conference);
bool PlainTestTakesAsStart(std::span<const std::uint8_t> record, const Moment& since, std::int32_t conference);

}  // namespace report
