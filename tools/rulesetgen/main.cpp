// Build-time reader of the shipped rule sets' data:
//   tervo-rulesetgen --ipv4 FILE --ipv6 FILE --psl FILE --out DIR [--geoip cn,ir,ru] [--geosite cn]
// writes DIR/geoip-<cc>.json and DIR/geosite-<cc>.json, what was read ({"ip_ranges": [[first, last],
// ...]} or {"domain_suffix": [...]}), for the engine's own writer (engine/go/cmd/tervo-srs) to encode.
// Nothing is written unless every set has content.
#include "rulesetgen.h"

#include <cstdio>
#include <iostream>
#include <sstream>

using namespace rulesetgen;

namespace {

// Empty items are dropped, so "cn,,ir," gives cn and ir. An empty text gives an empty list, and
// main then makes no set of that kind.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty())
            out.push_back(item);
    }
    return out;
}

// The range supplies only the family and length. IPv6 is written as eight groups of four hex
// digits without "::" shortening, so 2001:db8::1 starts "2001:0db8:0000:". The longest piece, a
// colon and four digits, fits the buffer with its terminator.
std::string addressText(const IpRange& range, const std::array<std::uint8_t, 16>& address) {
    std::string text;
    char part[8];
    for (std::size_t i = 0; i < range.size(); i += range.v6 ? 2 : 1) {
        if (range.v6)
            std::snprintf(part, sizeof part, "%s%02x%02x", i ? ":" : "", address[i], address[i + 1]);
        else
            std::snprintf(part, sizeof part, "%s%u", i ? "." : "", unsigned(address[i]));
        text += part;
    }
    return text;
}

// The A-labels and addresses hold no character JSON would need escaped.
Bytes sourceOf(const std::vector<IpRange>& ranges, const std::vector<std::string>& suffixes) {
    // The key depends on whether ranges is empty, so a caller passes one filled list and one empty
    // one. With both filled, the suffixes would land inside "ip_ranges".
    std::string json = ranges.empty() ? "{\"domain_suffix\":[" : "{\"ip_ranges\":[";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        json += (i ? ",[\"" : "[\"") + addressText(ranges[i], ranges[i].first) + "\",\"" +
                addressText(ranges[i], ranges[i].last) + "\"]";
    for (std::size_t i = 0; i < suffixes.size(); ++i)
        json += (i ? ",\"" : "\"") + suffixes[i] + "\"";
    json += "]}\n";
    return Bytes(json.begin(), json.end());
}

int usage() {
    std::cerr << "usage: tervo-rulesetgen --ipv4 FILE --ipv6 FILE --psl FILE --out DIR"
                 " [--geoip cc,...] [--geosite cc,...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Each option takes the next argument as its value, whatever that looks like. A repeated
        // option keeps its last value, and an unknown one is stored but not read.
        if (name.rfind("--", 0) != 0 || i + 1 >= argc)
            return usage();
        options[name.substr(2)] = argv[++i];
    }
    for (const char* required : {"ipv4", "ipv6", "psl", "out"}) {
        if (!options.count(required))
            return usage();
    }
    // The defaults apply only when the option is absent. An option given as "" yields an empty
    // list instead.
    const auto geoipCountries = splitList(options.count("geoip") ? options["geoip"] : "cn,ir,ru");
    const auto geositeCountries = splitList(options.count("geosite") ? options["geosite"] : "cn");
    const std::string extension = ".json";

    std::map<std::string, Bytes> files;
    bool failed = false;

    // These codes are compared with the lower-case ones parseGeoipLine returns, so they have to be
    // given in lower case.
    const std::set<std::string> wanted(geoipCountries.begin(), geoipCountries.end());
    std::map<std::string, std::vector<IpRange>> ranges;
    if (!wanted.empty()) {
        // Both calls append to the same map, so a country's IPv4 and IPv6 ranges end up in one
        // file.
        if (!readGeoip(options["ipv4"], false, wanted, ranges, std::cerr) ||
            !readGeoip(options["ipv6"], true, wanted, ranges, std::cerr))
            return 1;
    }
    for (const std::string& cc : geoipCountries) {
        // A country that no line named gets an empty entry here and falls into the check below.
        const auto normalised = normaliseRanges(ranges[cc]);
        if (normalised.empty()) {
            std::cerr << "error: no IP ranges for country " << cc
                      << "; refusing to write an empty rule set\n";
            // Going on with the next country lets one run report every empty set.
            failed = true;
            continue;
        }
        files["geoip-" + cc + extension] = sourceOf(normalised, {});
    }
    for (const std::string& cc : geositeCountries) {
        const auto tlds = readCountryTlds(options["psl"], cc, std::cerr);
        // No value means the list could not be read; an empty list means it held nothing for this
        // country.
        if (!tlds)
            return 1;
        if (tlds->empty()) {
            std::cerr << "error: no top-level domains for country " << cc
                      << "; refusing to write an empty rule set\n";
            failed = true;
            continue;
        }
        files["geosite-" + cc + extension] = sourceOf({}, *tlds);
    }
    if (failed)
        return 1;

    for (const auto& [name, body] : files) {
        const std::string path = options["out"] + "/" + name;
        // The directory must already exist. A failure here leaves the files written earlier in the
        // loop in place.
        if (!writeFileAtomically(path, body)) {
            std::cerr << "error: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
