// HostFileSystem's calls by name: how names find their entries, the directory search, and the
// calls that remove, rename and link entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/host_file_system.h"
#include "host_file_test_support.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

using testing::TempDir;

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& entry : entries) {
    out.push_back(entry.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HostFileSystem, ResolvesNamesWithoutRegardToCase) {
  TempDir dir;
  ::mkdir(dir.file("Old").c_str(), 0755);
  dir.write("Old/backup.dat", "abc");
  dir.write("vork.dat", "12345");
  HostFileSystem files(dir.path());

  EXPECT_EQ(files.resolve("VORK.DAT"), dir.file("vork.dat"));
  EXPECT_EQ(files.resolve("OLD\\BACKUP.DAT"), dir.file("Old/backup.dat"));
  EXPECT_EQ(files.resolve("old/BACKUP.dat"), dir.file("Old/backup.dat"));
  // A new name keeps its spelling.
  EXPECT_EQ(files.resolve("N-VORK.NDX"), dir.file("N-VORK.NDX"));

  const FileHandle handle = files.open("OLD\\BACKUP.DAT", open_mode::kRead);
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(readAll(files, handle, 10), "abc");
  EXPECT_TRUE(files.close(handle));
}

// For tools that take Linux names: each name as written, a backslash one of its characters.
TEST(HostFileSystem, ResolvesNamesAsWrittenWhenAsked) {
  TempDir dir;
  ::mkdir(dir.file("Old").c_str(), 0755);
  dir.write("Old/backup.dat", "abc");
  HostFileSystem files(dir.path(), HostFileSystem::Names::AsWritten);

  EXPECT_EQ(files.resolve("old/BACKUP.dat"), dir.file("old/BACKUP.dat"));
  EXPECT_EQ(files.resolve("Old\\backup.dat"), dir.file("Old\\backup.dat"));
  EXPECT_EQ(files.resolve("/tmp/x.dat"), "/tmp/x.dat");
  EXPECT_EQ(files.open("OLD/BACKUP.DAT", open_mode::kRead), kNoFile);
  const FileHandle made = files.create("Old\\backup.dat");
  ASSERT_NE(made, kNoFile);
  EXPECT_TRUE(files.close(made));
  EXPECT_TRUE(dir.exists("Old\\backup.dat"));
  EXPECT_EQ(dir.read("Old/backup.dat"), "abc");
}

// What an entry is, a link itself and not what it leads to.
TEST(HostFileSystem, TellsWhatAnEntryIs) {
  TempDir dir;
  dir.write("FILE.DAT", "abc");
  ::mkdir(dir.file("DIR").c_str(), 0755);
  ASSERT_EQ(::symlink("DIR", dir.file("LINK.DAT").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("FIFO.DAT").c_str(), 0644), 0);
  HostFileSystem files(dir.path());
  struct Case {
    const char* name;
    int error;
    EntryKind kind;
  };
  const Case cases[] = {
      {"file.dat", 0, EntryKind::File},
      {"DIR", 0, EntryKind::Directory},
      {"LINK.DAT", 0, EntryKind::Link},
      {"FIFO.DAT", 0, EntryKind::Other},
      {"NONE.DAT", ENOENT, {}},
      {"FILE.DAT/X", ENOTDIR, {}},
      {"", ENOENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryKind kind{};
    EXPECT_EQ(files.entryKind(c.name, kind), c.error);
    if (c.error == 0) {
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST(HostFileSystem, PrefersAnExactMatch) {
  TempDir dir;
  dir.write("DATA", "upper");
  dir.write("data", "lower");
  HostFileSystem files(dir.path());
  const FileHandle handle = files.open("data", open_mode::kRead);
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(readAll(files, handle, 10), "lower");
  files.close(handle);
}

TEST(HostFileSystem, FindsWithWildcardsAndAttributeClasses) {
  TempDir dir;
  dir.write("sw000001.001", "");
  dir.write("SW000001.TMP", "");
  dir.write("SW000002.001", "");
  ::mkdir(dir.file("sw000003.dir").c_str(), 0755);
  dir.write("ro.dat", "x");
  ::chmod(dir.file("ro.dat").c_str(), 0444);
  HostFileSystem files(dir.path());

  EXPECT_EQ(names(files.find("SW000001.*", attribute::kNormal)),
            (std::vector<std::string>{"SW000001.TMP", "sw000001.001"}));
  EXPECT_EQ(names(files.find("SW00000?.*", attribute::kNormal)).size(), 3u);
  EXPECT_EQ(names(files.find("SW00000?.*", attribute::kDirectory)).size(), 4u);
  const auto readOnly = files.find("RO.DAT", attribute::kNormal);
  ASSERT_EQ(readOnly.size(), 1u);
  EXPECT_EQ(readOnly[0].attributes & attribute::kReadOnly, attribute::kReadOnly);
  EXPECT_TRUE(files.find("", attribute::kNormal).empty());
  EXPECT_TRUE(files.find("MISSING/*.*", attribute::kNormal).empty());
}

// The DOS code, and the system's reason for lastError(kNoFile). A name that cannot be looked at
// (too long, say) may be there: it is refused, never "not found".
TEST(HostFileSystem, ReportsWhyARemoveFails) {
  TempDir dir;
  ::mkdir(dir.file("SUB").c_str(), 0755);
  dir.write("OLD.NDX", "x");
  HostFileSystem files(dir.path());
  const struct {
    std::string name;
    int code;
    int error;
  } cases[] = {
      {"MISSING.NDX", 2, ENOENT}, {"NODIR/MISSING.NDX", 3, ENOENT},         {"SUB", 5, EISDIR},
      {"*.NDX", 2, ENOENT},       {std::string(300, 'N'), 5, ENAMETOOLONG}, {"OLD.NDX", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(files.remove(c.name), c.code);
    EXPECT_EQ(files.lastError(kNoFile), c.error);
  }
  EXPECT_FALSE(dir.exists("OLD.NDX"));
}

// A search says when a call of its own failed, so that "not found" is not taken for the reason;
// a name that is not there is no failure.
TEST(HostFileSystem, ASearchTellsAFailureOfItsOwnCalls) {
  TempDir dir;
  dir.write("A.DAT", "aaaa");
  HostFileSystem files(dir.path());
  EXPECT_TRUE(files.find("A.DAT/*.*", 0).empty());
  EXPECT_EQ(files.lastFindError(), ENOTDIR);
  EXPECT_TRUE(files.find("MISSING.DAT", 0).empty());
  EXPECT_EQ(files.lastFindError(), 0);
  EXPECT_EQ(names(files.find("*.DAT", 0)), std::vector<std::string>{"A.DAT"});
  EXPECT_EQ(files.lastFindError(), 0);
}

// rename() never takes a name that exists; replace() takes it from whatever held it, in one step,
// without writing through it: a file it led to keeps its bytes.
TEST(HostFileSystem, RenamesAndReplacesNamesOnly) {
  TempDir dir;
  dir.write("A.DAT", "aaaa");
  dir.write("B.DAT", "bb");
  dir.write("VORK.DAT", "current records");
  dir.write("LOCKED.DAT", "read-only");
  ::chmod(dir.file("LOCKED.DAT").c_str(), 0444);
  ASSERT_EQ(::symlink("VORK.DAT", dir.file("N-VORK.DAT").c_str()), 0);
  ::mkdir(dir.file("D.DAT").c_str(), 0755);
  HostFileSystem files(dir.path());

  EXPECT_FALSE(files.rename("A.DAT", "b.dat"));
  EXPECT_EQ(files.lastError(kNoFile), EEXIST);
  EXPECT_EQ(dir.read("B.DAT"), "bb");
  // A link that leads nowhere holds its name too.
  ASSERT_EQ(::symlink("NOWHERE", dir.file("E.DAT").c_str()), 0);
  EXPECT_FALSE(files.rename("A.DAT", "E.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), EEXIST);
  EXPECT_FALSE(files.rename("MISSING", "C.DAT"));
  EXPECT_TRUE(files.rename("a.dat", "C.DAT"));
  EXPECT_EQ(dir.read("C.DAT"), "aaaa");

  // A refused replace() keeps its reason, as a failed open does, until a call by name succeeds.
  EXPECT_FALSE(files.replace("MISSING", "B.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), ENOENT);
  EXPECT_FALSE(files.replace("B.DAT", "D.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), EISDIR);
  EXPECT_FALSE(files.replace("B.DAT", "LOCKED.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), EACCES);
  EXPECT_FALSE(files.replace("B.DAT", "NO-DIR/B.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), ENOENT);
  EXPECT_EQ(dir.read("LOCKED.DAT"), "read-only");
  EXPECT_TRUE(files.replace("c.dat", "n-vork.dat"));
  EXPECT_EQ(files.lastError(kNoFile), 0);
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("N-VORK.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("N-VORK.DAT"), "aaaa");
  EXPECT_EQ(dir.read("VORK.DAT"), "current records");
  EXPECT_FALSE(dir.exists("C.DAT"));
  EXPECT_TRUE(files.replace("B.DAT", "FRESH.DAT"));  // a name that is free is simply taken
  EXPECT_EQ(dir.read("FRESH.DAT"), "bb");
}

// link() gives a file a second name and nothing more: one file (its bytes and rights) under both
// names, never a name that exists taken, and a symbolic link linked itself.
TEST(HostFileSystem, LinksAFileUnderASecondNameOnly) {
  TempDir dir;
  dir.write("vork.dat", "current records");
  ::chmod(dir.file("vork.dat").c_str(), 0640);
  dir.write("TAKEN.DAT", "taken");
  ASSERT_EQ(::symlink("NOWHERE.DAT", dir.file("DANGLING.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("vork.dat", dir.file("LINK.DAT").c_str()), 0);
  ::mkdir(dir.file("D.DAT").c_str(), 0755);
  HostFileSystem files(dir.path());

  ASSERT_TRUE(files.link("VORK.DAT", "VORK.DAT.~1~"));
  EXPECT_EQ(files.lastError(kNoFile), 0);
  EXPECT_TRUE(files.sameFile("VORK.DAT", "VORK.DAT.~1~"));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("VORK.DAT.~1~").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_nlink, 2u);

  struct Refusal {
    const char* from;
    const char* to;
    int error;
  };
  for (const Refusal& refusal :
       {Refusal{"VORK.DAT", "taken.dat", EEXIST}, Refusal{"VORK.DAT", "DANGLING.DAT", EEXIST},
        Refusal{"VORK.DAT", "D.DAT", EEXIST}, Refusal{"MISSING.DAT", "NEW.DAT", ENOENT},
        Refusal{"VORK.DAT", "NO-DIR/NEW.DAT", ENOENT}, Refusal{"D.DAT", "NEW.DAT", EPERM},
        Refusal{"", "NEW.DAT", ENOENT}}) {
    SCOPED_TRACE(std::string(refusal.from) + " -> " + refusal.to);
    EXPECT_FALSE(files.link(refusal.from, refusal.to));
    EXPECT_EQ(files.lastError(kNoFile), refusal.error);
  }
  EXPECT_EQ(dir.read("TAKEN.DAT"), "taken");
  EXPECT_FALSE(dir.exists("NEW.DAT"));

  ASSERT_TRUE(files.link("LINK.DAT", "LINK.DAT.~1~"));
  ASSERT_EQ(::lstat(dir.file("LINK.DAT.~1~").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A symbolic link is an entry of its own, also one that leads nowhere: it is listed, its name is
// taken, and deleting it deletes the link; it has no attributes, so a deletion that clears them
// first never changes the file it leads to.
TEST(HostFileSystem, ListsAndDeletesLinksAsEntriesOfTheirOwn) {
  TempDir dir;
  dir.write("VORK.NDX", "current index");
  ::chmod(dir.file("VORK.NDX").c_str(), 0444);
  ASSERT_EQ(::symlink("VORK.NDX", dir.file("N-VORK.NDX").c_str()), 0);
  ASSERT_EQ(::symlink("NOWHERE.NDX", dir.file("OLD.NDX").c_str()), 0);
  ASSERT_EQ(::symlink("NOWHERE.001", dir.file("SW000001.001").c_str()), 0);
  HostFileSystem files(dir.path());
  EXPECT_EQ(names(files.find("SW000001.*", attribute::kNormal)), std::vector<std::string>{"SW000001.001"});
  const std::vector<DirEntry> dangling = files.find("old.ndx", attribute::kNormal);
  ASSERT_EQ(dangling.size(), 1u);
  EXPECT_EQ(dangling[0].attributes, attribute::kNormal);
  EXPECT_EQ(dangling[0].size, 0u);
  EXPECT_TRUE(dangling[0].leadsToNoFile);
  const std::vector<DirEntry> leading = files.find("N-VORK.NDX", attribute::kNormal);
  ASSERT_EQ(leading.size(), 1u);
  EXPECT_EQ(leading[0].attributes, attribute::kNormal);
  EXPECT_EQ(leading[0].size, 13u);
  EXPECT_FALSE(leading[0].leadsToNoFile);

  EXPECT_TRUE(files.setAttributes("N-VORK.NDX", attribute::kNormal));
  EXPECT_FALSE(files.setAttributes("N-VORK.NDX", attribute::kReadOnly));
  EXPECT_EQ(files.remove("N-VORK.NDX"), 0);
  EXPECT_EQ(files.remove("OLD.NDX"), 0);
  struct stat st;
  EXPECT_NE(::lstat(dir.file("N-VORK.NDX").c_str(), &st), 0);
  EXPECT_NE(::lstat(dir.file("OLD.NDX").c_str(), &st), 0);
  ASSERT_EQ(::stat(dir.file("VORK.NDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(dir.read("VORK.NDX"), "current index");
  EXPECT_EQ(files.open("SW000001.001", open_mode::kRead), kNoFile);
}

}  // namespace
}  // namespace rozudida::platform
