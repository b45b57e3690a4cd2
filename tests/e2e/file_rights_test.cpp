// The access rights of the files the binary writes: N-VORK.DAT and N-VORK.NDX, from their
// temporary names on, take VORK.DAT's group and the read and write bits it gives its group and
// others, whatever the umask, and the owner may always read and write them; the work files are the
// owner's alone while they exist.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "e2e_support.h"
#include "stopped_run.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

struct Rights {
  mode_t permissions = 0;
  gid_t group = 0;
  friend bool operator==(const Rights&, const Rights&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rights& rights) {
  return out << "0" << std::oct << rights.permissions << std::dec << " group " << rights.group;
}

Rights rightsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return Rights{st.st_mode & 07777, st.st_gid};
}

// The run's files that exist only while it runs, by name, once they hold data: the rights are
// given before the first write, so a file caught with data has them.
std::map<std::string, Rights> temporaryFilesWithData(const std::string& directory) {
  std::map<std::string, Rights> found;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return found;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind("SW", 0) != 0 && name.rfind("N-VORK.$", 0) != 0) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0) {
      found[name] = Rights{st.st_mode & 07777, st.st_gid};
    }
  }
  ::closedir(listing);
  return found;
}

class FileRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    // Not in key order, and a memory-load far below the inputs: the sort goes through work files.
    makeSample(dir.file("VORK.DAT"), 20000, 41, false);
    makeSample(dir.file("OTHER.DAT"), 20000, 42, false);
  }

  testing::TempDir dir;
};

TEST_F(FileRightsTest, NewFilesTakeVorkDatsRightsAndWorkFilesAreTheOwnersAlone) {
  struct Case {
    mode_t current;  // VORK.DAT's mode
    mode_t umask;
    mode_t expected;  // N-VORK.DAT's, N-VORK.NDX's and those of their temporary names
  };
  const Case cases[] = {
      {0640, 022, 0640}, {0640, 077, 0640}, {0600, 022, 0600}, {0600, 077, 0600},
      {0664, 022, 0664}, {0664, 077, 0664}, {0444, 022, 0644}, {0444, 077, 0644},
  };
  dir.write("answers", "Y");
  for (const Case& c : cases) {
    std::ostringstream name;
    name << "VORK.DAT 0" << std::oct << c.current << " under umask 0" << c.umask;
    SCOPED_TRACE(name.str());
    ASSERT_EQ(::chmod(dir.file("VORK.DAT").c_str(), c.current), 0);
    const Rights current = rightsOf(dir.file("VORK.DAT"));

    // Each file the run makes is looked at while the run is stopped: it is stopped each time a
    // file shows that has not been looked at. The index lies under its temporary name for a few
    // tens of milliseconds only, and on a busy machine a run may get past it unseen: it is then
    // run again, a few times at most.
    const auto caught = [](const std::map<std::string, Rights>& seen) {
      const auto isWorkFile = [](const auto& entry) { return entry.first.rfind("SW", 0) == 0; };
      return seen.count("N-VORK.$I0") == 1 && std::any_of(seen.begin(), seen.end(), isWorkFile);
    };
    std::map<std::string, Rights> seen;
    for (int attempt = 0; attempt < 5 && !caught(seen); ++attempt) {
      if (attempt > 0) {
        ASSERT_EQ(::unlink(dir.file("N-VORK.DAT").c_str()), 0);
        ASSERT_EQ(::unlink(dir.file("N-VORK.NDX").c_str()), 0);
      }
      const mode_t saved = ::umask(c.umask);
      const pid_t pid = launch({dir.path(),
                                {"rozudida", "OTHER"},
                                "answers",
                                "/dev/null",
                                "stderr.txt",
                                {"ROZUDIDA_SORT_MEMORY=256K"}});
      ::umask(saved);
      ASSERT_GT(pid, 0);
      const auto unseen = [&] {
        for (const auto& [file, rights] : temporaryFilesWithData(dir.path())) {
          if (seen.count(file) == 0) {
            return true;
          }
        }
        return false;
      };
      while (stopWhen(pid, unseen, [] { return true; })) {
        for (const auto& [file, rights] : temporaryFilesWithData(dir.path())) {
          seen.emplace(file, rights);
        }
        ::kill(pid, SIGCONT);
      }
      const int status = continueToEnd(pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << dir.read("stderr.txt");
    }

    int workFiles = 0;
    for (const auto& [file, rights] : seen) {
      SCOPED_TRACE(file);
      if (file.rfind("SW", 0) == 0) {
        ++workFiles;
        EXPECT_EQ(rights.permissions, 0600u);
      } else {
        EXPECT_EQ(rights, (Rights{c.expected, current.group}));
      }
    }
    EXPECT_GT(workFiles, 0) << "no work file was caught";
    EXPECT_EQ(seen.count("N-VORK.$I0"), 1u) << "the index was not caught under its temporary name";
    EXPECT_EQ(rightsOf(dir.file("N-VORK.DAT")), (Rights{c.expected, current.group}));
    EXPECT_EQ(rightsOf(dir.file("N-VORK.NDX")), (Rights{c.expected, current.group}));
    EXPECT_EQ(rightsOf(dir.file("VORK.DAT")), current) << "VORK.DAT's rights changed";
    ASSERT_EQ(::unlink(dir.file("N-VORK.DAT").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("N-VORK.NDX").c_str()), 0);
  }
}

// A group other than the process's own: given where the process belongs to it; where it does not,
// or the group has no number in the process's user namespace, the new files keep the process's
// group and give that group nothing.
TEST_F(FileRightsTest, NewFilesTakeVorkDatsGroupWhereTheProcessMay) {
  const std::string binary = shellQuoted(binDirectory() + "/rozudida");
  const std::string cd = "cd " + shellQuoted(dir.path()) + " && ";
  struct Case {
    const char* name;
    std::string prepare;  // a command that gives VORK.DAT and the directory their owners
    std::string runAs;    // what the run's command starts with
    bool member;          // the run belongs to VORK.DAT's group
  };
  std::vector<Case> cases;
  gid_t given = 0;
  // In a user namespace of its own (unshare -U -r), only the process's own user and group have a
  // number: VORK.DAT's group shows as the overflow group.
  const bool namespaces = runCommand("unshare -U -r true 2>/dev/null").exitCode == 0;
  if (::geteuid() == 0) {
    // Root may give any group: the runs are made as user nobody, once with VORK.DAT's group among
    // its groups and once without it.
    const struct group* daemon = ::getgrnam("daemon");
    given = daemon != nullptr ? daemon->gr_gid : 1;
    const std::string g = std::to_string(given);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 ";
    const std::string toNobody = "chown 65534:" + g + " VORK.DAT && chown 65534 .";
    cases.push_back({"a member", toNobody, nobody + "--groups=" + g + " ", true});
    cases.push_back({"not a member", toNobody, nobody + "--clear-groups ", false});
    if (namespaces) {
      cases.push_back(
          {"a group without a number", "chown 0:" + g + " VORK.DAT && chown 0 .", "unshare -U -r ", false});
    }
  } else {
    // One of the user's groups other than the primary one, if it has any.
    const std::string groups = runCommand("id -G").output;
    const gid_t primary = ::getegid();
    std::istringstream words(groups);
    for (long id = 0; words >> id;) {
      if (static_cast<gid_t>(id) != primary) {
        given = static_cast<gid_t>(id);
        break;
      }
    }
    if (given == 0) {
      GTEST_SKIP() << "the group part is skipped: the user belongs to no group but its own (id -G: "
                   << groups.substr(0, groups.find('\n')) << ")";
    }
    const std::string toGroup = "chgrp " + std::to_string(given) + " VORK.DAT";
    cases.push_back({"a member", toGroup, "", true});
    if (namespaces) {
      cases.push_back({"a group without a number", toGroup, "unshare -U -r ", false});
    }
  }
  ASSERT_EQ(::chmod(dir.file("VORK.DAT").c_str(), 0640), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = runCommand(cd + c.prepare + " && printf Y | " + c.runAs + binary +
                                            " OTHER >/dev/null 2>stderr.txt; echo $?");
    ASSERT_EQ(result.output, "0\n") << dir.read("stderr.txt");
    for (const char* file : {"N-VORK.DAT", "N-VORK.NDX"}) {
      SCOPED_TRACE(file);
      const Rights rights = rightsOf(dir.file(file));
      if (c.member) {
        EXPECT_EQ(rights, (Rights{0640, given}));
      } else {
        EXPECT_NE(rights.group, given);
        EXPECT_EQ(rights.permissions, 0600u);
      }
    }
    runCommand(cd + "rm -f N-VORK.DAT N-VORK.NDX");
  }
}

}  // namespace
}  // namespace rozudida::e2e
