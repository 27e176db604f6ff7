#include "src/historian/tables/zone_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/time/timestamp.h"

namespace quorvel::tables {
namespace {

constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";
constexpr std::size_t kHeaderSize = 44;

std::uint32_t Big32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::int64_t Big64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t{Big32(p)} << 32) | Big32(p + 4));
}

struct Counts {
  std::uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

Counts ReadCounts(const unsigned char* header) {
  return {Big32(header + 20), Big32(header + 24), Big32(header + 28),
          Big32(header + 32), Big32(header + 36), Big32(header + 40)};
}

// In size_t: counts of up to 2^32 - 1 each, multiplied in 32 bits, could
// wrap and make a short file look long enough.
std::size_t DataSize(const Counts& c, std::size_t time_size) {
  return std::size_t{c.time} * (time_size + 1) + std::size_t{c.type} * 6 + c.chars +
         std::size_t{c.leap} * (time_size + 4) + c.isstd + c.isut;
}

// A name of the zone database: letters, digits and "/_+-", no "..".
bool IsZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '+' || c == '-';
  });
}

}  // namespace

std::optional<ZoneRules> ZoneRules::FromTzif(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kHeaderSize || std::memcmp(data, "TZif", 4) != 0) return std::nullopt;
  Counts counts = ReadCounts(data);
  std::size_t time_size = 4;
  std::size_t at = kHeaderSize;
  if (data[4] >= '2') {
    // The 64-bit data follows the 32-bit block and a header of its own.
    at += DataSize(counts, 4);
    if (bytes.size() < at + kHeaderSize || std::memcmp(data + at, "TZif", 4) != 0) {
      return std::nullopt;
    }
    counts = ReadCounts(data + at);
    at += kHeaderSize;
    time_size = 8;
  }
  if (counts.type == 0 || bytes.size() < at + DataSize(counts, time_size)) return std::nullopt;
  const unsigned char* times = data + at;
  const unsigned char* indices = times + counts.time * time_size;
  const unsigned char* types = indices + counts.time;
  const auto offset_of = [&](std::uint32_t type) -> std::optional<std::int32_t> {
    if (type >= counts.type) return std::nullopt;
    return static_cast<std::int32_t>(Big32(types + 6 * type));
  };
  ZoneRules rules;
  rules.first_offset_s_ = *offset_of(0);
  std::int32_t before = rules.first_offset_s_;
  for (std::uint32_t i = 0; i < counts.time; ++i) {
    const std::int64_t seconds =
        time_size == 8 ? Big64(times + 8 * i) : static_cast<std::int32_t>(Big32(times + 4 * i));
    const std::optional<std::int32_t> after = offset_of(indices[i]);
    if (!after) return std::nullopt;
    // Far outside the archive's times; and a change of no offset changes
    // nothing.
    if (seconds < -(std::int64_t{1} << 40) || seconds > (std::int64_t{1} << 40)) continue;
    if (*after == before) continue;
    Change change;
    change.utc_us = seconds * kMicrosPerSecond;
    change.before_s = before;
    change.after_s = *after;
    change.local_switch_us = change.utc_us + std::max(before, *after) * kMicrosPerSecond;
    // Each change's local times lie after the one before's: the earliest
    // local time read with this change's offsets is not before the last
    // one the change before reads with its own. Every zone file of a real
    // zone has its changes that far apart; one that has not is damaged,
    // and reading a local time back would land beyond the nearest change.
    if (!rules.changes_.empty() && change.utc_us + std::min(before, *after) * kMicrosPerSecond <
                                       rules.changes_.back().local_switch_us) {
      return std::nullopt;
    }
    rules.max_step_us_ =
        std::max(rules.max_step_us_, std::abs(std::int64_t{*after} - before) * kMicrosPerSecond);
    rules.changes_.push_back(change);
    before = *after;
  }
  return rules;
}

std::int64_t ZoneRules::UtcFromLocal(std::int64_t local_us) const {
  // The first change whose switch is still ahead of the local time: the
  // offset before it is in force.
  const auto next = std::upper_bound(
      changes_.begin(), changes_.end(), local_us,
      [](std::int64_t local, const Change& change) { return local < change.local_switch_us; });
  const std::int32_t offset = next != changes_.end()
                                  ? next->before_s
                                  : (changes_.empty() ? first_offset_s_ : changes_.back().after_s);
  return local_us - offset * kMicrosPerSecond;
}

std::int64_t ZoneRules::LocalFromUtc(std::int64_t utc_us) const {
  const auto next =
      std::upper_bound(changes_.begin(), changes_.end(), utc_us,
                       [](std::int64_t utc, const Change& change) { return utc < change.utc_us; });
  const std::int32_t offset = next == changes_.begin() ? first_offset_s_ : std::prev(next)->after_s;
  return utc_us + offset * kMicrosPerSecond;
}

std::int64_t ZoneRules::EarliestInstantAfter(std::int64_t utc_us) const {
  // A forward change c reads the local times up to its switch as instants
  // up to c.utc_us + step, those after it from c.utc_us on.
  auto change = std::lower_bound(changes_.begin(), changes_.end(), utc_us - max_step_us_,
                                 [](const Change& c, std::int64_t utc) { return c.utc_us <= utc; });
  for (; change != changes_.end() && change->utc_us < utc_us; ++change) {
    const std::int64_t step = std::int64_t{change->after_s - change->before_s} * kMicrosPerSecond;
    if (step > 0 && utc_us < change->utc_us + step) return change->utc_us;
  }
  return utc_us;
}

std::int64_t ZoneRules::LatestInstantBefore(std::int64_t utc_us) const {
  auto change = std::lower_bound(changes_.begin(), changes_.end(), utc_us - max_step_us_,
                                 [](const Change& c, std::int64_t utc) { return c.utc_us <= utc; });
  std::int64_t latest = utc_us;
  for (; change != changes_.end() && change->utc_us <= utc_us; ++change) {
    const std::int64_t step = std::int64_t{change->after_s - change->before_s} * kMicrosPerSecond;
    if (step > 0 && utc_us < change->utc_us + step) {
      latest = std::max(latest, change->utc_us + step - 1);
    }
  }
  return latest;
}

ZoneRules LoadZone(Env& env, const SourceDescription& source) {
  const std::string& name = source.time_zone.name;
  if (EqualsIgnoringAsciiCase(name, "UTC")) return ZoneRules();
  const std::string refusal = source.Where(source.time_zone.line) + ": unknown time zone '" + name +
                              "'; accepted: an IANA name (Europe/Berlin) or UTC";
  const std::string path = std::string(kZoneDirectory) + name;
  if (!IsZoneName(name) || !env.PathExists(path)) throw Error(refusal);
  std::string bytes;
  try {
    bytes = env.ReadFile(path);
  } catch (const Error&) {
    throw Error(refusal);
  }
  std::optional<ZoneRules> rules = ZoneRules::FromTzif(bytes);
  if (!rules) throw Error(refusal);
  return *std::move(rules);
}

}  // namespace quorvel::tables
