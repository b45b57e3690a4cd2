/*
 * Checks that a read-only layer over a file system serves reads and refuses changes by itself. A
 * counting layer sits between it and the host, so the test can tell a call refused at the top from
 * one passed on and refused below.
 */
#include "platform/read_only_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

using testing::FaultyFileSystem;
using testing::FileOp;
using testing::TempDir;

// A file of mode 0444: the host refuses write access to it even to root, so an open that
// succeeds here was passed on for reading.
TEST(ReadOnlyFileSystem, ReadsThroughAnyOpenModeAndNeverReachesAWrite) {
  TempDir dir;
  dir.write("INDEX.NDX", "sixteen bytes...and more");
  ASSERT_EQ(::chmod(dir.file("INDEX.NDX").c_str(), 0444), 0);
  HostFileSystem host(dir.path());
  FaultyFileSystem counted(host);
  ReadOnlyFileSystem files(counted);

  // Checks the premise first: if the host allowed this open, the successful opens below would
  // prove nothing.
  ASSERT_EQ(host.open("INDEX.NDX", open_mode::kReadWrite), kNoFile);
  for (const uint8_t mode : {uint8_t{open_mode::kReadWrite | open_mode::kShareDenyNone},
                             uint8_t{open_mode::kWrite}, uint8_t{open_mode::kRead}}) {
    const FileHandle handle = files.open("index.ndx", mode);
    ASSERT_NE(handle, kNoFile) << int{mode};
    std::string head(7, '\0');
    EXPECT_EQ(files.read(handle, std::as_writable_bytes(std::span<char>(head))), 7);
    EXPECT_EQ(head, "sixteen");
    EXPECT_EQ(files.length(handle), 24);
    EXPECT_TRUE(files.seek(handle, 0));
    const std::string text = "changed";
    // The write fails whatever mode the open asked for, and the handle stays usable: the close
    // below still succeeds.
    EXPECT_EQ(files.write(handle, std::as_bytes(std::span<const char>(text))), -1);
    EXPECT_FALSE(files.reserve(handle, 4096));
    EXPECT_FALSE(files.preallocate(handle, 4096));
    EXPECT_TRUE(files.close(handle));
  }
  EXPECT_EQ(files.create("NEW.NDX"), kNoFile);
  EXPECT_EQ(files.remove("INDEX.NDX"), 5);
  EXPECT_FALSE(files.rename("INDEX.NDX", "OTHER.NDX"));
  EXPECT_FALSE(files.setAttributes("INDEX.NDX", attribute::kNormal));
  EXPECT_EQ(files.find("*.NDX", attribute::kNormal).size(), 1u);

  // The host could refuse a write to such a file as well, so the failures above are not enough. A
  // count of 0 shows that none of these operations was passed on.
  EXPECT_EQ(counted.count({FileOp::Create, FileOp::Write, FileOp::Reserve, FileOp::Remove,
                           FileOp::SetAttributes, FileOp::Rename}),
            0);
  EXPECT_EQ(dir.read("INDEX.NDX"), "sixteen bytes...and more");
  EXPECT_FALSE(dir.exists("NEW.NDX"));
}

}  // namespace
}  // namespace rozudida::platform
