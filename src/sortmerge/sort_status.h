// The statuses of the sort/merge engine and the catalogue of what each means: the one place a sort
// code's meaning is written, for the screen's callers, the line on standard error and the manual.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rozudida::sortmerge {

// The result of the engine and of each of its steps, shown on screen as its number. 0 and those
// from 201 to 322 are the codes the old sort engine reported, kept so that its callers read them as
// before; 202 to 204 are this engine's own, for conditions the old engine had no code for. What
// each means is its row in kSortCodes.
enum class SortStatus : int16_t {
  Ok = 0,
  UnknownKeyword = 201,
  UnusableControl = 202,
  NoMemory = 203,
  Cancelled = 204,
  CannotCreateFile = 210,
  NoInputNamed = 213,
  CannotOpenInput = 214,
  CannotReadInput = 216,
  CannotCloseInput = 220,
  CannotReopenWorkFile = 229,
  CannotCloseOutput = 231,
  DiskFull = 240,
  WriteFailed = 241,
  CannotCloseSortedLoad = 307,
  CannotRenameMergedRun = 310,
  CannotCloseWorkFile = 311,
  CannotDeleteWorkFile = 312,
  CannotReadWorkFile = 313,
  CannotRepositionInput = 322,
};

// Whether `value` is one of the enumerators: a switch with a case for each and no default, so that
// one added without its case here fails the build (-Wswitch, an error with -Werror). Tests list
// the enumerators through it (tests/support/every_enumerator.h), to hold a catalogue to them.
constexpr bool isSortStatus(SortStatus value) {
  switch (value) {
    case SortStatus::Ok:
    case SortStatus::UnknownKeyword:
    case SortStatus::UnusableControl:
    case SortStatus::NoMemory:
    case SortStatus::Cancelled:
    case SortStatus::CannotCreateFile:
    case SortStatus::NoInputNamed:
    case SortStatus::CannotOpenInput:
    case SortStatus::CannotReadInput:
    case SortStatus::CannotCloseInput:
    case SortStatus::CannotReopenWorkFile:
    case SortStatus::CannotCloseOutput:
    case SortStatus::DiskFull:
    case SortStatus::WriteFailed:
    case SortStatus::CannotCloseSortedLoad:
    case SortStatus::CannotRenameMergedRun:
    case SortStatus::CannotCloseWorkFile:
    case SortStatus::CannotDeleteWorkFile:
    case SortStatus::CannotReadWorkFile:
    case SortStatus::CannotRepositionInput: return true;
  }
  return false;
}

// A status and what it means to an operator who sees its code: lower case, no full stop.
// "{output}" and "{inputs}" stand for the caller's own names of the output and of the inputs as a
// whole (sortCodeMeaning fills them in). Empty for the two statuses that are no failure.
struct SortCode {
  SortStatus status;
  std::string_view meaning;
};

// Every status, one row each, in the order of their codes (a test holds the rows to the enum).
inline constexpr SortCode kSortCodes[] = {
    {SortStatus::Ok, {}},
    {SortStatus::UnknownKeyword, "the sort's control string has an unknown keyword (a fault)"},
    // A known keyword with unusable arguments, or SORT or FILE missing.
    {SortStatus::UnusableControl, "the sort's control string is unusable (a fault)"},
    // The load, or any memory the engine or the file layer needs, cannot be had; or the load holds
    // no record.
    {SortStatus::NoMemory, "not enough memory for the sort"},
    // Stopped by SortOptions::cancel: the caller asked.
    {SortStatus::Cancelled, {}},
    {SortStatus::CannotCreateFile, "{output} or a work file cannot be created"},
    {SortStatus::NoInputNamed, "no input file was named (a fault)"},
    // It does not exist, say.
    {SortStatus::CannotOpenInput, "{inputs} cannot be opened"},
    // Also when its length cannot be found.
    {SortStatus::CannotReadInput, "an input file cannot be read, or is shorter than when it was opened"},
    {SortStatus::CannotCloseInput, "an input file cannot be closed"},
    {SortStatus::CannotReopenWorkFile, "a work file cannot be opened again for a merge"},
    {SortStatus::CannotCloseOutput, "{output} cannot be closed after the merge"},
    // A write stored fewer bytes than it was given.
    {SortStatus::DiskFull, "the disk is full"},
    {SortStatus::WriteFailed, "a write, or the flush to the disk, failed"},
    {SortStatus::CannotCloseSortedLoad, "a file cannot be closed after a sorted memory-load"},
    // An intermediate merge's result cannot take the name of its run.
    {SortStatus::CannotRenameMergedRun, "a merged work file cannot take its new name"},
    {SortStatus::CannotCloseWorkFile, "a work file cannot be closed"},
    {SortStatus::CannotDeleteWorkFile, "a work file cannot be deleted"},
    {SortStatus::CannotReadWorkFile, "a work file cannot be read, or is shorter than written"},
    // After a full memory-load.
    {SortStatus::CannotRepositionInput, "an input file cannot be repositioned"},
};

// The caller's names for the meanings' "{output}" and "{inputs}".
struct SortFileNames {
  std::string_view output = "the output file";
  std::string_view inputs = "an input file";
};

// What a code without a meaning of its own (Ok, Cancelled, a number that is no status) is said to
// mean.
inline constexpr std::string_view kUndocumentedSortCode = "a code the sort does not document";

// The meaning of `code` with the caller's names in it, or kUndocumentedSortCode.
std::string sortCodeMeaning(int16_t code, const SortFileNames& names);

}  // namespace rozudida::sortmerge
