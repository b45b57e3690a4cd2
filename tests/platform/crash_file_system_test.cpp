/*
 * Checks a wrapper that works out which directory contents a power cut could leave behind. The
 * wrapper sits on a host file system over a temporary directory; a test makes calls through it,
 * asks for the possible states and compares them with a list written out by hand. File data and
 * directory entries become durable separately: flush covers the bytes of a file, flushDirectory
 * the changes to names. Further tests stop the wrapper after a set number of calls, and write one
 * state out as real files.
 */
#include "crash_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::testing {
namespace {

using platform::FileHandle;
using platform::kNoFile;
using Files = std::map<std::string, std::string>;  // name -> bytes

int32_t put(platform::FileSystem& files, FileHandle handle, std::string_view text) {
  return files.write(handle, std::as_bytes(std::span<const char>(text)));
}

// A new file holding `text`, flushed when `flushed`, and closed.
void createFile(platform::FileSystem& files, std::string_view name, std::string_view text, bool flushed) {
  const FileHandle handle = files.create(name);
  // A fatal assertion in a helper returns from the helper alone, so the calling test or lambda
  // goes on after a failure here.
  ASSERT_NE(handle, kNoFile) << name;
  ASSERT_EQ(put(files, handle, text), static_cast<int32_t>(text.size()));
  // This covers the bytes only. The new name stays an unflushed directory change until the caller
  // calls flushDirectory.
  if (flushed) {
    ASSERT_TRUE(files.flush(handle));
  }
  ASSERT_TRUE(files.close(handle));
}

// Reduces the states to their files. The set drops the order and merges choices of kept changes
// that leave equal files, so a test lists each outcome once.
std::set<Files> statesOf(const CrashFileSystem& files) {
  std::set<Files> states;
  for (const PowerCutState& state : files.powerCutStates()) {
    states.insert(state.files());
  }
  return states;
}

// The outcomes are compared as a complete set, so a missing state fails a case as well as one too
// many.
struct Case {
  const char* what;
  std::function<void(platform::FileSystem&)> calls;
  std::set<Files> states;  // every state a power cut after the calls may leave
};

// The directory starts with OLD.DAT, on stable storage.
TEST(CrashFileSystem, KeepsWhatFlushesMadeDurableAndTriesEveryUnflushedDirectoryChange) {
  const Files old{{"OLD.DAT", "old data"}};
  const Case cases[] = {
      {"a flushed file in a flushed directory survives",
       [](auto& f) {
         createFile(f, "A", "data", true);
         ASSERT_TRUE(f.flushDirectory("A"));
       },
       {{{"OLD.DAT", "old data"}, {"A", "data"}}}},
      {"an unflushed write is lost, a truncation too",
       [](auto& f) {
         const FileHandle handle = f.create("A");
         ASSERT_EQ(put(f, handle, "data"), 4);
         ASSERT_TRUE(f.flush(handle));
         ASSERT_TRUE(f.flushDirectory("A"));
         // These 9 bytes and the cut to 2 come after the last flush, and close does not flush.
         // What stays is "data", neither "data and more" nor "da".
         ASSERT_EQ(put(f, handle, " and more"), 9);
         ASSERT_TRUE(f.truncate(handle, 2));
         ASSERT_TRUE(f.close(handle));
       },
       {{{"OLD.DAT", "old data"}, {"A", "data"}}}},
      {"a file never flushed is empty, startFlush and flushBehindWrites make nothing durable",
       [](auto& f) {
         const FileHandle handle = f.create("A");
         (void)f.flushBehindWrites(handle);
         ASSERT_EQ(put(f, handle, "data"), 4);
         (void)f.startFlush(handle);
         ASSERT_TRUE(f.close(handle));
         ASSERT_TRUE(f.flushDirectory("A"));
       },
       {{{"OLD.DAT", "old data"}, {"A", ""}}}},
      {"an unflushed create may or may not be kept",
       [](auto& f) { createFile(f, "A", "data", true); },
       {old, {{"OLD.DAT", "old data"}, {"A", "data"}}}},
      {"an unflushed rename may or may not be kept; the file keeps its flushed data",
       [](auto& f) {
         createFile(f, "A", "data", true);
         ASSERT_TRUE(f.flushDirectory("A"));
         ASSERT_TRUE(f.rename("A", "B"));
       },
       {{{"OLD.DAT", "old data"}, {"A", "data"}}, {{"OLD.DAT", "old data"}, {"B", "data"}}}},
      {"a flushed rename: the file keeps its flushed data under the new name",
       [](auto& f) {
         createFile(f, "A", "data", true);
         ASSERT_TRUE(f.rename("A", "B"));
         // One directory flush settles both the create and the rename before it, so a single state
         // is left.
         ASSERT_TRUE(f.flushDirectory("B"));
       },
       {{{"OLD.DAT", "old data"}, {"B", "data"}}}},
      {"the rename of a file whose create was not kept is not kept either",
       [](auto& f) {
         createFile(f, "A", "data", true);
         // Two pending changes give four choices but three states: the rename alone has no A to
         // act on and leaves the directory as it was.
         ASSERT_TRUE(f.rename("A", "B"));
       },
       {old, {{"OLD.DAT", "old data"}, {"A", "data"}}, {{"OLD.DAT", "old data"}, {"B", "data"}}}},
      {"a replace takes the name of what it replaces, or not",
       [](auto& f) {
         createFile(f, "A", "new", true);
         ASSERT_TRUE(f.flushDirectory("A"));
         // The target keeps its stored spelling: the state says OLD.DAT though the call says
         // old.dat.
         ASSERT_TRUE(f.replace("A", "old.dat"));
       },
       {{{"OLD.DAT", "old data"}, {"A", "new"}}, {{"OLD.DAT", "new"}}}},
      {"an unflushed link may or may not be kept; both names stand for one file",
       [](auto& f) {
         ASSERT_TRUE(f.link("OLD.DAT", "BACKUP.DAT"));
         const FileHandle handle = f.open("BACKUP.DAT", platform::open_mode::kReadWrite);
         // The handle starts at position 0, so "old data" becomes "NEW data". The flush is of the
         // file and not of a name, so OLD.DAT has the new bytes even where the link is lost.
         ASSERT_EQ(put(f, handle, "NEW"), 3);
         ASSERT_TRUE(f.flush(handle));
         ASSERT_TRUE(f.close(handle));
       },
       {{{"OLD.DAT", "NEW data"}}, {{"OLD.DAT", "NEW data"}, {"BACKUP.DAT", "NEW data"}}}},
      {"the link of a file whose create was not kept is not kept either",
       [](auto& f) {
         createFile(f, "A", "data", true);
         ASSERT_TRUE(f.link("A", "B"));
       },
       {old,
        {{"OLD.DAT", "old data"}, {"A", "data"}},
        {{"OLD.DAT", "old data"}, {"A", "data"}, {"B", "data"}}}},
      {"a create over a name whose removal was not kept is not kept",
       [](auto& f) {
         ASSERT_EQ(f.remove("OLD.DAT"), 0);
         // The name is free only once the removal is kept, so the create cannot be kept alone.
         // That leaves the old file, an empty directory or the new file.
         createFile(f, "OLD.DAT", "again", true);
       },
       {old, {}, {{"OLD.DAT", "again"}}}},
      {"flushed directory changes stay in order",
       [](auto& f) {
         createFile(f, "A", "data", true);
         ASSERT_TRUE(f.flushDirectory("A"));
         ASSERT_EQ(f.remove("A"), 0);
         ASSERT_TRUE(f.flushDirectory("A"));
       },
       {old}},
      {"writes land at the handle's position, the name matched without regard to case",
       [](auto& f) {
         const FileHandle handle =
             f.open("old.dat", platform::open_mode::kReadWrite | platform::open_mode::kShareDenyNone);
         ASSERT_NE(handle, kNoFile);
         std::string three(3, '\0');
         // The read moves the position to 3, so the "!" lands there and gives "old!data". After
         // the seek to 6, 11 bytes replace "ta" and extend the file to 17.
         ASSERT_EQ(f.read(handle, std::as_writable_bytes(std::span<char>(three))), 3);
         ASSERT_EQ(put(f, handle, "!"), 1);
         ASSERT_TRUE(f.seek(handle, 6));
         ASSERT_EQ(put(f, handle, "TA and more"), 11);
         ASSERT_TRUE(f.flush(handle));
         ASSERT_TRUE(f.close(handle));
       },
       {{{"OLD.DAT", "old!daTA and more"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("OLD.DAT", "old data");
    platform::HostFileSystem host(dir.path());
    // Built after OLD.DAT is written, so that the file belongs to the durable start and is not a
    // pending change.
    CrashFileSystem files(host);
    c.calls(files);
    EXPECT_EQ(statesOf(files), c.states);
  }
}

TEST(CrashFileSystem, EveryCallAfterTheCrashFailsAndTheStateIsThatOfTheCrash) {
  TempDir dir;
  dir.write("OLD.DAT", "old data");
  platform::HostFileSystem host(dir.path());
  CrashFileSystem files(host);
  // Lets the create and the write through. The write still succeeds, and the crash is in force as
  // soon as it returns.
  files.crashAfter(2);
  const FileHandle handle = files.create("A");
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(put(files, handle, "data"), 4);
  EXPECT_TRUE(files.crashed());
  EXPECT_FALSE(files.flush(handle));
  EXPECT_FALSE(files.flushDirectory("A"));
  EXPECT_FALSE(files.seek(handle, 0));
  std::string byte(1, '\0');
  EXPECT_EQ(files.read(handle, std::as_writable_bytes(std::span<char>(byte))), -1);
  EXPECT_EQ(files.lastError(handle), EIO);
  EXPECT_FALSE(files.close(handle));
  EXPECT_EQ(files.open("OLD.DAT", platform::open_mode::kRead), kNoFile);
  EXPECT_EQ(files.create("B"), kNoFile);
  EXPECT_EQ(files.remove("OLD.DAT"), 5);
  EXPECT_TRUE(files.find("*", platform::attribute::kNormal).empty());
  EXPECT_FALSE(dir.exists("B"));
  EXPECT_TRUE(dir.exists("OLD.DAT"));
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"create A", "write A 4 bytes at 0"}));
  // Neither the name nor the bytes of A were flushed, so A is missing, or there and empty.
  EXPECT_EQ(statesOf(files),
            (std::set<Files>{{{"OLD.DAT", "old data"}}, {{"OLD.DAT", "old data"}, {"A", ""}}}));
}

// The names of one file, there from the start or linked since, are hard links of one file.
TEST(CrashFileSystem, MaterialisesAStateIntoADirectory) {
  TempDir dir;
  dir.write("OLD.DAT", "old data");
  platform::HostFileSystem host(dir.path());
  ASSERT_TRUE(host.link("OLD.DAT", "SECOND.DAT"));
  CrashFileSystem files(host);
  createFile(files, "A", "data", true);
  // OLD.DAT now names the file made as A, while SECOND.DAT keeps the old one. The link below
  // therefore gives THIRD.DAT the new file, and the write through SECOND.DAT changes the old file
  // only.
  ASSERT_TRUE(files.replace("A", "OLD.DAT"));
  ASSERT_TRUE(files.link("OLD.DAT", "THIRD.DAT"));
  const FileHandle handle = files.open("SECOND.DAT", platform::open_mode::kReadWrite);
  ASSERT_EQ(put(files, handle, "OLD"), 3);
  ASSERT_TRUE(files.flush(handle));
  ASSERT_TRUE(files.close(handle));
  const std::vector<PowerCutState> states = files.powerCutStates();
  // Three changes have eight subsets, but the replace needs the created A and the link needs the
  // replaced OLD.DAT. That leaves none, the create, the create with the replace, and all three.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states.front().kept, "no unflushed directory change");
  EXPECT_EQ(states.back().kept, "create A, replace A OLD.DAT, link OLD.DAT THIRD.DAT");
  EXPECT_EQ(states.back().read("SECOND.DAT"), "OLD data");
  EXPECT_EQ(states.back().read("A"), std::nullopt);

  TempDir cut;
  states.back().materialise(cut.path());
  EXPECT_EQ(cut.read("OLD.DAT"), "data");
  EXPECT_EQ(cut.read("THIRD.DAT"), "data");
  EXPECT_EQ(cut.read("SECOND.DAT"), "OLD data");
  EXPECT_FALSE(cut.exists("A"));
  // Equal bytes would not tell a hard link from a copy, so the identity of the files is checked
  // too.
  platform::HostFileSystem materialised(cut.path());
  EXPECT_TRUE(materialised.sameFile("OLD.DAT", "THIRD.DAT"));
  EXPECT_FALSE(materialised.sameFile("OLD.DAT", "SECOND.DAT"));
}

}  // namespace
}  // namespace rozudida::testing
