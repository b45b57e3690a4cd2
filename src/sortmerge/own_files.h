// The files one call of the sort engine creates: its work files and its output. Each is a new file
// under a name of its own (the output beside its name as "N-VORK.$00", a work file as "SW...");
// the output takes its name only when complete. Every file created and not yet removed or put in
// place is on a list, and after a failure exactly the files on it are removed: what another
// program made is never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "sortmerge/failure_watch.h"
#include "sortmerge/sort_merge.h"
#include "sortmerge/work_files.h"

namespace rozudida::sortmerge {

// What a sorted load or a merge is written to: the work file of a run, the target of an
// intermediate merge, or the output. `closeFailure` is the status of a close that fails.
struct Target {
  enum class Kind { WorkFile, Output };
  Kind kind;
  int run;  // the run's number (0-based) for its work file; -1 for an intermediate merge's target
  SortStatus closeFailure;
};

class OwnFiles {
 public:
  // `files` must outlive this. The output gets `outputRights` from its creation on; with
  // `callerPlacesOutput` it is neither flushed nor renamed here (SortOptions::callerPlacesOutput).
  OwnFiles(FailureWatch& files, std::string_view outputName, const platform::NewFileRights& outputRights,
           bool callerPlacesOutput)
      : files_(files),
        outputName_(outputName),
        outputRights_(outputRights),
        callerPlacesOutput_(callerPlacesOutput) {}
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;
  ~OwnFiles() { closeOutputSetAside(); }

  // Room on the list for every file a call has at once: every run, the target of a merge and the
  // output. False when memory ran out.
  [[nodiscard]] bool reserve();
  // Chooses the number of the work files, once per call.
  SortStatus chooseWorkFiles();
  // The name of a work file target as the work-file number now stands.
  SortStatus workFileName(const Target& target, std::string& name) const;
  // 0 when the output's name may be replaced; else why not: EISDIR for a directory, EACCES for a
  // read-only file (neither can be replaced), or the errno of a search for it that failed (it
  // cannot tell that nothing of the kind is there).
  int outputNameRefusal();
  bool outputNameReplaceable() { return outputNameRefusal() == 0; }

  // Creates the file a target is written to; CannotCreateFile when no new file can be had. The
  // output set aside is given again instead, empty, once its name is found replaceable.
  SortStatus create(const Target& target, platform::FileHandle& handle);
  SortStatus createOutput(platform::FileHandle& handle);
  // Closes a target whose records are all written; the output is first flushed to stable storage
  // (unless the caller places it).
  SortStatus finish(const Target& target, platform::FileHandle handle);
  // The complete output takes the output's name, and the directory is flushed; or, when the
  // caller places it, it becomes the caller's under its own name.
  SortStatus place();

  // Removes a file of this call's, closed, and takes it off the list; false when that fails.
  bool remove(const std::string& name);
  // Removes the output written so far, closed: it is given up.
  bool removeOutput();
  // Keeps the output written so far open, emptied, for the next createOutput() to give again: the
  // merge that wrote it is given up, and the output is written anew. False when it cannot be
  // emptied: it is then still open and as it was, for the caller to close and remove.
  [[nodiscard]] bool setOutputAside(platform::FileHandle handle);
  // Renames the file of ours `from` over the name `to` of another of ours, already removed. The
  // list takes `to` without an allocation: its string of `from` is swapped with `to`, which then
  // holds `from`.
  bool renameOver(const std::string& from, std::string& to);
  // After a failure: removes every file on the list, last first (the output set aside closed
  // first).
  void removeAll();

  // The failure to report: the first failed file call since the last recovery, the output's
  // temporary name given as the output's own. noted_ stands for it when the failure was no
  // failed call (a name that cannot be replaced); a shortage of memory is about no file.
  FailureWatch::Failure failureToReport(SortStatus status) const;
  // The output's file, once created, when the file system tells.
  const std::optional<platform::FileIdentity>& output() const { return output_; }
  // After place() has left the output to the caller: its name.
  const std::string& unnamedOutput() const { return outputTemp_; }

 private:
  // Creates `name` as a file of this call's own, on the list of what a failure removes:
  // CannotCreateFile when refused, NoMemory when the list cannot hold it.
  SortStatus createOwn(const std::string& name, const platform::NewFileRights& rights,
                       platform::FileHandle& handle);
  SortStatus createWorkFile(const Target& target, platform::FileHandle& handle);
  void closeOutputSetAside();

  FailureWatch& files_;  // every file call of this call of the engine goes through it
  std::string_view outputName_;
  platform::NewFileRights outputRights_;  // given to the output under its temporary name
  bool callerPlacesOutput_;
  WorkFiles workFiles_;
  // The new output file until it takes the output's name (or is the caller's), or empty.
  std::string outputTemp_;
  std::optional<platform::FileIdentity> output_;  // the file of outputTemp_, when the file system tells
  platform::FileHandle outputSetAside_ = platform::kNoFile;  // open and empty, for createOutput()
  // Files this call created and has not deleted or renamed into place: on a failure these, and
  // only these, are removed again.
  std::vector<std::string> own_;
  FailureWatch::Failure noted_;  // a failure that no failed call shows; empty name when none
};

}  // namespace rozudida::sortmerge
