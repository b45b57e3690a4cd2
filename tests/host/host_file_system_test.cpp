#include "host/host_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_file_test_support.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

using testing::TempDir;

std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

TEST(HostFileSystem, RefusesASecondExclusiveOpen) {
  TempDir dir;
  dir.write("VORK.DAT", "x");
  HostFileSystem files(dir.path());
  HostFileSystem otherProgram(dir.path());
  const uint8_t exclusive = open_mode::kRead | open_mode::kShareDenyReadWrite;

  const FileHandle first = files.open("VORK.DAT", exclusive);
  ASSERT_NE(first, kNoFile);
  EXPECT_EQ(files.open("VORK.DAT", exclusive), kNoFile);
  EXPECT_EQ(otherProgram.open("vork.dat", exclusive), kNoFile);
  // Deny-none opens take no lock.
  const FileHandle shared = files.open("VORK.DAT", open_mode::kRead | open_mode::kShareDenyNone);
  EXPECT_NE(shared, kNoFile);
  EXPECT_TRUE(files.close(shared));
  EXPECT_TRUE(files.close(first));
  const FileHandle again = otherProgram.open("VORK.DAT", exclusive);
  EXPECT_NE(again, kNoFile);
  otherProgram.close(again);
}

TEST(HostFileSystem, KeepsTheReadOnlyAttributeEvenForRoot) {
  TempDir dir;
  dir.write("N-VORK.DAT", "old");
  ::chmod(dir.file("N-VORK.DAT").c_str(), 0444);
  HostFileSystem files(dir.path());

  EXPECT_EQ(files.open("N-VORK.DAT", open_mode::kReadWrite), kNoFile);
  EXPECT_EQ(files.create("N-VORK.DAT"), kNoFile);
  EXPECT_EQ(files.lastError(kNoFile), EEXIST);
  EXPECT_EQ(files.remove("N-VORK.DAT"), 5);
  EXPECT_EQ(dir.read("N-VORK.DAT"), "old");

  ASSERT_TRUE(files.setAttributes("n-vork.dat", attribute::kNormal));
  // An open that succeeds clears the error: it is no reason for a later failure.
  const FileHandle opened = files.open("N-VORK.DAT", open_mode::kReadWrite);
  EXPECT_NE(opened, kNoFile);
  EXPECT_EQ(files.lastError(kNoFile), 0);
  files.close(opened);
  EXPECT_EQ(files.remove("N-VORK.DAT"), 0);
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));
}

// A failed close keeps its reason with the handle's number until the number is given to another
// file. (The descriptor is closed beneath the handle, so that the host's close fails with EBADF.)
TEST(HostFileSystem, AFailedCloseKeepsItsReasonUntilTheNumberIsGivenAgain) {
  TempDir dir;
  dir.write("A.DAT", "aaaa");
  HostFileSystem files(dir.path());
  const FileHandle handle = files.open("A.DAT", open_mode::kRead);
  ASSERT_NE(handle, kNoFile);
  int closed = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == dir.file("A.DAT")) {
      ASSERT_EQ(::close(fd), 0);
      ++closed;
    }
  }
  ASSERT_EQ(closed, 1);
  EXPECT_FALSE(files.close(handle));
  EXPECT_EQ(files.lastError(handle), EBADF);
  EXPECT_EQ(files.open("A.DAT", open_mode::kRead), handle);
  EXPECT_EQ(files.lastError(handle), 0);
  EXPECT_TRUE(files.close(handle));
  EXPECT_EQ(files.lastError(handle), 0);
}

TEST(HostFileSystem, ReadsWritesAndReservesThroughHandles) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("INDEX.NDX");
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(files.length(handle), 0);

  EXPECT_EQ(files.write(handle, bytesOf("header..")), 8);
  ASSERT_TRUE(files.reserve(handle, 4096));
  EXPECT_EQ(files.length(handle), 8);  // space is allocated, the length stays what was written
  ASSERT_TRUE(files.seek(handle, 4000));
  EXPECT_EQ(files.write(handle, bytesOf("node")), 4);  // beyond the end: the gap reads as zeros
  ASSERT_TRUE(files.seek(handle, 4094));
  EXPECT_EQ(files.write(handle, bytesOf("tail")), 4);
  EXPECT_EQ(files.length(handle), 4098);
  ASSERT_TRUE(files.seek(handle, 0));
  EXPECT_EQ(files.write(handle, bytesOf("HEAD")), 4);  // in place, through the mapping

  // Another program sees every byte at once (the mapping is shared with the file), and a length
  // that is what was written, also while the file is open.
  const std::string whileOpen = dir.read("INDEX.NDX");
  ASSERT_EQ(whileOpen.size(), 4098u);
  EXPECT_EQ(whileOpen.substr(0, 8), "HEADer..");
  EXPECT_EQ(whileOpen.substr(8, 8), std::string(8, '\0'));
  EXPECT_EQ(whileOpen.substr(4000, 4), "node");
  EXPECT_EQ(whileOpen.substr(4094, 4), "tail");

  ASSERT_TRUE(files.seek(handle, 4090));
  EXPECT_EQ(readAll(files, handle, 100), std::string(4, '\0') + "tail");
  ASSERT_TRUE(files.seek(handle, 5000));
  EXPECT_EQ(readAll(files, handle, 10), "");
  EXPECT_TRUE(files.close(handle));
  EXPECT_EQ(dir.read("INDEX.NDX").size(), 4098u);
  EXPECT_FALSE(files.close(handle));
  EXPECT_FALSE(files.close(kNoFile));
  EXPECT_EQ(files.read(handle, {}), -1);
}

// Large reads take another way than small ones (a system call, not the mapping): the same bytes,
// and the same logical end, reserved space or not.
TEST(HostFileSystem, LargeReadsSeeWhatSmallOnesSee) {
  TempDir dir;
  std::string content(200 << 10, '\0');
  for (size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>('a' + i % 23);
  }
  dir.write("DATA.DAT", content);
  HostFileSystem files(dir.path());
  const FileHandle input = files.open("DATA.DAT", open_mode::kRead);
  ASSERT_NE(input, kNoFile);
  ASSERT_TRUE(files.seek(input, 50 << 10));
  EXPECT_EQ(readAll(files, input, 100 << 10), content.substr(50 << 10, 100 << 10));
  EXPECT_EQ(readAll(files, input, 100 << 10), content.substr(150 << 10));  // short at the end
  EXPECT_EQ(readAll(files, input, 100 << 10), "");
  EXPECT_TRUE(files.close(input));

  const FileHandle grown = files.create("GROWN.DAT");
  ASSERT_NE(grown, kNoFile);
  ASSERT_EQ(files.write(grown, bytesOf(content.substr(0, 70 << 10))), 70 << 10);
  ASSERT_TRUE(files.reserve(grown, 80 << 10));  // space past the end, not part of the file
  ASSERT_TRUE(files.seek(grown, 0));
  EXPECT_EQ(readAll(files, grown, 1 << 20), content.substr(0, 70 << 10));
  ASSERT_TRUE(files.seek(grown, (70 << 10) - 10));
  EXPECT_EQ(readAll(files, grown, 100), content.substr((70 << 10) - 10, 10));
  EXPECT_TRUE(files.close(grown));
}

// A write of pieces (the node cache's runs, from slots that lie apart) stores what the pieces laid
// end to end hold: large ones in gathered calls of a bounded number of pieces, small ones through
// the mapping; past the end, the gap reads as zeros; the position and the length follow.
TEST(HostFileSystem, WritesPiecesAsOneWriteOfTheirBytes) {
  struct Case {
    const char* what;
    size_t pieces;
    size_t pieceBytes;
    uint32_t at;  // the first node at 810, the file's end
  };
  const Case cases[] = {
      {"two pieces past the mapping's size", 2, 40 << 10, 810},
      {"more pieces than one gathered call takes", 150, 810, 810},
      {"pieces of one node each, past a gap", 100, 810, 8100},
      {"small pieces, through the mapping", 3, 810, 0},
      {"one piece", 1, 100 << 10, 810},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HostFileSystem files(dir.path());
    const FileHandle handle = files.create("PIECES.NDX");
    ASSERT_NE(handle, kNoFile);
    std::string expected(810 * 4, 'H');
    ASSERT_EQ(files.write(handle, bytesOf(expected)), static_cast<int32_t>(expected.size()));
    expected.resize(std::max<size_t>(expected.size(), c.at), '\0');
    std::vector<std::string> texts;
    for (size_t i = 0; i < c.pieces; ++i) {
      texts.emplace_back(c.pieceBytes, static_cast<char>('a' + i % 26));
    }
    std::vector<std::span<const std::byte>> pieces;
    std::string joined;
    for (const std::string& text : texts) {
      pieces.push_back(bytesOf(text));
      joined += text;
    }
    expected.replace(c.at, std::min(joined.size(), expected.size() - c.at), joined);
    ASSERT_TRUE(files.seek(handle, c.at));
    EXPECT_EQ(files.writePieces(handle, pieces), static_cast<int32_t>(joined.size()));
    EXPECT_EQ(files.length(handle), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(files.write(handle, bytesOf("next")), 4);  // at the position the pieces left
    expected.replace(c.at + joined.size(), std::min<size_t>(4, expected.size() - c.at - joined.size()),
                     "next");
    EXPECT_TRUE(files.close(handle));
    EXPECT_TRUE(dir.read("PIECES.NDX") == expected);
  }
}

// Space preallocated past the end changes no length; what was not written is given back at close.
TEST(HostFileSystem, PreallocatesWithoutChangingTheLength) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("OUT.DAT");
  ASSERT_NE(handle, kNoFile);
  if (!files.preallocate(handle, 4 << 20)) {
    files.close(handle);
    GTEST_SKIP() << "the file system here cannot allocate space past a file's end";
  }
  EXPECT_EQ(files.length(handle), 0);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("OUT.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_GE(st.st_blocks * 512, 4 << 20);
  EXPECT_EQ(files.write(handle, bytesOf("written")), 7);
  EXPECT_EQ(files.length(handle), 7);
  EXPECT_TRUE(files.close(handle));
  ASSERT_EQ(::stat(dir.file("OUT.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  EXPECT_EQ(dir.read("OUT.DAT"), "written");
}

// A cut drops the bytes past the new length and the space reserved past them, for every handle of
// the file; it never lengthens a file, and needs write access.
TEST(HostFileSystem, CutsAFileBackButNeverLengthensIt) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("BIG.NDX");
  ASSERT_NE(handle, kNoFile);
  ASSERT_TRUE(files.reserve(handle, 4 << 20));
  const std::string node(810, 'n');
  for (int n = 0; n < 4; ++n) {
    ASSERT_EQ(files.write(handle, bytesOf(node)), 810);
  }
  const FileHandle reader = files.open("BIG.NDX", open_mode::kRead | open_mode::kShareDenyNone);
  ASSERT_NE(reader, kNoFile);
  ASSERT_EQ(readAll(files, reader, 100), std::string(100, 'n'));  // its read-ahead holds the file's start
  EXPECT_FALSE(files.truncate(handle, 3241));
  EXPECT_FALSE(files.truncate(reader, 16));
  ASSERT_TRUE(files.truncate(handle, 16));
  EXPECT_EQ(files.length(handle), 16);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("BIG.NDX").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  for (const FileHandle h : {handle, reader}) {
    ASSERT_TRUE(files.seek(h, 10));
    EXPECT_EQ(readAll(files, h, 810), std::string(6, 'n'));
  }
  ASSERT_TRUE(files.seek(handle, 16));
  ASSERT_EQ(files.write(handle, bytesOf("tail")), 4);
  EXPECT_TRUE(files.close(reader));
  EXPECT_TRUE(files.close(handle));
  EXPECT_EQ(dir.read("BIG.NDX"), std::string(16, 'n') + "tail");
}

// Flushing, and starting one, reach the host for open handles and existing directories and are
// refused otherwise.
TEST(HostFileSystem, FlushesFilesAndTheirDirectory) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("OUT.DAT");
  ASSERT_NE(handle, kNoFile);
  ASSERT_EQ(files.write(handle, bytesOf("durable")), 7);
  EXPECT_TRUE(files.startFlush(handle));
  EXPECT_TRUE(files.flush(handle));
  EXPECT_TRUE(files.flushDirectory("OUT.DAT"));
  EXPECT_TRUE(files.flushDirectory("NOT-YET.DAT"));  // the directory exists; the file need not
  EXPECT_TRUE(files.close(handle));
  EXPECT_FALSE(files.flush(handle));
  EXPECT_FALSE(files.flush(kNoFile));
  EXPECT_FALSE(files.startFlush(handle));
  EXPECT_FALSE(files.startFlush(kNoFile));
  // A handle closed while its started flush may still run; what it wrote stays.
  const FileHandle again = files.open("OUT.DAT", 2);
  ASSERT_NE(again, kNoFile);
  ASSERT_EQ(files.write(again, bytesOf("DU")), 2);
  EXPECT_TRUE(files.startFlush(again));
  EXPECT_TRUE(files.close(again));
  EXPECT_FALSE(files.flushDirectory("MISSING/OUT.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), ENOENT);  // the reason, for the failure's message
  EXPECT_TRUE(files.flushDirectory("OUT.DAT"));
  EXPECT_EQ(files.lastError(kNoFile), 0);
  EXPECT_EQ(dir.read("OUT.DAT"), "DUrable");
}

// A file that grows by small writes, as an index does, is flushed behind its writer while the
// writer goes on appending and changing what it wrote: every byte and every length is still what
// was written, and the flush at the end succeeds.
TEST(HostFileSystem, FlushesBehindAGrowingFileWithoutChangingIt) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("BIG.NDX");
  ASSERT_NE(handle, kNoFile);
  ASSERT_TRUE(files.flushBehindWrites(handle));
  constexpr size_t kNode = 810;
  constexpr size_t kNodes = (size_t{20} << 20) / kNode;  // past two steps of the flush behind
  std::string expected(kNode, 'H');
  ASSERT_EQ(files.write(handle, bytesOf(expected)), static_cast<int32_t>(kNode));
  for (size_t n = 1; n <= kNodes; ++n) {
    const std::string node(kNode, static_cast<char>('a' + n % 26));
    ASSERT_TRUE(files.reserve(handle, static_cast<uint32_t>((n + 1) * kNode)));
    ASSERT_TRUE(files.seek(handle, static_cast<uint32_t>(n * kNode)));
    ASSERT_EQ(files.write(handle, bytesOf(node)), static_cast<int32_t>(kNode));
    expected += node;
    ASSERT_EQ(files.length(handle), static_cast<int64_t>(expected.size()));
    // Changes to what was written long ago and to the first node, through the mapping.
    const size_t older = (n * 7919 + 13) % (n + 1) * kNode;
    const std::string mark = std::to_string(n);
    for (const size_t at : {older, size_t{0}}) {
      ASSERT_TRUE(files.seek(handle, static_cast<uint32_t>(at)));
      ASSERT_EQ(files.write(handle, bytesOf(mark)), static_cast<int32_t>(mark.size()));
      expected.replace(at, mark.size(), mark);
    }
  }
  EXPECT_TRUE(files.flush(handle));
  EXPECT_TRUE(files.close(handle));
  EXPECT_TRUE(dir.read("BIG.NDX") == expected);
}

// The descriptors of this process that name `path`, deleted or not.
int descriptorsOf(const std::string& path) {
  int found = 0;
  for (const DirEntry& entry : HostFileSystem("/proc/self/fd").find("*", attribute::kNormal)) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + entry.name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)).starts_with(path)) {
      ++found;
    }
  }
  return found;
}

// The threads of this process.
int threadCount() {
  int threads = 0;
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "Threads: %d", &threads);
  }
  if (status != nullptr) {
    std::fclose(status);
  }
  return threads;
}

// No flush holds a file open past its close, so a work file deleted after its close gives its
// space back at once: neither a file that grew by large writes and then a small one (a work file:
// it never asked to be flushed behind), nor one whose flush behind its writes or whose started
// flush may still run as it is closed. All flushes share one thread, however many files.
TEST(HostFileSystem, NoFlushHoldsAFilePastItsClose) {
  TempDir dir;
  // ThreadSanitizer's runtime starts a thread of its own with the process's first: one started
  // here keeps it out of the count.
  std::thread([] {}).join();
  const int threadsBefore = threadCount();
  HostFileSystem files(dir.path());
  enum class Flush { None, Behind, Started };
  const std::string big(size_t{1} << 20, 'w');
  const std::string node(810, 'n');
  for (int round = 0; round < 3; ++round) {
    for (const Flush flush : {Flush::None, Flush::Behind, Flush::Started}) {
      const std::string name =
          "SW00000" + std::to_string(static_cast<int>(flush)) + ".00" + std::to_string(round);
      SCOPED_TRACE(name);
      const FileHandle handle = files.create(name);
      ASSERT_NE(handle, kNoFile);
      if (flush == Flush::Behind) {
        ASSERT_TRUE(files.flushBehindWrites(handle));
      }
      for (int mib = 0; mib < 9; ++mib) {
        ASSERT_EQ(files.write(handle, bytesOf(big)), static_cast<int32_t>(big.size()));
      }
      for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(files.write(handle, bytesOf(node)), static_cast<int32_t>(node.size()));
      }
      if (flush == Flush::Started) {
        ASSERT_TRUE(files.startFlush(handle));
      }
      EXPECT_LE(threadCount(), threadsBefore + 1);
      EXPECT_TRUE(files.close(handle));
      ASSERT_EQ(files.remove(name), 0);
      EXPECT_EQ(descriptorsOf(dir.file(name)), 0);
    }
  }
}

TEST(HostFileSystem, OneRunAtATimeHoldsTheDirectoryUntilItsProcessEnds) {
  TempDir dir;
  {
    HostFileSystem first(dir.path());
    HostFileSystem second(dir.path());  // another open of the directory, as another run's
    EXPECT_TRUE(first.lockDirectory());
    EXPECT_TRUE(first.lockDirectory()) << "held already";
    EXPECT_FALSE(second.lockDirectory());
    EXPECT_TRUE(first.find("*", attribute::kDirectory | attribute::kHidden).empty())
        << "the claim creates no file";
  }
  // A run in another process holds it until that process ends, with no clean-up of its own.
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* held = new HostFileSystem(dir.path());  // never destroyed: the process just ends
    const char locked = held->lockDirectory() ? 'y' : 'n';
    char go = 0;
    if (::write(ready[1], &locked, 1) != 1 || ::read(finish[0], &go, 1) < 0) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  EXPECT_EQ(locked, 'y');
  HostFileSystem here(dir.path());
  EXPECT_FALSE(here.lockDirectory());
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(here.lockDirectory());
  for (const int fd : {ready[0], ready[1], finish[0], finish[1]}) {
    ::close(fd);
  }
}

TEST(HostFileSystem, GrowsAFileBeyondItsFirstMapping) {
  TempDir dir;
  HostFileSystem files(dir.path());
  const FileHandle handle = files.create("BIG.NDX");
  ASSERT_NE(handle, kNoFile);
  const uint32_t far = (uint32_t{80} << 20) + 7;  // beyond the first 64 MiB of address space
  ASSERT_TRUE(files.reserve(handle, far + 4));
  ASSERT_TRUE(files.seek(handle, far));
  EXPECT_EQ(files.write(handle, bytesOf("deep")), 4);
  ASSERT_TRUE(files.seek(handle, far));
  EXPECT_EQ(readAll(files, handle, 100), "deep");
  EXPECT_TRUE(files.close(handle));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("BIG.NDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, far + 4);
}

// Which pages of the file at `path`, in bytes [from, to) of it, this process has mapped: from its
// mappings of the file (/proc/self/maps) and the page table entries of their pages
// (/proc/self/pagemap, whose bit 63 tells a page present). One flag a page; nullopt when either
// cannot be read. A page given back is still in the page cache (mincore() would count it), but no
// longer in this process's page table.
std::optional<std::vector<bool>> mappedPagesOf(const std::string& path, uint64_t from, uint64_t to) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    return std::nullopt;
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<bool> mapped((to - from) / page, false);
  FILE* maps = std::fopen("/proc/self/maps", "r");
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
  bool readable = maps != nullptr && pagemap >= 0;
  char line[512];
  while (readable && std::fgets(line, sizeof line, maps) != nullptr) {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t inode = 0;
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %*s %" SCNx64 " %*s %" SCNu64, &start, &end, &offset,
                    &inode) != 4 ||
        inode != file.st_ino) {
      continue;
    }
    // The part of the mapping over [from, to) of the file.
    const uint64_t first = std::max(offset, from);
    const uint64_t last = std::min(offset + (end - start), to);
    if (first >= last) {
      continue;
    }
    std::vector<uint64_t> entries((last - first) / page);
    const off_t at = static_cast<off_t>((start + (first - offset)) / page * sizeof(uint64_t));
    const ssize_t want = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    readable = ::pread(pagemap, entries.data(), static_cast<size_t>(want), at) == want;
    for (size_t i = 0; readable && i < entries.size(); ++i) {
      if ((entries[i] >> 63) != 0) {
        mapped[(first - from) / page + i] = true;
      }
    }
  }
  if (maps != nullptr) {
    std::fclose(maps);
  }
  if (pagemap >= 0) {
    ::close(pagemap);
  }
  return readable ? std::optional(std::move(mapped)) : std::nullopt;
}

// Pages touched through a file's mapping count as the process's own memory until they are
// unmapped; the file system keeps at most a window of them (40 MiB), so a pass over a file much
// larger than the window keeps the program's resident size bounded: writing it all, or reading a
// few bytes in every 64 KiB (the host maps the cached pages around each one read). The pages
// counted are the file's own in this process, whatever else the process maps meanwhile.
TEST(HostFileSystem, GivesBackMappedPagesAfterEachWindow) {
  TempDir dir;
  HostFileSystem files(dir.path());
  constexpr uint32_t kFileSize = uint32_t{120} << 20;  // three times the window
  const FileHandle created = files.create("BIG.NDX");
  ASSERT_NE(created, kNoFile);
  ASSERT_EQ(files.write(created, std::vector<std::byte>(kFileSize)), static_cast<int32_t>(kFileSize));
  ASSERT_TRUE(files.close(created));
  const auto mappedBytes = [&]() -> uint64_t {
    const std::optional<std::vector<bool>> pages = mappedPagesOf(dir.file("BIG.NDX"), 0, kFileSize);
    EXPECT_TRUE(pages.has_value()) << "/proc/self/maps or /proc/self/pagemap cannot be read";
    return pages ? static_cast<uint64_t>(std::count(pages->begin(), pages->end(), true)) * ::getpagesize()
                 : 0;
  };

  const FileHandle handle = files.open("BIG.NDX", open_mode::kReadWrite | open_mode::kShareDenyNone);
  ASSERT_NE(handle, kNoFile);
  const std::vector<std::byte> node(4096, std::byte{0x5A});
  std::vector<std::byte> sample(16);
  struct Pass {
    const char* what;
    uint32_t step;
    bool writes;
  };
  for (const Pass& pass : {Pass{"writing", 4096, true}, Pass{"reading sparsely", 64 << 10, false}}) {
    uint64_t peak = 0;
    for (uint32_t at = 0; at < kFileSize; at += pass.step) {
      ASSERT_TRUE(files.seek(handle, at));
      if (pass.writes) {
        ASSERT_EQ(files.write(handle, node), static_cast<int32_t>(node.size()));
      } else {
        ASSERT_EQ(files.read(handle, sample), static_cast<int32_t>(sample.size()));
        ASSERT_EQ(sample[0], std::byte{0x5A});
      }
      if (at % (uint32_t{4} << 20) == 0) {
        peak = std::max(peak, mappedBytes());
      }
    }
    // One window at most (the host maps pages around a touched one within its granule), and the
    // pass did map pages; without the window all 120 MiB.
    EXPECT_LE(peak, uint64_t{40} << 20) << pass.what;
    EXPECT_GT(peak, uint64_t{0}) << pass.what;
  }
  EXPECT_TRUE(files.close(handle));

  const FileHandle check = files.open("BIG.NDX", open_mode::kRead);
  ASSERT_NE(check, kNoFile);
  std::vector<std::byte> tail(4096);
  ASSERT_TRUE(files.seek(check, kFileSize - 4096));
  ASSERT_EQ(files.read(check, tail), 4096);
  EXPECT_EQ(tail, node);
  EXPECT_TRUE(files.close(check));
}

// Pages read again soon stay mapped while those read once are given back: an index's nodes read
// over and over (here 16 MiB of it, every round) stay mapped once they are, however much else of
// the file passes through the mapping meanwhile (64 MiB, read once, a bit each round).
TEST(HostFileSystem, KeepsThePagesReadAgainSoon) {
  TempDir dir;
  HostFileSystem files(dir.path());
  constexpr uint32_t kHot = uint32_t{16} << 20;
  constexpr uint32_t kCold = uint32_t{64} << 20;
  constexpr uint32_t kGranule = 64 << 10;
  const FileHandle handle = files.create("BIG.NDX");
  ASSERT_NE(handle, kNoFile);
  ASSERT_EQ(files.write(handle, std::vector<std::byte>(kHot + kCold, std::byte{0x5A})),
            static_cast<int32_t>(kHot + kCold));
  std::vector<std::byte> sample(16);
  const auto readAt = [&](uint32_t at) {
    return files.seek(handle, at) && files.read(handle, sample) == 16 && sample[0] == std::byte{0x5A};
  };
  constexpr uint32_t kRounds = 32;
  constexpr uint32_t kColdPerRound = kCold / kRounds;
  uint32_t lateHotGivenBack = 0;  // hot pages read not mapped at the end of a round, in the later rounds
  uint32_t lateColdMapped = 0;    // and the most cold pages mapped then
  for (uint32_t round = 0; round < kRounds; ++round) {
    for (uint32_t at = 0; at < kHot; at += kGranule) {
      ASSERT_TRUE(readAt(at));
    }
    for (uint32_t at = 0; at < kColdPerRound; at += kGranule) {
      ASSERT_TRUE(readAt(kHot + round * kColdPerRound + at));
    }
    if (round >= kRounds / 2) {
      const std::optional<std::vector<bool>> pages = mappedPagesOf(dir.file("BIG.NDX"), 0, kHot + kCold);
      ASSERT_TRUE(pages.has_value()) << "/proc/self/maps or /proc/self/pagemap cannot be read";
      for (uint32_t at = 0; at < kHot; at += kGranule) {
        lateHotGivenBack += (*pages)[at / ::getpagesize()] ? 0 : 1;
      }
      uint32_t cold = 0;
      for (uint32_t at = kHot; at < kHot + kCold; at += kGranule) {
        cold += (*pages)[at / ::getpagesize()] ? 1 : 0;
      }
      lateColdMapped = std::max(lateColdMapped, cold);
    }
  }
  // Every hot page read stays mapped; a give-back of the hot pages would unmap 256 a round. The
  // cold pages do go back: of the 1,024 read, no more stay than the window (640 granules) holds
  // beside the 256 hot ones.
  EXPECT_EQ(lateHotGivenBack, 0u);
  EXPECT_LE(lateColdMapped, 640u - kHot / kGranule);
  EXPECT_TRUE(files.close(handle));
}

// create() makes new files only: whatever holds the name, a file, a second name of another file,
// a link to one, a link that leads nowhere, is refused and left exactly as it was.
TEST(HostFileSystem, CreatesOnlyNewFiles) {
  TempDir dir;
  dir.write("VORK.DAT", "current records");
  ASSERT_EQ(::link(dir.file("VORK.DAT").c_str(), dir.file("HARD.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("VORK.DAT", dir.file("SOFT.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("NOWHERE.DAT", dir.file("DANGLING.DAT").c_str()), 0);
  ::mkdir(dir.file("D.DAT").c_str(), 0755);
  HostFileSystem files(dir.path());

  for (const char* name :
       {"VORK.DAT", "vork.dat", "HARD.DAT", "SOFT.DAT", "DANGLING.DAT", "D.DAT", "NODIR/X.DAT"}) {
    EXPECT_EQ(files.create(name), kNoFile) << name;
    EXPECT_NE(files.lastError(kNoFile), 0) << name;
  }
  EXPECT_EQ(files.lastError(kNoFile), ENOENT);  // the last one: a missing directory
  EXPECT_EQ(dir.read("VORK.DAT"), "current records");
  EXPECT_FALSE(dir.exists("NOWHERE.DAT"));

  const FileHandle handle = files.create("NEW.DAT");
  ASSERT_NE(handle, kNoFile);
  EXPECT_EQ(files.write(handle, bytesOf("new")), 3);
  EXPECT_TRUE(files.close(handle));
  EXPECT_EQ(dir.read("NEW.DAT"), "new");
}

// A full disk is a short count or a refused reservation, never a signal.
TEST(HostFileSystem, ReportsAFullDiskAsAShortWrite) {
  TempDir dir;
  const std::string mountPoint = dir.file("tiny");
  ::mkdir(mountPoint.c_str(), 0755);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  }
  {
    HostFileSystem files(mountPoint);
    const FileHandle handle = files.create("FULL.DAT");
    ASSERT_NE(handle, kNoFile);
    const std::string block(256 * 1024, 'x');
    const int32_t stored = files.write(handle, bytesOf(block));
    EXPECT_GE(stored, 0);
    EXPECT_LT(stored, static_cast<int32_t>(block.size()));
    const int64_t before = files.length(handle);
    EXPECT_FALSE(files.reserve(handle, 1 << 20));
    EXPECT_EQ(files.length(handle), before);
    EXPECT_FALSE(files.preallocate(handle, 1 << 20));
    EXPECT_EQ(files.length(handle), before);
    files.close(handle);
  }
  ::umount(mountPoint.c_str());
}

}  // namespace
}  // namespace rozudida::platform
