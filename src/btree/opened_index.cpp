/*
 * Turns engine statuses into operator messages and takes an index from the header on disk to an
 * open work area and back. Opening reads the header, tests its key length and order, sizes the
 * block from them and only then calls the engine. Failures travel as non-empty strings, so callers
 * test for emptiness. The walk check keeps the last key seen and compares the next one with it.
 */
#include "btree/opened_index.h"

#include "platform/error_text.h"

namespace rozudida::btree {

namespace {

// What a refusal says of a file that cannot be opened, as CannotOpenOrCreate's text does.
constexpr std::string_view kCannotOpen = "cannot open the file";

}  // namespace

std::string btreeStatusText(BtreeStatus status) {
  switch (status) {
    case BtreeStatus::Ok: return "ok";
    case BtreeStatus::NotFound: return "not found";
    case BtreeStatus::KeyExists: return "key exists";
    case BtreeStatus::CannotOpenOrCreate: return std::string(kCannotOpen);
    case BtreeStatus::InvalidFileOrWorkArea: return "not a valid index file";
    case BtreeStatus::WriteError: return "write error";
    case BtreeStatus::IoError: return "a node could not be read or written";
    case BtreeStatus::HeightFactorTooSmall:
      return "the tree is deeper than the height factor allows (try a larger --height)";
  }
  return "unknown status";
}

std::string engineFailure(std::string_view what, BtreeStatus status) {
  return std::string(what) + ": engine status " + std::to_string(static_cast<int>(status)) + ", " +
         btreeStatusText(status);
}

std::string cannotOpenFile(std::string_view name, int error) {
  return platform::withReason(std::string(name) + ": " + std::string(kCannotOpen), error);
}

std::string notAnIndexFile(std::string_view name, std::string_view detail) {
  return std::string(name) + ": not an index file: " + std::string(detail);
}

OpenedIndex::~OpenedIndex() {
  // A failed open can leave area_ empty, or built but not open. The close result is dropped here;
  // call close() to learn of a failure.
  if (area_ && area_->isOpen()) {
    engine.btreeClose(*area_);
  }
}

std::string OpenedIndex::open(uint16_t heightFactor, bool forWriting) {
  const BtreeStatus read = engine.btreeReadHeader(name_, header_);
  if (read == BtreeStatus::CannotOpenOrCreate) {
    return cannotOpenFile(name_, files_.lastError(platform::kNoFile));
  }
  if (read != BtreeStatus::Ok) {
    return notAnIndexFile(name_, "fewer than 16 bytes");
  }
  const uint16_t k = header_.keyLength;
  const uint16_t m = header_.order;
  // Height 0 leaves the path stack out of the sum, so a failure here blames the file, while the
  // second test blames --height. By workAreaByteTotal, K = 10 and M = 100 need 136 + 10 + 4 * 3610
  // = 14586 bytes, plus 6 per level.
  if (!btreeParametersFit(k, m, 0)) {
    return notAnIndexFile(name_, "key length " + std::to_string(k) + " and order " + std::to_string(m) +
                                     " give no usable node size");
  }
  if (!btreeParametersFit(k, m, heightFactor)) {
    return name_ + ": key length " + std::to_string(k) + " and order " + std::to_string(m) +
           " leave no room in the work area for --height " + std::to_string(heightFactor);
  }
  // area_ is built over words_, so the vector must have its final size first.
  words_.assign(btreeWorkAreaWords(k, m, heightFactor), 0);
  area_.emplace(words_);
  const BtreeStatus status = engine.btreeOpen(name_, k, m, heightFactor, *area_);
  if (status == BtreeStatus::InvalidFileOrWorkArea) {
    return notAnIndexFile(name_, "the engine refuses its header (key length " + std::to_string(k) +
                                     ", order " + std::to_string(m) + ", next node position " +
                                     std::to_string(header_.nextNodePosition) + ")");
  }
  if (status == BtreeStatus::CannotOpenOrCreate && forWriting) {
    // The header was just read, so the file is there: what is missing is write access.
    return name_ + ": " + std::string(kCannotOpen) +
           " for writing; delete needs write access (the file is read-only, on a read-only medium, or locked "
           "by another program)";
  }
  if (status != BtreeStatus::Ok) {
    return engineFailure(name_ + ": open", status);
  }
  return {};
}

std::string OpenedIndex::close() {
  // Dereferences area_ unchecked: open() must have built it.
  if (engine.btreeClose(*area_) != 0) {
    return name_ + ": close failed";
  }
  return {};
}

std::string WalkOrder::follow(const OpenedIndex& index, std::string_view key) {
  // An empty last_ accepts the first key. Equal keys fail both ways: after "B", a forward walk
  // takes "C" but neither "A" nor "B". Bytes compare as unsigned, so 0xFF sorts last.
  if (!last_.empty() && (reverse_ ? key >= std::string_view(last_) : key <= std::string_view(last_))) {
    return index.name() + ": corrupt index: the walk gave " + hexText(key) + " after " + hexText(last_) +
           " (" + std::string(kSeeCheckAdvice) + ")";
  }
  // Copied because walkKeys passes a view of a buffer the next step overwrites.
  last_.assign(key);
  return {};
}

}  // namespace rozudida::btree
