// The benchmark programs measure what they say they measure: bench/index_pass runs the index step
// of a whole run over N-VORK.DAT in place.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

// The pass alone writes the index that a whole run writes over the same N-VORK.DAT, byte for byte,
// and leaves N-VORK.DAT as it was; a pass that cannot finish says so by its exit status, so that a
// failed run never passes for a fast one.
TEST(IndexPassBench, WritesTheIndexOfAWholeRun) {
  ROZUDIDA_REQUIRE_BINARIES();
  testing::TempDir dir;
  makeSample(dir.file("VORK.DAT"), 3000, 1, false);
  makeSample(dir.file("OTHER.DAT"), 2000, 2, false);
  const std::string in = "cd " + shellQuoted(dir.path()) + " && ";
  const std::string pass = shellQuoted(binDirectory() + "/index_pass") + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(
      runCommand(in + "printf Y | " + shellQuoted(binDirectory() + "/rozudida") + " OTHER >/dev/null 2>&1")
          .exitCode,
      0);
  const std::string whole = dir.read("N-VORK.NDX");
  const std::string merged = dir.read("N-VORK.DAT");
  ASSERT_EQ(runCommand(in + "rm N-VORK.NDX && " + pass).exitCode, 0);
  EXPECT_TRUE(dir.read("N-VORK.NDX") == whole) << "the index of the whole run";
  EXPECT_TRUE(dir.read("N-VORK.DAT") == merged);
  EXPECT_EQ(runCommand(in + "rm N-VORK.DAT N-VORK.NDX && " + pass).exitCode, 1);
}

}  // namespace
}  // namespace rozudida::e2e
