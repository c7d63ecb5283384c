// The tool's host services on Linux.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // sched_getcpu, CPU_ALLOC
#endif
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "host.h"
#include "velquorn/cpuinfo.h"

namespace {

// The CPU numbers the process may run on, in a set as large as the kernel's
// mask needs (machines with more than CPU_SETSIZE processors exist).
class AllowedCpus {
 public:
  AllowedCpus() {
    for (int n = CPU_SETSIZE; n <= (1 << 20); n *= 2) {
      set_ = CPU_ALLOC(n);
      if (set_ == nullptr) return;
      size_ = CPU_ALLOC_SIZE(n);
      if (sched_getaffinity(0, size_, set_) == 0) return;
      CPU_FREE(set_);
      set_ = nullptr;
      if (errno != EINVAL) return;
    }
  }
  ~AllowedCpus() {
    if (set_ != nullptr) CPU_FREE(set_);
  }
  AllowedCpus(const AllowedCpus&) = delete;
  AllowedCpus& operator=(const AllowedCpus&) = delete;

  bool known() const { return set_ != nullptr; }
  bool has(unsigned cpu) const { return cpu < 8 * size_ && CPU_ISSET_S(cpu, size_, set_); }
  size_t bits() const { return 8 * size_; }
  // Holds the calling thread on `cpu` alone.
  bool pin(unsigned cpu) const {
    cpu_set_t* one = CPU_ALLOC(bits());
    if (one == nullptr) return false;
    CPU_ZERO_S(size_, one);
    CPU_SET_S(cpu, size_, one);
    const bool held = sched_setaffinity(0, size_, one) == 0;
    CPU_FREE(one);
    return held;
  }

 private:
  cpu_set_t* set_ = nullptr;
  size_t size_ = 0;
};

// The processors the process could use when the tool began: holding the
// thread on one processor narrows its mask, and --all-cpus holds it on each
// in turn. Made once, never freed.
const AllowedCpus& initial_cpus() {
  static const AllowedCpus* const allowed = new AllowedCpus;
  return *allowed;
}

}  // namespace

bool host_pin_thread(unsigned cpu, std::string* error) {
  const AllowedCpus& allowed = initial_cpus();
  if (!allowed.known()) {
    *error = "cannot read the processors this process may use";
    return false;
  }
  if (!allowed.has(cpu)) {
    *error = "logical processor " + std::to_string(cpu) +
             " does not exist or this process may not use it";
    return false;
  }
  if (!allowed.pin(cpu)) {
    *error = "cannot hold the thread on logical processor " + std::to_string(cpu);
    return false;
  }
  return true;
}

int host_current_processor() { return sched_getcpu(); }

std::vector<unsigned> host_usable_processors() {
  const AllowedCpus& allowed = initial_cpus();
  std::vector<unsigned> cpus;
  for (unsigned cpu = 0; allowed.known() && cpu < allowed.bits(); ++cpu) {
    if (allowed.has(cpu)) cpus.push_back(cpu);
  }
  return cpus;
}

int host_logical_processors() { return cpuinfo_logical_cores(); }

HostAffinityKeeper::HostAffinityKeeper() {
  const AllowedCpus& allowed = initial_cpus();
  if (!allowed.known()) return;
  saved_.resize(allowed.bits() / 8);
  if (sched_getaffinity(0, saved_.size(), reinterpret_cast<cpu_set_t*>(saved_.data())) != 0)
    saved_.clear();
}

HostAffinityKeeper::~HostAffinityKeeper() {
  if (!saved_.empty())
    sched_setaffinity(0, saved_.size(), reinterpret_cast<const cpu_set_t*>(saved_.data()));
}

std::string host_os_text() {
  utsname u;
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::string host_utc_date() {
  const time_t now = time(nullptr);
  tm utc;
  char text[32];
  if (gmtime_r(&now, &utc) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    return "unknown";
  return text;
}

int host_terminal_columns(FILE* out) {
  const int fd = fileno(out);
  winsize size;
  if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool host_is_terminal(FILE* out) { return fileno(out) >= 0 && isatty(fileno(out)) == 1; }

double host_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void host_binary_output(FILE*) {}

namespace {

// `path` with the symbolic link that it names followed as far as the links
// lead (the kernel's limit of 40), relative links from their own folder: the
// file that writing `path` writes. A link to no file gives the path that it
// names.
std::string followed_links(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    char link[PATH_MAX];
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    const ssize_t n = readlink(at.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) == sizeof link) return at;
    const size_t slash = at.rfind('/');
    at = link[0] == '/' || slash == std::string::npos
             ? std::string(link, static_cast<size_t>(n))
             : at.substr(0, slash + 1) + std::string(link, static_cast<size_t>(n));
  }
  return at;
}

}  // namespace

FILE* host_open_replacement(const std::string& path, std::string* temp, std::string* target,
                            std::string* error) {
  temp->clear();
  *target = followed_links(path);
  struct stat old = {};
  const bool exists = stat(target->c_str(), &old) == 0;
  // Only a missing file is made anew: a loop of links (ELOOP), a link through
  // a file or a folder that may not be searched is left as it is.
  if (!exists && errno != ENOENT) {
    *error = strerror(errno);
    return nullptr;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) *error = strerror(errno);
    return file;
  }
  if (exists && access(target->c_str(), W_OK) != 0) {
    *error = strerror(errno);
    return nullptr;
  }
  std::string name = *target + ".XXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd < 0) {
    *error = strerror(errno);
    // Written in place, a failed write would leave part of the new text.
    if (exists) *error = "no new file can be made beside it (" + *error + "); it is left as it was";
    return nullptr;
  }
  // The old file's mode, or a new file's (0666 less the umask), not mkstemp's 0600.
  mode_t mode = old.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  FILE* file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *error = strerror(errno);
    close(fd);
    unlink(name.c_str());
    return nullptr;
  }
  *temp = name;
  return file;
}

bool host_replace_file(const std::string& temp, const std::string& target, std::string* error) {
  if (rename(temp.c_str(), target.c_str()) == 0) return true;
  *error = strerror(errno);
  return false;
}
