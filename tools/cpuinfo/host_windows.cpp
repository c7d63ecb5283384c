// The tool's host services on Windows.
#define WIN32_LEAN_AND_MEAN
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include "host.h"

namespace {

// Processors per group that an affinity mask holds: 64 in a 64-bit process,
// 32 in a 32-bit one (KAFFINITY is pointer-sized; a wider shift is undefined).
constexpr unsigned kMaskBits = sizeof(KAFFINITY) * 8;

// The active processors of each processor group, by group number.
std::vector<KAFFINITY> active_processors() {
  std::vector<KAFFINITY> masks;
  DWORD length = 0;
  GetLogicalProcessorInformationEx(RelationGroup, nullptr, &length);
  std::vector<unsigned char> buffer(length);
  const auto info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (length >= sizeof *info && GetLogicalProcessorInformationEx(RelationGroup, info, &length)) {
    for (WORD g = 0; g < info->Group.ActiveGroupCount; ++g)
      masks.push_back(info->Group.GroupInfo[g].ActiveProcessorMask);
    return masks;
  }
  // Without the list: each group's count, as its first processors.
  for (WORD g = 0; g < GetActiveProcessorGroupCount(); ++g) {
    const DWORD n = GetActiveProcessorCount(g);
    masks.push_back(n >= kMaskBits ? ~KAFFINITY{0} : (KAFFINITY{1} << n) - 1);
  }
  return masks;
}

unsigned bits_set(KAFFINITY mask) {
  unsigned n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

// The number of processor `bit` of `group` (an active one).
unsigned processor_number(const std::vector<KAFFINITY>& active, WORD group, unsigned bit) {
  unsigned number = 0;
  for (WORD g = 0; g < group && g < active.size(); ++g) number += bits_set(active[g]);
  const KAFFINITY below = bit >= kMaskBits ? ~KAFFINITY{0} : (KAFFINITY{1} << bit) - 1;
  return number + (group < active.size() ? bits_set(active[group] & below) : 0);
}

// The processors that the process may run on, by group number: in each of
// the process's groups, its affinity there (a process of one group has one
// affinity mask; one that spans several may run on every active processor of
// each).
std::vector<KAFFINITY> usable_processors(const std::vector<KAFFINITY>& active) {
  std::vector<KAFFINITY> usable(active.size(), 0);
  USHORT count = 0;
  GetProcessGroupAffinity(GetCurrentProcess(), &count, nullptr);
  std::vector<USHORT> groups(count);
  if (count == 0 || !GetProcessGroupAffinity(GetCurrentProcess(), &count, groups.data())) {
    // Where the system cannot list them (Wine), the process is in the
    // calling thread's group alone.
    GROUP_AFFINITY thread = {};
    if (!GetThreadGroupAffinity(GetCurrentThread(), &thread)) return usable;
    groups.assign(1, thread.Group);
    count = 1;
  }
  DWORD_PTR process = 0, system = 0;
  const bool one_mask =
      count == 1 && GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  for (USHORT i = 0; i < count; ++i) {
    if (groups[i] < usable.size())
      usable[groups[i]] = active[groups[i]] & (one_mask ? process : ~KAFFINITY{0});
  }
  return usable;
}

}  // namespace

bool host_pin_thread(unsigned cpu, std::string* error) {
  const std::vector<KAFFINITY> active = active_processors();
  const std::vector<KAFFINITY> usable = usable_processors(active);
  for (WORD group = 0; group < active.size(); ++group) {
    for (unsigned bit = 0; bit < kMaskBits; ++bit) {
      const KAFFINITY one = KAFFINITY{1} << bit;
      if ((usable[group] & one) == 0 || processor_number(active, group, bit) != cpu) continue;
      GROUP_AFFINITY affinity = {};
      affinity.Group = group;
      affinity.Mask = one;
      if (!SetThreadGroupAffinity(GetCurrentThread(), &affinity, nullptr)) {
        *error = "cannot hold the thread on logical processor " + std::to_string(cpu);
        return false;
      }
      // A thread moved off its processor is moved before it runs again.
      SwitchToThread();
      return true;
    }
  }
  *error =
      "logical processor " + std::to_string(cpu) + " does not exist or this process may not use it";
  return false;
}

int host_current_processor() {
  PROCESSOR_NUMBER now;
  GetCurrentProcessorNumberEx(&now);
  return static_cast<int>(processor_number(active_processors(), now.Group, now.Number));
}

std::vector<unsigned> host_usable_processors() {
  const std::vector<KAFFINITY> active = active_processors();
  const std::vector<KAFFINITY> usable = usable_processors(active);
  std::vector<unsigned> cpus;
  for (WORD group = 0; group < active.size(); ++group) {
    for (unsigned bit = 0; bit < kMaskBits; ++bit) {
      if ((usable[group] >> bit) & 1) cpus.push_back(processor_number(active, group, bit));
    }
  }
  return cpus;
}

int host_logical_processors() {
  return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

HostAffinityKeeper::HostAffinityKeeper() {
  GROUP_AFFINITY now = {};
  if (!GetThreadGroupAffinity(GetCurrentThread(), &now)) return;
  saved_.resize(sizeof now);
  memcpy(saved_.data(), &now, sizeof now);
}

HostAffinityKeeper::~HostAffinityKeeper() {
  if (saved_.size() != sizeof(GROUP_AFFINITY)) return;
  GROUP_AFFINITY old;
  memcpy(&old, saved_.data(), sizeof old);
  SetThreadGroupAffinity(GetCurrentThread(), &old, nullptr);
}

std::string host_os_text() {
  // RtlGetVersion gives the true version; GetVersionEx answers what the
  // program's manifest declares.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineVersionFn = const char*(CDECL*)(void);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  std::string text = "Windows";
  if (ntdll == nullptr) return text;
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version != nullptr && get_version(&info) == 0) {
    text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
            " build " + std::to_string(info.dwBuildNumber);
  }
  // Under Wine, ntdll also names the Wine release.
  const auto wine_version = reinterpret_cast<WineVersionFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine_version != nullptr) text += std::string(" (Wine ") + wine_version() + ")";
  SYSTEM_INFO system;
  GetNativeSystemInfo(&system);
  if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) text += " x86-64";
  return text;
}

std::string host_utc_date() {
  const time_t now = time(nullptr);
  tm utc;
  char text[32];
  if (gmtime_s(&utc, &now) != 0 || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    return "unknown";
  return text;
}

int host_terminal_columns(FILE* out) {
  if (out != stdout || !_isatty(_fileno(out))) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool host_is_terminal(FILE* out) { return _isatty(_fileno(out)) != 0; }

double host_seconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

void host_binary_output(FILE* out) { _setmode(_fileno(out), _O_BINARY); }

namespace {

// What a failed file operation means, for the message that follows "cannot
// write FILE: ".
std::string windows_problem(DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
    return "another program has the file open (sharing violation); it is left as it was";
  if (code == ERROR_ACCESS_DENIED) return strerror(EACCES);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return strerror(ENOENT);
  return "Windows error " + std::to_string(code);
}

// The path of an open file with every link followed, without the "\\?\"
// prefix that the system puts before it; empty when it cannot be read.
std::string final_path(HANDLE file) {
  char path[MAX_PATH + 8];
  const DWORD n =
      GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= sizeof path) return "";
  const std::string text(path, n);
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) return "\\" + text.substr(7);
  if (text.rfind("\\\\?\\", 0) == 0) return text.substr(4);
  return text;
}

}  // namespace

FILE* host_open_replacement(const std::string& path, std::string* temp, std::string* target,
                            std::string* error) {
  temp->clear();
  *target = path;
  // Opened for writing as it stands, without emptying it: a file on disk
  // that may be written (through a link, its target), or nothing at all, is
  // replaced; anything else (a device such as NUL, a folder, a read-only
  // file) is opened as before.
  const HANDLE old = CreateFileA(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD code = old == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    *error = windows_problem(code);
    return nullptr;
  }
  bool replace = code == ERROR_FILE_NOT_FOUND;
  if (code == ERROR_FILE_NOT_FOUND) {
    // Nothing there, or a link to a file that does not exist. Made empty
    // through `path` (a link's target, the link as it was), the file shows
    // where it lies; removed again, it is made there as any new file is, so
    // that a failed write leaves nothing and the link stays a link.
    const HANDLE made = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
      const std::string resolved = final_path(made);
      CloseHandle(made);
      if (existed || resolved.empty() || !DeleteFileA(resolved.c_str())) {
        replace = false;  // written in place, through the link
      } else {
        *target = resolved;
      }
    }
  }
  if (old != INVALID_HANDLE_VALUE) {
    replace = GetFileType(old) == FILE_TYPE_DISK;
    const std::string resolved = replace ? final_path(old) : "";
    if (!resolved.empty()) *target = resolved;
    CloseHandle(old);
  }
  if (!replace) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) *error = strerror(errno);
    return file;
  }
  const std::string stem = *target + "." + std::to_string(GetCurrentProcessId()) + "-";
  for (int n = 0; n < 100; ++n) {
    const std::string name = stem + std::to_string(n) + ".tmp";
    const int fd =
        _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = strerror(errno);
      if (code == ERROR_SUCCESS)
        *error = "no new file can be made beside it (" + *error + "); it is left as it was";
      return nullptr;
    }
    FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
      *error = strerror(errno);
      _close(fd);
      _unlink(name.c_str());
      return nullptr;
    }
    *temp = name;
    return file;
  }
  *error = strerror(EEXIST);
  return nullptr;
}

bool host_replace_file(const std::string& temp, const std::string& target, std::string* error) {
  // rename() of the C runtime fails when `target` exists.
  if (MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = windows_problem(GetLastError());
  return false;
}
