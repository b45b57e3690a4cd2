#include "btree/index_repair.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "btree/index_validator.h"
#include "dbfiles/index_layout.h"

namespace rozudida::btree {
namespace {

// Enough to list every orphan that a failed insertion can leave, with room for far more; a file
// with more findings than this is removed, not mended.
constexpr size_t kMaxFindings = 100000;

// Cuts the file back to the header's length, after the orphans at its end (the nodes appended
// last, when the links to them were never written) have been dropped from that length; false
// when an orphan lies elsewhere or a call failed.
bool mend(platform::FileSystem& files, platform::FileHandle handle, const IndexReport& report) {
  dbfiles::IndexHeader header = report.shape.header;
  std::vector<uint32_t> orphans;
  for (const IndexFinding& finding : report.findings) {
    if (finding.kind == FindingKind::Orphan) {
      orphans.push_back(finding.position);
    }
  }
  std::sort(orphans.begin(), orphans.end());
  while (!orphans.empty() && uint64_t{orphans.back()} + report.shape.nodeSize == header.nextNodePosition) {
    header.nextNodePosition -= report.shape.nodeSize;
    orphans.pop_back();
  }
  if (!orphans.empty()) {
    return false;
  }
  if (header.nextNodePosition != report.shape.header.nextNodePosition) {
    std::byte bytes[dbfiles::kIndexHeaderSize];
    dbfiles::encodeIndexHeader(header, bytes);
    if (!files.seek(handle, 0) ||
        files.write(handle, bytes) != static_cast<int32_t>(dbfiles::kIndexHeaderSize)) {
      return false;
    }
  }
  return files.truncate(handle, header.nextNodePosition);
}

}  // namespace

IndexRepair repairIndexFile(platform::FileSystem& files, std::string_view fileName, uint16_t keyLength,
                            uint16_t order) {
  const ValidationOptions options{keyLength, order, kMaxFindings};
  const IndexReport report = validateIndexFile(files, fileName, options);
  if (report.soundExcept({FindingKind::Orphan, FindingKind::TrailingBytes})) {
    const platform::FileHandle handle =
        files.open(fileName, platform::open_mode::kReadWrite | platform::open_mode::kShareDenyNone);
    if (handle != platform::kNoFile) {
      // Kept only on stable storage, the mending included: a flush that failed before, in the
      // run that wrote the file, fails again.
      const bool kept = (report.sound() || mend(files, handle, report)) && files.flush(handle);
      const bool closed = files.close(handle);
      if (kept && closed && report.sound()) {
        return IndexRepair::Sound;
      }
      if (kept && closed && validateIndexFile(files, fileName, options).sound()) {
        return IndexRepair::Repaired;
      }
    }
  }
  // 2: there was no file to begin with.
  const int removed = files.remove(fileName);
  return removed == 0 || removed == 2 ? IndexRepair::Removed : IndexRepair::Failed;
}

}  // namespace rozudida::btree
