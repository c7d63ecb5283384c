#include "cli.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "groups.h"
#include "host.h"
#include "tables/flags.h"
#include "tables/levels.h"
#include "tables/march.h"
#include "tables/uarch.h"
#include "platform/processor_replay.h"
#include "pretty.h"
#include "probe/cpuid.h"
#include "probe/identity.h"
#include "record.h"
#include "replay/replay.h"
#include "tables/flags.h"
#include "tables/levels.h"
#include "velquorn/cpuinfo.h"

namespace {

constexpr const char kUsage[] =
    "usage: velquorn-cpuinfo [--replay FILE] [--cpu N | --all-cpus]\n"
    "                        [--pretty | --has NAME... | --features | --flags |\n"
    "                         --uarch | --march]\n"
    "       velquorn-cpuinfo [--cpu N | --all-cpus] --record [FILE]\n"
    "       velquorn-cpuinfo --version | --help\n"
    "\n"
    "Describes the processor it runs on; with no command, prints the report\n"
    "(one line of JSON, exactly as the library gives it).\n"
    "\n"
    "  --pretty         the same facts as aligned \"name: value\" lines\n"
    "  --has NAME       exit status 0 when every named feature is present, 1 when\n"
    "                   one is absent, 2 when a name is unknown; repeatable.\n"
    "                   NAME may be a level: x86-64, x86-64-v2, x86-64-v3 or\n"
    "                   x86-64-v4, or any flag of --flags; avx, avx2, fma, f16c,\n"
    "                   avx512f, the flags that use their registers and the\n"
    "                   levels count only where the operating system has enabled\n"
    "                   the state their instructions need (OSXSAVE and XCR0)\n"
    "  --features       the library's feature names and the levels with 1\n"
    "                   (present) or 0\n"
    "  --flags          every feature flag of the processor, by the names of\n"
    "                   Linux's /proc/cpuinfo, on one line\n"
    "  --uarch          the core's microarchitecture (\"Zen 4\", \"Golden Cove\";\n"
    "                   on a part with two kinds of core, this core's kind:\n"
    "                   \"Gracemont\", \"Zen 5c\"), or \"unknown\"\n"
    "  --march          a word for gcc -march= that a build for this processor\n"
    "                   may use: GCC 16.1's own pick (-march=native) when the\n"
    "                   processor has, enabled, everything that it lets GCC\n"
    "                   emit, else the highest x86-64 level (x86-64-v3), or\n"
    "                   without long mode i686, i586, i486 or i386\n"
    "  --record [FILE]  this processor's CPUID answers in the replay format, to\n"
    "                   FILE or standard output\n"
    "  --replay FILE    answer CPUID from a replay file; the rest from this machine\n"
    "  --cpu N          run on logical processor N; with --replay, the file's\n"
    "                   processor N\n"
    "  --all-cpus       every logical processor that the process may use (or that\n"
    "                   the file holds): the report as a JSON array of groups of\n"
    "                   processors with equal reports, --pretty as one table,\n"
    "                   --has true only when every processor has the features,\n"
    "                   --features and --flags per group where they differ,\n"
    "                   --uarch and --march a line \"PROCESSORS ANSWER\" per\n"
    "                   answer, --record every processor in one file\n"
    "  --version        the version\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 done; 1 a feature is absent or the output cannot be written;\n"
    "2 a bad command line, feature name, processor number or replay file.\n";

constexpr int kDefaultColumns = 80;

bool is_command(const std::string& arg, Command* command) {
  static const struct {
    const char* name;
    Command command;
  } kCommands[] = {{"--pretty", Command::kPretty},     {"--has", Command::kHas},
                   {"--features", Command::kFeatures}, {"--flags", Command::kFlags},
                   {"--uarch", Command::kUarch},       {"--march", Command::kMarch},
                   {"--record", Command::kRecord},     {"--version", Command::kVersion},
                   {"--help", Command::kHelp}};
  for (const auto& c : kCommands) {
    if (arg == c.name) {
      *command = c.command;
      return true;
    }
  }
  return false;
}

// A processor number: decimal digits only, below 2^31.
bool parse_cpu(const std::string& text, unsigned* cpu) {
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *cpu = v;
  return true;
}

bool write_all(const std::string& text, FILE* out) {
  return fwrite(text.data(), 1, text.size(), out) == text.size() && fflush(out) == 0;
}

// The answers for every accepted name on the processor that answers now, as
// --features gives them: 1, 0 or kAnswerNotEnabled.
std::vector<int> feature_answers() {
  const Capabilities here = read_capabilities();
  std::vector<int> answers;
  for (const std::string& name : accepted_feature_names()) {
    const Usable u = usable_feature(name, here);
    answers.push_back(u == Usable::kYes ? 1 : u == Usable::kNotEnabled ? kAnswerNotEnabled : 0);
  }
  return answers;
}

std::string features_text() {
  const std::vector<std::string> names = accepted_feature_names();
  const std::vector<int> answers = feature_answers();
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += names[i] + (answers[i] == 1 ? " 1" : " 0");
    text += answers[i] == kAnswerNotEnabled ? std::string(kNotEnabledMark) + "\n" : "\n";
  }
  return text;
}

// Whether --has knows the name: a level, a library feature name or a flag.
bool known_name(const std::string& name) {
  const std::vector<std::string> accepted = accepted_feature_names();
  return flag_index(name) >= 0 ||
         std::find(accepted.begin(), accepted.end(), name) != accepted.end();
}

// Edits (insertions, deletions, substitutions) between two names, ignoring
// case.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                        tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "; did you mean 'NAME'?" for the known name nearest to an unknown one, when
// at most two edits apart and at most one edit for every three characters;
// else where the names are listed.
std::string nearest_name_hint(const std::string& name) {
  std::vector<std::string> names = accepted_feature_names();
  for (const std::string& flag : every_flag_name()) names.push_back(flag);
  const std::string* best = nullptr;
  size_t best_distance = 3;
  for (const std::string& known : names) {
    const size_t d = edit_distance(name, known);
    if (d < best_distance && 3 * d <= name.size()) {
      best = &known;
      best_distance = d;
    }
  }
  if (best != nullptr) return "; did you mean '" + *best + "'?";
  return "; --features lists the library's names, docs/command-line.md every flag";
}

// True when every name is usable on the processor that answers now: a level
// or a library feature name as --features answers it, any other name as
// --flags does.
bool has_all(const std::vector<std::string>& names) {
  const std::vector<std::string> accepted = accepted_feature_names();
  const Capabilities here = read_capabilities();
  Flags flags;
  bool flags_read = false;  // read once, and only for a flag name
  for (const std::string& name : names) {
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) {
      if (usable_feature(name, here) != Usable::kYes) return false;
      continue;
    }
    if (!flags_read) flags = read_flags();
    flags_read = true;
    if (!has_flag(flags, name)) return false;
  }
  return true;
}

// The level, the microarchitecture, the -march word, the features present
// but not enabled and the flags, for the
// readable view.
Usability usability() {
  Usability u;
  const Capabilities here = read_capabilities();
  u.level = here.level == 0 ? "none" : "v" + std::to_string(here.level);
  u.uarch = read_uarch();
  u.march = read_march();
  for (const std::string& name : accepted_feature_names()) {
    if (usable_feature(name, here) == Usable::kNotEnabled) u.not_enabled.push_back(name);
  }
  u.flags = flag_list(read_flags());
  return u;
}

// Makes the recorded processor `p` the one that answers.
void answer_from(const ReplayProcessor& p) {
  processor_answer_from(p.table, p.has_xcr0 ? &p.xcr0 : nullptr);
}

RecordHeader recording_header() {
  RecordHeader header;
  header.tool_version = cpuinfo_version();
  header.date_utc = host_utc_date();
  header.os = host_os_text();
  // The machine's, not the library's count of one processor group.
  header.logical_processors = host_logical_processors();
  header.brand = read_identity().brand;
  return header;
}

// Held on `pinned_cpu` when it is not negative.
std::string recording_text(int pinned_cpu) {
  RecordHeader header = recording_header();
  header.pinned = pinned_cpu >= 0;
  header.processor = header.pinned ? pinned_cpu : host_current_processor();
  return format_recording(header, record_cpuid());
}

// Writes a recording to `path`. A new or regular file gets the whole text or
// keeps what it held: the text goes to a file beside it, which takes its
// place only once it is written and closed; through a symbolic link, beside
// the link's target, and the link stays. Anything else (a device, a pipe) is
// written directly, as the path names something that the tool did not create.
bool write_file(const std::string& path, const std::string& text, FILE* err) {
  std::string temp, target, problem;
  FILE* file = host_open_replacement(path, &temp, &target, &problem);
  bool written = file != nullptr;
  if (file != nullptr) {
    written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written) problem = strerror(errno);
    if (fclose(file) != 0 && written) {
      written = false;
      problem = strerror(errno);
    }
    if (written && !temp.empty() && !host_replace_file(temp, target, &problem)) written = false;
  }
  if (written) return true;
  if (!temp.empty()) remove(temp.c_str());
  fprintf(err, "velquorn-cpuinfo: cannot write %s: %s\n", path.c_str(), problem.c_str());
  return false;
}

// --all-cpus: the command over every logical processor. Returns -1 with the
// output in *text, or the exit status when the command ends without output.
int all_cpus(const Options& o, const ReplayRecord& record, FILE* out, FILE* err,
             std::string* text) {
  std::vector<unsigned> cpus;
  std::map<unsigned, const ReplayProcessor*> recorded;
  if (o.replay) {
    // A file without "cpu" lines holds one processor, shown as processor 0.
    for (const ReplayProcessor& p : record) {
      const unsigned cpu = p.cpu < 0 ? 0 : static_cast<unsigned>(p.cpu);
      cpus.push_back(cpu);
      recorded[cpu] = &p;
    }
    std::sort(cpus.begin(), cpus.end());
  } else {
    cpus = host_usable_processors();
  }
  if (cpus.empty()) {
    fprintf(err, "velquorn-cpuinfo: --all-cpus: cannot read the processors this process may use\n");
    return kExitBad;
  }
  const SelectProcessor select = [&](unsigned cpu, std::string* error) {
    if (!o.replay) return host_pin_thread(cpu, error);
    answer_from(*recorded[cpu]);
    return true;
  };
  std::string problem;
  const auto failed = [&]() {
    fprintf(err, "velquorn-cpuinfo: --all-cpus: %s\n", problem.c_str());
    return kExitBad;
  };
  if (o.command == Command::kHas) {
    // A program that may run on any core needs the feature on all of them.
    for (const unsigned cpu : cpus) {
      if (!select(cpu, &problem)) return failed();
      if (!has_all(o.has)) return kExitFalse;
    }
    return kExitOk;
  }
  if (o.command == Command::kRecord) {
    std::vector<ProcessorRecording> recordings;
    for (const unsigned cpu : cpus) {
      if (!select(cpu, &problem)) return failed();
      recordings.push_back(ProcessorRecording{cpu, record_cpuid()});
    }
    *text = format_recordings(recording_header(), recordings);
    if (o.record_file.empty()) return -1;
    return write_file(o.record_file, *text, err) ? kExitOk : kExitFalse;
  }
  std::vector<ProcessorGroup> groups;
  // Only the report and its readable view show the clock.
  const bool measure = o.command == Command::kReport || o.command == Command::kPretty;
  if (!group_processors(cpus, select, measure, err, &groups, &problem)) return failed();
  if (o.command == Command::kFlags) {
    *text = format_groups_flags(groups);
  } else if (o.command == Command::kFeatures) {
    const std::vector<std::string> names = accepted_feature_names();
    std::vector<std::vector<int>> answers;
    for (const ProcessorGroup& g : groups) {
      if (!select(g.cpus.front(), &problem)) return failed();
      answers.push_back(feature_answers());
    }
    *text = format_groups_features(groups, names, answers);
  } else if (o.command == Command::kPretty) {
    std::vector<std::string> ranges;
    std::vector<ReportValues> values;
    std::vector<Usability> usable;
    for (const ProcessorGroup& g : groups) {
      if (!select(g.cpus.front(), &problem)) return failed();
      usable.push_back(usability());
      ranges.push_back(cpu_ranges(g.cpus, ", "));
      values.emplace_back();
      if (!parse_report(g.report, &values.back())) {
        fprintf(err, "velquorn-cpuinfo: the report cannot be read\n");
        return kExitFalse;
      }
      // The counts are the machine's, shown once: on Windows each group's
      // report counts the processors of its own processor group.
      values.back().logical_cores = host_logical_processors();
      values.back().physical_cores = values.front().physical_cores;
    }
    const int columns = host_terminal_columns(out);
    *text = format_pretty_groups(ranges, values, columns > 0 ? columns : kDefaultColumns, usable);
  } else if (o.command == Command::kUarch || o.command == Command::kMarch) {
    // The processors of each answer, in the order of their first processor.
    std::vector<std::pair<std::string, std::vector<unsigned>>> answers;
    for (const ProcessorGroup& g : groups) {
      const std::string& answer = o.command == Command::kUarch ? g.uarch : g.march;
      size_t a = 0;
      while (a < answers.size() && answers[a].first != answer) ++a;
      if (a == answers.size()) answers.push_back({answer, {}});
      answers[a].second.insert(answers[a].second.end(), g.cpus.begin(), g.cpus.end());
    }
    for (auto& a : answers) {
      std::sort(a.second.begin(), a.second.end());
      *text += cpu_ranges(a.second, ",") + " " + a.first + "\n";
    }
  } else {
    *text = format_groups_json(groups);
  }
  return -1;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options* options, std::string* error) {
  Options o;
  bool have_command = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_next = i + 1 < argc;
    Command command;
    if (arg == "--replay" || arg == "--cpu") {
      const bool repeated = arg == "--replay" ? o.replay : o.pin;
      if (repeated) {
        *error = arg + " is given twice";
        return false;
      }
      if (!has_next) {
        *error = arg + " needs a value";
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "--replay") {
        o.replay = true;
        o.replay_file = value;
      } else if (!parse_cpu(value, &o.cpu)) {
        *error = "--cpu needs a logical processor number, not '" + value + "'";
        return false;
      } else {
        o.pin = true;
      }
    } else if (arg == "--all-cpus") {
      if (o.all_cpus) {
        *error = "--all-cpus is given twice";
        return false;
      }
      o.all_cpus = true;
    } else if (is_command(arg, &command)) {
      if (have_command && !(command == Command::kHas && o.command == Command::kHas)) {
        *error = arg + " cannot be combined with another command";
        return false;
      }
      have_command = true;
      o.command = command;
      if (command == Command::kHas) {
        if (!has_next) {
          *error = "--has needs a feature name";
          return false;
        }
        o.has.push_back(argv[++i]);
      } else if (command == Command::kRecord && has_next &&
                 (argv[i + 1][0] != '-' || strcmp(argv[i + 1], "-") == 0)) {
        o.record_file = strcmp(argv[++i], "-") == 0 ? "" : argv[i];
      }
    } else {
      *error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  const bool standalone = o.command == Command::kVersion || o.command == Command::kHelp;
  if (standalone && (o.replay || o.pin || o.all_cpus)) {
    *error = "--version and --help stand alone";
    return false;
  }
  if (o.pin && o.all_cpus) {
    *error = "--cpu picks one processor; it cannot be combined with --all-cpus";
    return false;
  }
  if (o.command == Command::kRecord && o.replay) {
    *error = "--record records this processor; it cannot be combined with --replay";
    return false;
  }
  *options = o;
  return true;
}

std::vector<std::string> accepted_feature_names() {
  std::vector<std::string> names;
  for (const FeatureEntry& f : FEATS) names.push_back(f.name);
  names.push_back("x64");
  for (const std::string& level : level_names()) names.push_back(level);
  return names;
}

int run_cli(int argc, const char* const* argv, FILE* out, FILE* err) {
  Options o;
  std::string problem;
  if (!parse_options(argc, argv, &o, &problem)) {
    // As GNU tools answer a bad command line: the error, then where the usage is.
    fprintf(err, "velquorn-cpuinfo: %s\nTry 'velquorn-cpuinfo --help' for more information.\n",
            problem.c_str());
    return kExitBad;
  }
  if (o.command == Command::kHelp) return write_all(kUsage, out) ? kExitOk : kExitFalse;
  // --cpu, --record and --all-cpus hold the thread on processors; a caller
  // in the same process gets it back as it was.
  const HostAffinityKeeper keep_affinity;
  if (o.command == Command::kVersion)
    return write_all(std::string("velquorn-cpuinfo ") + cpuinfo_version() + "\n", out) ? kExitOk
                                                                                       : kExitFalse;

  for (const std::string& name : o.has) {
    if (known_name(name)) continue;
    fprintf(err, "velquorn-cpuinfo: unknown feature name '%s'%s\n", name.c_str(),
            nearest_name_hint(name).c_str());
    return kExitBad;
  }
  ReplayRecord record;
  bool recorded_cpu = false;  // --cpu N picked the file's processor N
  if (o.replay) {
    if (!load_replay_record(o.replay_file, &record, &problem)) {
      fprintf(err, "velquorn-cpuinfo: %s\n", problem.c_str());
      return kExitBad;
    }
    const ReplayProcessor* chosen = &record.front();
    // In a file of numbered processors, --cpu N is the file's processor N;
    // a file of one processor answers on whichever processor --cpu names.
    if (o.pin && record.front().cpu >= 0) {
      recorded_cpu = true;
      chosen = nullptr;
      for (const ReplayProcessor& p : record) {
        if (p.cpu == static_cast<int>(o.cpu)) chosen = &p;
      }
      if (chosen == nullptr) {
        fprintf(err, "velquorn-cpuinfo: --cpu %u: %s holds no logical processor %u\n", o.cpu,
                o.replay_file.c_str(), o.cpu);
        return kExitBad;
      }
    }
    answer_from(*chosen);
  }
  if (o.all_cpus) {
    std::string text;
    const int status = all_cpus(o, record, out, err, &text);
    if (status >= 0) return status;
    if (!write_all(text, out)) {
      fprintf(err, "velquorn-cpuinfo: cannot write the output\n");
      return kExitFalse;
    }
    return kExitOk;
  }
  int pinned_cpu = -1;
  if (o.pin && !recorded_cpu) {
    if (!host_pin_thread(o.cpu, &problem)) {
      fprintf(err, "velquorn-cpuinfo: --cpu %u: %s\n", o.cpu, problem.c_str());
      return kExitBad;
    }
    pinned_cpu = static_cast<int>(o.cpu);
  } else if (o.command == Command::kRecord) {
    // A recording comes from one processor: stay where the thread is.
    const int now = host_current_processor();
    if (now >= 0 && host_pin_thread(static_cast<unsigned>(now), &problem)) pinned_cpu = now;
  }

  std::string text;
  switch (o.command) {
    case Command::kHas:
      return has_all(o.has) ? kExitOk : kExitFalse;
    case Command::kFeatures:
      text = features_text();
      break;
    case Command::kFlags:
      text = flag_names(read_flags()) + "\n";
      break;
    case Command::kUarch:
      text = read_uarch() + "\n";
      break;
    case Command::kMarch:
      text = read_march() + "\n";
      break;
    case Command::kRecord:
      text = recording_text(pinned_cpu);
      if (!o.record_file.empty())
        return write_file(o.record_file, text, err) ? kExitOk : kExitFalse;
      break;
    case Command::kPretty: {
      ReportValues values;
      if (!parse_report(cpuinfo_get_json(), &values)) {
        fprintf(err, "velquorn-cpuinfo: the report cannot be read\n");
        return kExitFalse;
      }
      const int columns = host_terminal_columns(out);
      text = format_pretty(values, columns > 0 ? columns : kDefaultColumns, usability());
      break;
    }
    default:
      text = std::string(cpuinfo_get_json()) + "\n";
      break;
  }
  if (!write_all(text, out)) {
    fprintf(err, "velquorn-cpuinfo: cannot write the output\n");
    return kExitFalse;
  }
  return kExitOk;
}
