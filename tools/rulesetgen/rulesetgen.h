// Reads the shipped rule sets' data from Debian's files; the engine's own writer encodes them.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rulesetgen {

using Bytes = std::vector<std::uint8_t>;

// An inclusive address range of one family; IPv4 uses the first 4 bytes of the arrays.
struct IpRange {
    bool v6 = false;
    std::array<std::uint8_t, 16> first{};
    std::array<std::uint8_t, 16> last{};

    std::size_t size() const { return v6 ? 16 : 4; }
    bool operator==(const IpRange&) const = default;
};

std::optional<IpRange> cidrToRange(std::string_view cidr);

// Sorted by start, IPv4 before IPv6, overlapping or touching ranges of one family merged.
std::vector<IpRange> normaliseRanges(std::vector<IpRange> ranges);

// One line of the tor geoip files: "first,last,CC" (IPv4 as integers, IPv6 as text).
struct GeoipLine {
    IpRange range;
    std::string country; // lower case
};
std::optional<GeoipLine> parseGeoipLine(std::string_view line, bool v6);

// Reads one geoip file and appends the ranges of the wanted countries (lower-case codes).
// Comments and blank lines are ignored; malformed lines are reported to `warn` and skipped.
// Returns false when the file cannot be read.
bool readGeoip(const std::string& path, bool v6, const std::set<std::string>& countries,
               std::map<std::string, std::vector<IpRange>>& out, std::ostream& warn);

// The top-level domains that the public suffix list's ICANN section assigns to `country`
// (the ccTLD itself and the IDN TLDs whose heading names the country), as lower-case A-labels.
std::optional<std::vector<std::string>> readCountryTlds(const std::string& path, const std::string& country,
                                                        std::ostream& warn);

// RFC 3492 encoding of one UTF-8 label, with the "xn--" prefix when it is not plain ASCII.
std::optional<std::string> toALabel(std::string_view utf8Label);

// Writes the file through a temporary name so that a failed run leaves no partial file.
bool writeFileAtomically(const std::string& path, const Bytes& data);

} // namespace rulesetgen
