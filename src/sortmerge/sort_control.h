// The control string of the sort/merge engine, parsed into the settings that drive a call.
//
// Language: elements separated by blanks; an element is a keyword, optionally followed straight
// away by arguments in parentheses separated by commas. Keywords are matched without regard to case
// and may be shortened; at most their first four letters are compared ("NOEMS" is "NOEM").
//
//   SORT(start,length,C,A)  one key field, 1-based start, compared as unsigned bytes, ascending
//   FILE(FIX,length)        fixed-length records of `length` bytes, no header or trailer
//   OPEN(mode)              the open-mode byte for the inputs (read access only)
//   4BYT                    the record count is delivered as 32 bits instead of 16
//   VERB(row,column)        show the progress line there (0-based)
//   NOEM                    use no expanded memory; accepted, there is none here
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {

struct SortControl {
  uint32_t keyOffset = 0;     // 0-based offset of the key field in a record
  uint32_t keyLength = 0;     // bytes of the key field; keyOffset + keyLength <= recordLength
  uint32_t recordLength = 0;  // bytes of one record, > 0
  uint8_t inputOpenMode = platform::open_mode::kRead | platform::open_mode::kShareCompatibility;
  bool fullCount = false;         // deliver all 32 bits of the count (else its low 16 bits)
  bool showProgress = false;      // keep the progress line at progressRow/progressColumn
  int progressRow = 0;            // 0-based screen row of the progress line
  int progressColumn = 0;         // 0-based screen column of its first character
  bool noExpandedMemory = false;  // recorded only: the engine never uses other memory
};

struct ControlParse {
  SortStatus status = SortStatus::Ok;  // or UnknownKeyword or UnusableControl
  SortControl control;
};

// Parses `text`. A keyword the engine does not know gives UnknownKeyword; a known keyword with
// arguments the engine cannot use, or a string without SORT or FILE, gives UnusableControl.
ControlParse parseSortControl(std::string_view text);

}  // namespace rozudida::sortmerge
