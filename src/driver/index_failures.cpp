/*
 * Turns a status or an end note's code into the failure line and its meaning by searching the
 * catalogue. Lines and meanings share one lookup, and whatever has no row of its own falls back to
 * a general text.
 */
#include "driver/index_failures.h"

#include "driver/number_text.h"

namespace rozudida::driver {
namespace {

const IndexFailure* rowOf(btree::BtreeStatus status) {
  for (const IndexStatusLine& row : kIndexStatusLines) {
    if (row.status == status) {
      // A row with an empty line counts as no row, so Ok, NotFound and KeyExists get the
      // unknown-status text.
      return row.failure.line.empty() ? nullptr : &row.failure;
    }
  }
  return nullptr;
}

}  // namespace

std::string indexFailureLine(btree::BtreeStatus status) {
  if (const IndexFailure* row = rowOf(status)) {
    return std::string(row->line);
  }
  return std::string(kUnknownIndexStatus.line).append(numberText(static_cast<int16_t>(status)));
}

std::string failureLineOf(int16_t code) {
  // The step's own codes, 0 and -1, are picked out before the cast, so 0 here never reads as an
  // engine status.
  switch (code) {
    case kIndexNotDeletedCode: return std::string(kIndexNotDeleted.line);
    case kIndexNoMemoryCode: return std::string(kIndexNoMemory.line);
    default: return indexFailureLine(static_cast<btree::BtreeStatus>(code));
  }
}

std::string_view failureMeaningOf(int16_t code) {
  switch (code) {
    case kIndexNotDeletedCode: return kIndexNotDeleted.meaning;
    case kIndexNoMemoryCode: return kIndexNoMemory.meaning;
    default: {
      const IndexFailure* row = rowOf(static_cast<btree::BtreeStatus>(code));
      return row != nullptr ? row->meaning : kUndocumentedIndexStatus;
    }
  }
}

}  // namespace rozudida::driver
