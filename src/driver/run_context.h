// What the steps of one run share: the platform, the toolkit, the one ScreenParams block, the
// DriverState and the files the run holds open. Internal to the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/node_cache.h"
#include "driver/driver_state.h"
#include "driver/merge_run.h"
#include "driver/status_panel_memo.h"
#include "platform/platform.h"
#include "toolkit/file_tools.h"
#include "toolkit/screen_params.h"
#include "toolkit/screen_tools.h"

namespace rozudida::driver {

struct RunContext {
  RunContext(platform::Platform& p, const RunOptions& o)
      : platform(p), options(o), screenTools(p.screen), fileTools(p.files), indexEngine(p.files) {}

  platform::Platform& platform;
  RunOptions options;
  toolkit::ScreenTools screenTools;
  toolkit::FileTools fileTools;
  toolkit::ScreenParams params;  // set field by field just before each screen call
  DriverState state;
  EndNote note;                       // what the step that ends the run notes for the line on standard error
  std::vector<LeftOutBytes> leftOut;  // found by start-up: inputs whose last bytes are no record
  bool unguarded = false;             // start-up could not lock the directory: other runs are not kept out
  std::optional<IndexSpace> indexSpace;  // found before the prompt: the disk may not hold the index
  // Given to N-VORK.DAT and N-VORK.NDX from their creation under temporary names on: VORK.DAT's
  // rights, as the checks before the prompt found them.
  platform::NewFileRights outputRights = platform::kOwnerOnlyRights;
  PanelMemo panelMemo;  // what the last panel refresh drew; lets the next write only what changed
  // The merge, read by the index pass through this handle from the sort's end until it is named
  // or removed, whatever its name meanwhile.
  platform::FileHandle dataFile = platform::kNoFile;
  // The complete merge under its own name ("N-VORK.$00") from the sort's end until it takes the
  // name N-VORK.DAT or is removed; empty otherwise.
  std::string mergeTemp;
  // The earlier N-VORK.NDX has been deleted, or there was none (on stable storage or not yet).
  bool indexDeleted = false;
  // The earlier N-VORK.NDX is gone (or there was none) and that is on stable storage: from then on
  // the merge may take the name N-VORK.DAT, and every end but a failed read of it gives it that name.
  bool indexNameFree = false;
  // N-VORK.DAT is the merge and its directory is flushed: only then may an index of it take the
  // name N-VORK.NDX.
  bool mergeNamed = false;
  btree::BtreeEngine indexEngine;
  // The index engine's work area: allocated once by the index step, zero-filled, never moved or
  // released before the run ends.
  std::vector<uint16_t> workWords;
  std::optional<btree::BtreeWorkArea> workArea;  // a view of workWords once allocated
  // The new index's file until it takes the name N-VORK.NDX or is removed, or empty.
  std::string indexTemp;
  // The files this run wrote, N-VORK.DAT (from the sort) and the index (from its creation), when
  // the file system tells: the run finishes only while their names still stand for them.
  std::optional<platform::FileIdentity> mergedFile;
  std::optional<platform::FileIdentity> indexFile;
  // The index's nodes on their way to its file: bounded, written out in position order.
  btree::NodeCache indexCache;
};

}  // namespace rozudida::driver
