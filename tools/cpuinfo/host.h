// What the tool asks of the operating system beyond the library's own seam:
// thread affinity, the processors the process may use and the one the thread
// runs on, texts for a recording's header, the terminal, a clock and binary
// output. host_linux.cpp and
// host_windows.cpp answer them.
#ifndef VELQUORN_TOOLS_CPUINFO_HOST_H
#define VELQUORN_TOOLS_CPUINFO_HOST_H

#include <stdio.h>

#include <string>
#include <vector>

// Logical processors are numbered as the operating system does: on Linux the
// kernel's CPU numbers; on Windows the active processors of every processor
// group, counted across the groups in order (group 0's first, then group
// 1's, ...) and within a group in the order of its mask's bits, so that
// machines with more than 64 are covered and a group whose active
// processors are not contiguous leaves no gap.

// Holds the calling thread on logical processor `cpu`. False with *error when
// the processor does not exist or the process may not use it.
bool host_pin_thread(unsigned cpu, std::string* error);

// The logical processor the calling thread runs on now; -1 when unknown.
int host_current_processor();

// Every logical processor that the process may use, in ascending order (Linux:
// its affinity mask; Windows: in each processor group of the process, the
// process's affinity there). Empty when it cannot be read.
std::vector<unsigned> host_usable_processors();

// The logical processors of the whole machine (on Windows, of every
// processor group, where the library counts the calling thread's group).
int host_logical_processors();

// The calling thread's affinity when it is made, given back to the thread
// when it goes: code that holds the thread on processors leaves it as it
// found it.
class HostAffinityKeeper {
 public:
  HostAffinityKeeper();
  ~HostAffinityKeeper();
  HostAffinityKeeper(const HostAffinityKeeper&) = delete;
  HostAffinityKeeper& operator=(const HostAffinityKeeper&) = delete;

 private:
  std::vector<unsigned char> saved_;  // the system's affinity record; empty when unknown
};

// The operating system's name, version and machine, in one line.
std::string host_os_text();

// The current time in UTC, ISO 8601 ("2026-12-09T12:34:56Z").
std::string host_utc_date();

// Columns of the terminal that `out` writes to; 0 when it is not a terminal.
int host_terminal_columns(FILE* out);

// True when `out` writes to a terminal.
bool host_is_terminal(FILE* out);

// Seconds from a fixed point in the past, never going back.
double host_seconds();

// Writes "\n" as one byte (Windows translates it to "\r\n" otherwise).
void host_binary_output(FILE* out);

// Opens a file for the new contents of `path`, never emptying a file that
// is there. *target is the file that the contents are for: `path` with any
// symbolic link it names followed (the link stays a link). When *target names
// no file or a regular file that may be written, the file opened is a new
// one beside it (*temp its name), which host_replace_file puts in its place;
// otherwise (a device, a pipe, a folder) it is `path` itself, as
// fopen(path, "wb") opens it, and *temp is empty. Null, with *error saying
// why, when it cannot; then nothing has changed.
FILE* host_open_replacement(const std::string& path, std::string* temp, std::string* target,
                            std::string* error);

// Puts file `temp` in the place of `target` in one step, replacing the file
// there. False, with *error saying why, when it cannot.
bool host_replace_file(const std::string& temp, const std::string& target, std::string* error);

#endif  // VELQUORN_TOOLS_CPUINFO_HOST_H
