#include "tables/uarch.h"

#include <ctype.h>
#include <stdlib.h>

#include "platform/processor.h"

namespace {

// The vendor strings of CPUID.0, as bits so that a row may name several.
enum Vendor : unsigned {
  kIntel = 1u << 0,      // "GenuineIntel"
  kAmd = 1u << 1,        // "AuthenticAMD"
  kHygon = 1u << 2,      // "HygonGenuine"
  kCentaur = 1u << 3,    // "CentaurHauls"
  kZhaoxin = 1u << 4,    // "  Shanghai  "
  kCyrix = 1u << 5,      // "CyrixInstead"
  kNsc = 1u << 6,        // "Geode by NSC"
  kTransmeta = 1u << 7,  // "GenuineTMx86", "TransmetaCPU"
  kRiseSis = 1u << 8,    // "RiseRiseRise", "SiS SiS SiS "
  kVortex = 1u << 9,     // "Vortex86 SoC" (DM&P), "Genuine  RDC"
};

constexpr struct {
  const char* text;
  Vendor vendor;
} kVendors[] = {
    {"GenuineIntel", kIntel},   {"AuthenticAMD", kAmd},       {"HygonGenuine", kHygon},
    {"CentaurHauls", kCentaur}, {"  Shanghai  ", kZhaoxin},   {"CyrixInstead", kCyrix},
    {"Geode by NSC", kNsc},     {"GenuineTMx86", kTransmeta}, {"TransmetaCPU", kTransmeta},
    {"RiseRiseRise", kRiseSis}, {"SiS SiS SiS ", kRiseSis},   {"Vortex86 SoC", kVortex},
    {"Genuine  RDC", kVortex},
};

// What a row needs beyond its family and model.
enum class Also {
  kNothing,
  kSse2,  // CPUID.1:EDX bit 26
  kNoSse2,
  kStepping0To7,
  kStepping8Up,
  kZhaoxinBrand,  // the brand text holds "zhaoxin" in any case
  kOtherBrand,
};

constexpr int kAnyFamily = -1;

// One line of the vocabulary. `family` and `models` are the displayed values
// (hexadecimal; "*" every model, "A-B" a range); `name` is what the core
// answers; on a part with two kinds of core, `small` names the Atom-class
// (Intel) or compact (AMD) cores, and `name` the Core-class or performance
// cores, and also any core that does not say which kind it is.
struct UarchRow {
  unsigned vendors;
  int family;
  const char* models;
  Also also;
  const char* name;
  const char* small;
};

constexpr Also k_ = Also::kNothing;

constexpr UarchRow kUarch[] = {
    // Intel
    {kIntel, 0x4, "*", k_, "i486", nullptr},
    {kIntel, 0x5, "0-8", k_, "P5", nullptr},
    {kIntel, 0x5, "9-A", k_, "Lakemont", nullptr},
    {kIntel, 0x6, "1 3 5-8 A B", k_, "P6", nullptr},
    {kIntel, 0x6, "9", Also::kNoSse2, "P6", nullptr},
    {kIntel, 0x6, "9", Also::kSse2, "Pentium M", nullptr},
    {kIntel, 0x6, "D E 15", k_, "Pentium M", nullptr},
    {kIntel, 0xF, "*", k_, "NetBurst", nullptr},
    {kIntel, 0x6, "F 16", k_, "Core", nullptr},
    {kIntel, 0x6, "17 1D", k_, "Penryn", nullptr},
    {kIntel, 0x6, "1A 1E 1F 2E", k_, "Nehalem", nullptr},
    {kIntel, 0x6, "25 2C 2F", k_, "Westmere", nullptr},
    {kIntel, 0x6, "2A 2D", k_, "Sandy Bridge", nullptr},
    {kIntel, 0x6, "3A 3E", k_, "Ivy Bridge", nullptr},
    {kIntel, 0x6, "3C 3F 45 46", k_, "Haswell", nullptr},
    {kIntel, 0x6, "3D 47 4F 56", k_, "Broadwell", nullptr},
    {kIntel, 0x6, "4E 5E 8E 9E A5 A6 55", k_, "Skylake", nullptr},
    {kIntel, 0x6, "66", k_, "Palm Cove", nullptr},
    {kIntel, 0x6, "7D 7E 9D 6A 6C", k_, "Sunny Cove", nullptr},
    {kIntel, 0x6, "8A", k_, "Sunny Cove", "Tremont"},
    {kIntel, 0x6, "8C 8D", k_, "Willow Cove", nullptr},
    {kIntel, 0x6, "A7 A8", k_, "Cypress Cove", nullptr},
    {kIntel, 0x6, "8F", k_, "Golden Cove", nullptr},
    {kIntel, 0x6, "97 9A", k_, "Golden Cove", "Gracemont"},
    {kIntel, 0x6, "CF D7", k_, "Raptor Cove", nullptr},
    {kIntel, 0x6, "B7 BA BF", k_, "Raptor Cove", "Gracemont"},
    {kIntel, 0x6, "AD AE", k_, "Redwood Cove", nullptr},
    {kIntel, 0x6, "AA AC B5", k_, "Redwood Cove", "Crestmont"},
    {kIntel, 0x6, "BD C5 C6", k_, "Lion Cove", "Skymont"},
    {kIntel, 0x6, "CC D5", k_, "Cougar Cove", "Darkmont"},
    {kIntel, 0x13, "1", k_, "Panther Cove", nullptr},
    {kIntel, 0x12, "1 3", k_, "Coyote Cove", "Arctic Wolf"},
    {kIntel, 0x6, "1C 26", k_, "Bonnell", nullptr},
    {kIntel, 0x6, "27 35 36", k_, "Saltwell", nullptr},
    {kIntel, 0x6, "37 4A 4D 5A 5D", k_, "Silvermont", nullptr},
    {kIntel, 0x6, "4C 75", k_, "Airmont", nullptr},
    {kIntel, 0x6, "5C 5F", k_, "Goldmont", nullptr},
    {kIntel, 0x6, "7A", k_, "Goldmont Plus", nullptr},
    {kIntel, 0x6, "86 96 9C", k_, "Tremont", nullptr},
    {kIntel, 0x6, "BE", k_, "Gracemont", nullptr},
    {kIntel, 0x6, "AF B6", k_, "Crestmont", nullptr},
    {kIntel, 0x6, "DD", k_, "Darkmont", nullptr},
    {kIntel, 0x6, "57", k_, "Knights Landing", nullptr},
    {kIntel, 0x6, "85", k_, "Knights Mill", nullptr},
    // AMD and Hygon
    {kAmd, 0x4, "*", k_, "Am486", nullptr},
    {kAmd, 0x5, "0-3", k_, "K5", nullptr},
    {kAmd, 0x5, "6-9 D", k_, "K6", nullptr},
    {kAmd, 0x5, "A", k_, "Geode GX", nullptr},
    {kNsc, 0x5, "5", k_, "Geode GX", nullptr},
    {kAmd, 0x6, "*", k_, "K7", nullptr},
    {kAmd, 0xF, "*", k_, "K8", nullptr},
    {kAmd, 0x11, "*", k_, "K8", nullptr},
    {kAmd, 0x10, "*", k_, "K10", nullptr},
    {kAmd, 0x12, "*", k_, "K10", nullptr},
    {kAmd, 0x14, "*", k_, "Bobcat", nullptr},
    {kAmd, 0x16, "0-2F", k_, "Jaguar", nullptr},
    {kAmd, 0x16, "30-3F", k_, "Puma", nullptr},
    {kAmd, 0x15, "0-1 3-F", k_, "Bulldozer", nullptr},
    {kAmd, 0x15, "2 10-2F", k_, "Piledriver", nullptr},
    {kAmd, 0x15, "30-4F", k_, "Steamroller", nullptr},
    {kAmd, 0x15, "60-7F", k_, "Excavator", nullptr},
    {kAmd, 0x17, "0-7 9-17 19-2F 50-5F", k_, "Zen", nullptr},
    {kAmd, 0x17, "8 18", k_, "Zen+", nullptr},
    {kAmd, 0x17, "30-4F 60-FF", k_, "Zen 2", nullptr},
    {kAmd, 0x19, "0-F 20-3F 50-5F", k_, "Zen 3", nullptr},
    {kAmd, 0x19, "40-4F", k_, "Zen 3+", nullptr},
    {kAmd, 0x19, "10-1F 60-7F", k_, "Zen 4", "Zen 4c"},
    {kAmd, 0x19, "A0-AF", k_, "Zen 4c", nullptr},
    {kAmd, 0x1A, "0-F 20-4F 60-77 D0-D7", k_, "Zen 5", "Zen 5c"},
    {kAmd, 0x1A, "10-1F", k_, "Zen 5c", nullptr},
    {kAmd, 0x1A, "50-5F 80-CF D8-E7", k_, "Zen 6", "Zen 6c"},
    {kHygon, 0x18, "*", k_, "Dhyana", nullptr},
    // Centaur, VIA and Zhaoxin
    {kCentaur, 0x5, "4", k_, "WinChip C6", nullptr},
    {kCentaur, 0x5, "8", k_, "WinChip 2", nullptr},
    {kCentaur, 0x6, "6", k_, "Samuel", nullptr},
    {kCentaur, 0x6, "7", Also::kStepping0To7, "Samuel 2", nullptr},
    {kCentaur, 0x6, "7", Also::kStepping8Up, "Ezra", nullptr},
    {kCentaur, 0x6, "8", k_, "Ezra", nullptr},
    {kCentaur, 0x6, "9", k_, "Nehemiah", nullptr},
    {kCentaur, 0x6, "A D", k_, "Esther", nullptr},
    {kCentaur, 0x6, "F", Also::kOtherBrand, "Isaiah", nullptr},
    {kCentaur, 0x6, "47", k_, "CNS", nullptr},
    {kCentaur | kZhaoxin, 0x6, "F", Also::kZhaoxinBrand, "ZhangJiang", nullptr},
    {kCentaur | kZhaoxin, 0x7, "1B 3B", k_, "Lujiazui", nullptr},
    {kCentaur | kZhaoxin, 0x7, "5B", k_, "Yongfeng", nullptr},
    {kCentaur | kZhaoxin, 0x7, "6B-FF", k_, "Shijidadao", nullptr},
    // Other vendors
    {kCyrix, 0x5, "0-3 5-F", k_, "6x86", nullptr},
    {kCyrix, 0x6, "*", k_, "6x86MX", nullptr},
    {kCyrix | kNsc, 0x5, "4", k_, "MediaGX", nullptr},
    {kTransmeta, 0x5, "*", k_, "Crusoe", nullptr},
    {kTransmeta, 0xF, "*", k_, "Efficeon", nullptr},
    {kRiseSis, 0x5, "*", k_, "mP6", nullptr},
    {kVortex, kAnyFamily, "*", k_, "Vortex86", nullptr},
};

constexpr uint32_t kExtendedLeaves = 0x80000000u;
constexpr uint32_t kSse2 = 1u << 26;    // CPUID.1:EDX
constexpr uint32_t kHybridLeaf = 0x1A;  // Intel: the core's kind in EAX[31:24]
constexpr uint32_t kIntelAtomClass = 0x20;
constexpr uint32_t kAmdCoreLeaf = 0x80000026u;    // AMD: subleaf 0
constexpr uint32_t kAmdHeterogeneous = 1u << 30;  // EAX: EBX[31:28] gives the kind
constexpr uint32_t kAmdCompact = 1;

std::string brand_text(uint32_t highest_extended) {
  std::string brand;
  if (highest_extended < kExtendedLeaves + 4) return brand;
  for (uint32_t leaf = kExtendedLeaves + 2; leaf <= kExtendedLeaves + 4; ++leaf) {
    const CpuidResult r = cpuid_query(leaf, 0);
    for (const uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
      for (int i = 0; i < 4; ++i)
        brand += static_cast<char>(tolower(static_cast<unsigned char>(word >> (8 * i))));
    }
  }
  return brand;
}

bool also_holds(Also also, const CpuSignature& s) {
  switch (also) {
    case Also::kSse2:
    case Also::kNoSse2:
      return ((cpuid_query(1, 0).edx & kSse2) != 0) == (also == Also::kSse2);
    case Also::kStepping0To7:
      return s.stepping <= 7;
    case Also::kStepping8Up:
      return s.stepping >= 8;
    case Also::kZhaoxinBrand:
    case Also::kOtherBrand:
      return (brand_text(s.highest_extended).find("zhaoxin") != std::string::npos) ==
             (also == Also::kZhaoxinBrand);
    default:
      return true;
  }
}

// True when the core says that it is the smaller kind of its part.
bool small_core(unsigned vendor, const CpuSignature& s) {
  if (vendor == kIntel && s.highest >= kHybridLeaf)
    return cpuid_query(kHybridLeaf, 0).eax >> 24 == kIntelAtomClass;
  if (vendor == kAmd && s.highest_extended >= kAmdCoreLeaf) {
    const CpuidResult r = cpuid_query(kAmdCoreLeaf, 0);
    return (r.eax & kAmdHeterogeneous) != 0 && r.ebx >> 28 == kAmdCompact;
  }
  return false;
}

}  // namespace

bool model_listed(const char* models, int model) {
  if (models[0] == '*') return true;
  const char* p = models;
  while (*p != '\0') {
    char* end;
    const long first = strtol(p, &end, 16);
    long last = first;
    if (*end == '-') last = strtol(end + 1, &end, 16);
    if (model >= first && model <= last) return true;
    p = end;
    while (*p == ' ') ++p;
  }
  return false;
}

CpuSignature read_signature() {
  CpuSignature s = {};
  const CpuidResult leaf0 = cpuid_query(0, 0);
  s.highest = leaf0.eax;
  for (const uint32_t word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) {
    for (int i = 0; i < 4; ++i) s.vendor += static_cast<char>((word >> (8 * i)) & 0xFF);
  }
  s.highest_extended = cpuid_query(kExtendedLeaves, 0).eax;
  if (s.highest >= 1) {
    const uint32_t eax = cpuid_query(1, 0).eax;
    s.stepping = static_cast<int>(eax & 0xF);
    s.model = static_cast<int>((eax >> 4) & 0xF);
    s.family = static_cast<int>((eax >> 8) & 0xF);
    s.extended_model = static_cast<int>((eax >> 16) & 0xF);
    s.extended_family = static_cast<int>((eax >> 20) & 0xFF);
  }
  return s;
}

std::string read_uarch() {
  const CpuSignature s = read_signature();
  unsigned vendor = 0;
  for (const auto& v : kVendors) {
    if (s.vendor == v.text) vendor = v.vendor;
  }
  if (vendor == 0 || s.highest < 1) return "unknown";
  // The displayed family and model: the extended family counts with base
  // family 0Fh, the extended model with 06h and 0Fh, and for Centaur and
  // Zhaoxin also with 07h.
  const int family = s.family + (s.family == 0xF ? s.extended_family : 0);
  const bool extended_model = s.family == 0x6 || s.family == 0xF ||
                              (s.family == 0x7 && (vendor & (kCentaur | kZhaoxin)) != 0);
  const int model = s.model + (extended_model ? s.extended_model << 4 : 0);
  for (const UarchRow& row : kUarch) {
    if ((row.vendors & vendor) == 0 || (row.family != kAnyFamily && row.family != family) ||
        !model_listed(row.models, model) || !also_holds(row.also, s))
      continue;
    return row.small != nullptr && small_core(vendor, s) ? row.small : row.name;
  }
  return "unknown";
}
