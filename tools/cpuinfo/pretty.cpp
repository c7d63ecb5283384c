#include "pretty.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the report document from left to right; every step is all or
// nothing for the caller, who gives up at the first false.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool literal(const char* expected) {
    const size_t n = strlen(expected);
    if (s_.compare(at_, n, expected) != 0) return false;
    at_ += n;
    return true;
  }

  // A string as the library escapes it: \" \\ and \u00xx, one byte each.
  bool string(std::string* out) {
    if (!literal("\"")) return false;
    out->clear();
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      switch (s_[at_++]) {
        case '"':
        case '\\':
          *out += s_[at_ - 1];
          break;
        case 'u': {
          int code = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = at_ < s_.size() ? hex_digit(s_[at_++]) : -1;
            if (d < 0) return false;
            code = code * 16 + d;
          }
          if (code > 0xFF) return false;
          *out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // ,"name":<int>
  bool member(const char* name, int* value) {
    return literal(",\"") && literal(name) && literal("\":") && integer(value);
  }

  bool integer(int* value) {
    const bool negative = literal("-");
    long long v = 0;
    size_t digits = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9' && digits < 11) {
      v = v * 10 + (s_[at_++] - '0');
      ++digits;
    }
    if (negative) v = -v;
    if (digits == 0 || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
  }

  bool at_end() const { return at_ == s_.size(); }

 private:
  const std::string& s_;
  size_t at_ = 0;
};

std::string decimal_and_hex(int v) {
  char text[32];
  snprintf(text, sizeof text, "%d (0x%x)", v, static_cast<unsigned>(v));
  return text;
}

std::string cache_size(int kb) {
  if (kb <= 0) return "unknown";
  if (kb >= 1024 && kb % 1024 == 0) return std::to_string(kb / 1024) + " MiB";
  return std::to_string(kb) + " KiB";
}

std::string declared_clock(int mhz) { return mhz > 0 ? std::to_string(mhz) + " MHz" : "unknown"; }

// The measurement answers -1 or INT_MIN when it has no rate to give.
std::string measured_clock(int mhz) {
  return mhz >= 0 ? std::to_string(mhz) + " MHz" : "not measured";
}

// The names, one space apart, starting at column `indent` and wrapped so
// that no line passes `width` unless one name alone does.
std::string wrapped(const std::vector<std::string>& words, size_t indent, size_t width) {
  if (words.empty()) return "none";
  std::string out;
  size_t column = indent;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      if (column + 1 + words[i].size() > width) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
      } else {
        out += ' ';
        ++column;
      }
    }
    out += words[i];
    column += words[i].size();
  }
  return out;
}

}  // namespace

bool parse_report(const std::string& json, ReportValues* values) {
  ReportValues v;
  Reader r(json);
  if (!(r.literal("{\"vendor\":") && r.string(&v.vendor) && r.literal(",\"brand\":") &&
        r.string(&v.brand) && r.member("family", &v.family) && r.member("model", &v.model) &&
        r.member("stepping", &v.stepping) && r.member("physical_cores", &v.physical_cores) &&
        r.member("logical_cores", &v.logical_cores) && r.member("l1d_kb", &v.l1d_kb) &&
        r.member("l1i_kb", &v.l1i_kb) && r.member("l2_kb", &v.l2_kb) &&
        r.member("l3_kb", &v.l3_kb) && r.member("base_mhz", &v.base_mhz) &&
        r.member("max_mhz", &v.max_mhz) && r.member("current_mhz", &v.current_mhz) &&
        r.literal(",\"features\":[")))
    return false;
  if (!r.literal("]")) {
    do {
      std::string name;
      if (!r.string(&name)) return false;
      v.features.push_back(name);
    } while (r.literal(","));
    if (!r.literal("]")) return false;
  }
  if (!(r.member("hypervisor", &v.hypervisor) && r.member("x64", &v.x64) && r.literal("}") &&
        r.at_end()))
    return false;
  *values = v;
  return true;
}

namespace {

struct Row {
  const char* label;
  std::string value;  // empty for the features, which are wrapped apart
};

constexpr const char kFeaturesLabel[] = "features";
constexpr const char kFlagsLabel[] = "flags";
constexpr size_t kReportRows = 17;  // the rows of the report's members; the tool's follow

std::vector<Row> pretty_rows(const ReportValues& v, const Usability& usable) {
  std::vector<Row> rows = {
      {"vendor", printable_text(v.vendor)},
      {"brand", printable_text(v.brand)},
      {"family", decimal_and_hex(v.family)},
      {"model", decimal_and_hex(v.model)},
      {"stepping", decimal_and_hex(v.stepping)},
      {"physical cores", std::to_string(v.physical_cores)},
      {"logical cores", std::to_string(v.logical_cores)},
      {"L1d cache", cache_size(v.l1d_kb)},
      {"L1i cache", cache_size(v.l1i_kb)},
      {"L2 cache", cache_size(v.l2_kb)},
      {"L3 cache", cache_size(v.l3_kb)},
      {"base clock", declared_clock(v.base_mhz)},
      {"max clock", declared_clock(v.max_mhz)},
      {"current clock", measured_clock(v.current_mhz)},
      {kFeaturesLabel, ""},
      {"hypervisor", v.hypervisor != 0 ? "yes" : "no"},
      {"64-bit", v.x64 != 0 ? "yes" : "no"},
  };
  if (!usable.level.empty()) rows.push_back({"x86-64 level", usable.level});
  if (!usable.uarch.empty()) rows.push_back({"microarchitecture", printable_text(usable.uarch)});
  if (!usable.march.empty()) rows.push_back({"GCC -march", printable_text(usable.march)});
  if (!usable.level.empty()) rows.push_back({kFlagsLabel, ""});
  return rows;
}

// The report's features with the marks of `usable`.
ReportValues marked(ReportValues v, const Usability& usable) {
  for (std::string& name : v.features) {
    for (const std::string& off : usable.not_enabled) {
      if (name == off) name += kNotEnabledMark;
    }
  }
  return v;
}

std::vector<std::string> printable(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(printable_text(name));
  return out;
}

// "name: value" lines with the values in one column; the features and flags
// rows show `features` and `flags` wrapped to `width`.
std::string aligned(const std::vector<Row>& rows, const std::vector<std::string>& features,
                    const std::vector<std::string>& flags, int width) {
  size_t column = 0;
  for (const Row& row : rows)
    column = strlen(row.label) + 2 > column ? strlen(row.label) + 2 : column;
  std::string out;
  for (const Row& row : rows) {
    out += row.label;
    out += ':';
    out.append(column - strlen(row.label) - 1, ' ');
    const bool is_features = strcmp(row.label, kFeaturesLabel) == 0;
    const size_t room = width > 0 ? static_cast<size_t>(width) : 0;
    out += is_features || strcmp(row.label, kFlagsLabel) == 0
               ? wrapped(is_features ? features : flags, column, room)
               : row.value;
    out += '\n';
  }
  return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The names that every group has (names[g] is group g's), in the first
// group's order; when some group has more, a column `label` of the table
// with each group's other names.
std::vector<std::string> more_column(const char* label,
                                     const std::vector<std::vector<std::string>>& names,
                                     std::vector<std::vector<std::string>>* table) {
  std::vector<std::string> common;
  for (const std::string& name : names.front()) {
    bool everywhere = true;
    for (const std::vector<std::string>& group : names)
      everywhere = everywhere && contains(group, name);
    if (everywhere) common.push_back(name);
  }
  bool differ = false;
  for (const std::vector<std::string>& group : names) differ |= group.size() != common.size();
  if (!differ) return common;
  (*table)[0].push_back(label);
  for (size_t g = 0; g < names.size(); ++g) {
    std::string more;
    for (const std::string& name : names[g]) {
      if (!contains(common, name)) more += (more.empty() ? "" : " ") + printable_text(name);
    }
    (*table)[g + 1].push_back(more.empty() ? "none" : more);
  }
  return common;
}

}  // namespace

std::string format_pretty(const ReportValues& values, int width, const Usability& usable) {
  const ReportValues v = marked(values, usable);
  std::vector<Row> rows = pretty_rows(v, usable);
  const std::vector<Row> tool_rows(rows.begin() + kReportRows, rows.end());
  rows.resize(kReportRows);
  return aligned(rows, printable(v.features), {}, width) +
         aligned(tool_rows, {}, usable.flags, width);
}

std::string format_pretty_groups(const std::vector<std::string>& cpus,
                                 const std::vector<ReportValues>& reports, int width,
                                 const std::vector<Usability>& usable) {
  std::vector<ReportValues> groups;
  std::vector<std::vector<Row>> rows;
  for (size_t g = 0; g < reports.size(); ++g) {
    const Usability& u = g < usable.size() ? usable[g] : Usability{};
    groups.push_back(marked(reports[g], u));
    rows.push_back(pretty_rows(groups.back(), u));
  }
  std::vector<std::vector<std::string>> features, flags;
  for (size_t g = 0; g < groups.size(); ++g) {
    features.push_back(groups[g].features);
    flags.push_back(g < usable.size() ? usable[g].flags : std::vector<std::string>{});
  }

  // What every group shows alike, once; the table's columns are the rest.
  std::vector<Row> shared;
  std::vector<std::vector<std::string>> table(groups.size() + 1);
  table[0].push_back("cpus");
  for (size_t g = 0; g < groups.size(); ++g) table[g + 1].push_back(cpus[g]);
  for (size_t r = 0; r < rows.front().size(); ++r) {
    const Row& first = rows.front()[r];
    bool same = true;
    for (const std::vector<Row>& group : rows) same = same && group[r].value == first.value;
    if (same) shared.push_back(first);
    if (same) continue;
    table[0].push_back(first.label);
    for (size_t g = 0; g < groups.size(); ++g) table[g + 1].push_back(rows[g][r].value);
  }
  const std::vector<std::string> common_features = more_column("more features", features, &table);
  const std::vector<std::string> common_flags = more_column("more flags", flags, &table);
  std::string out = aligned(shared, printable(common_features), common_flags, width) + '\n';
  std::vector<size_t> widths(table[0].size(), 0);
  for (const std::vector<std::string>& line : table) {
    for (size_t c = 0; c < line.size(); ++c)
      widths[c] = line[c].size() > widths[c] ? line[c].size() : widths[c];
  }
  for (const std::vector<std::string>& line : table) {
    for (size_t c = 0; c < line.size(); ++c) {
      out += line[c];
      if (c + 1 < line.size()) out.append(widths[c] - line[c].size() + 2, ' ');
    }
    out += '\n';
  }
  return out;
}
