/*
 * Reads per-country address ranges and top-level domains from text sources and replaces output
 * files in one step. Addresses are kept as big-endian bytes, with IPv4 in the first four of
 * sixteen, so comparing bytes compares addresses. readGeoip collects ranges in file order through
 * parseGeoipLine, and normaliseRanges has to run afterwards to sort and join them. readCountryTlds
 * turns each candidate label into its ASCII form with toALabel before comparing it. Malformed
 * lines are skipped with a warning, whereas a file that cannot be read makes the call fail.
 */
#include "rulesetgen.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <ostream>

namespace rulesetgen {

namespace {

// Beyond this many, malformed lines are only counted, so a garbled file cannot flood the build log.
constexpr int MaxReportedLines = 20;

// Only the bytes the family uses are compared; r is there to give that length. Equal addresses are
// not less.
bool lessAddress(const IpRange& r, const std::array<std::uint8_t, 16>& a,
                 const std::array<std::uint8_t, 16>& b) {
    return std::lexicographical_compare(a.begin(), a.begin() + r.size(), b.begin(), b.begin() + r.size());
}

// a + 1, or nullopt when a is the family's highest address.
std::optional<std::array<std::uint8_t, 16>> successor(const IpRange& r, std::array<std::uint8_t, 16> a) {
    for (int i = static_cast<int>(r.size()) - 1; i >= 0; --i) {
        if (++a[i] != 0)
            return a;
    }
    return std::nullopt;
}

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 text pass through
// untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool parseAddress(std::string_view text, bool v6, std::array<std::uint8_t, 16>& out) {
    if (text.empty() || text.size() > 45)
        return false;
    // inet_pton needs a terminated string, which a view into a longer line is not.
    const std::string copy(text);
    // Clearing first leaves zeros in the twelve bytes an IPv4 address does not use.
    out.fill(0);
    return inet_pton(v6 ? AF_INET6 : AF_INET, copy.c_str(), out.data()) == 1;
}

// Reads an IPv4 address written as one decimal number: 16777216 is 0x01000000 and becomes 1.0.0.0.
// At most ten digits are taken, so the 64-bit sum cannot overflow before the range check.
bool parseIpv4Integer(std::string_view text, std::array<std::uint8_t, 16>& out) {
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xffffffffULL)
        return false;
    out.fill(0);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return true;
}

// The lead byte gives the number of continuation bytes, each adding six bits: C3 BC gives 0x03,
// then 0x03 << 6 | 0x3c = 0xfc. One bad or cut-off sequence rejects the whole text.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xe0) == 0xc0) {
            extra = 1;
            cp = b & 0x1f;
        } else if ((b & 0xf0) == 0xe0) {
            extra = 2;
            cp = b & 0x0f;
        } else if ((b & 0xf8) == 0xf0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size())
                return std::nullopt;
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3f);
        }
        // Indexed by the number of continuation bytes, this refuses overlong forms: C0 80 decodes
        // to 0, below the 0x80 a two-byte form must reach. Surrogates and values past 0x10ffff are
        // refused too.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Punycode's bias adaptation (RFC 3492). points counts the characters placed so far including the
// new one, so it is at least 1. The constants must match those in toALabel, or decoders would read
// other characters.
std::uint32_t punycodeAdapt(std::uint32_t delta, std::uint32_t points, bool first) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// Values 0 to 25 give a to z, and 26 to 35 give 0 to 9.
char punycodeDigit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The result points into the caller's text and must not outlive it. Dropping a trailing '\r' lets
// files with CRLF line ends parse alike.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<IpRange> cidrToRange(std::string_view cidr) {
    const auto slash = cidr.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    IpRange r;
    r.v6 = cidr.find(':') != std::string_view::npos;
    if (!parseAddress(cidr.substr(0, slash), r.v6, r.first))
        return std::nullopt;
    const auto prefixText = cidr.substr(slash + 1);
    // Three digits at most keep the sum below from overflowing; the check after it applies the
    // family's limit.
    if (prefixText.empty() || prefixText.size() > 3)
        return std::nullopt;
    int prefix = 0;
    for (char c : prefixText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        prefix = prefix * 10 + (c - '0');
    }
    if (prefix > static_cast<int>(r.size()) * 8)
        return std::nullopt;
    r.last = r.first;
    // Bits count from the top of the first byte. Each one past the prefix is cleared in first and
    // set in last.
    for (int bit = prefix; bit < static_cast<int>(r.size()) * 8; ++bit) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        r.first[bit / 8] &= static_cast<std::uint8_t>(~mask);
        r.last[bit / 8] |= mask;
    }
    return r;
}

std::vector<IpRange> normaliseRanges(std::vector<IpRange> ranges) {
    // IPv4 sorts before IPv6, then by first address. With this order a range can only join the
    // last merged one, so a single pass is enough.
    std::sort(ranges.begin(), ranges.end(), [](const IpRange& a, const IpRange& b) {
        if (a.v6 != b.v6)
            return !a.v6;
        return lessAddress(a, a.first, b.first);
    });
    std::vector<IpRange> merged;
    for (const IpRange& r : ranges) {
        if (!merged.empty() && merged.back().v6 == r.v6) {
            IpRange& prev = merged.back();
            const auto next = successor(prev, prev.last);
            // Touching counts as overlapping; nothing follows the family's last address.
            if (!next || !lessAddress(r, *next, r.first)) {
                if (lessAddress(r, prev.last, r.last))
                    prev.last = r.last;
                continue;
            }
        }
        merged.push_back(r);
    }
    return merged;
}

std::optional<GeoipLine> parseGeoipLine(std::string_view line, bool v6) {
    const auto c1 = line.find(',');
    if (c1 == std::string_view::npos)
        return std::nullopt;
    const auto c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos)
        return std::nullopt;
    GeoipLine out;
    out.range.v6 = v6;
    const auto firstText = line.substr(0, c1);
    const auto lastText = line.substr(c1 + 1, c2 - c1 - 1);
    const bool ok =
        v6 ? parseAddress(firstText, true, out.range.first) && parseAddress(lastText, true, out.range.last)
           : parseIpv4Integer(firstText, out.range.first) && parseIpv4Integer(lastText, out.range.last);
    // A reversed range is refused, while equal ends are a valid single address.
    if (!ok || lessAddress(out.range, out.range.last, out.range.first))
        return std::nullopt;
    const auto cc = line.substr(c2 + 1);
    if (cc.size() != 2)
        return std::nullopt;
    for (char c : cc) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '?'))
            return std::nullopt;
    }
    out.country = lower(cc);
    return out;
}

// Appends to out without clearing it, so calls for both families can share one map. Malformed
// lines do not make it fail, and after a failed read out may hold part of the file.
bool readGeoip(const std::string& path, bool v6, const std::set<std::string>& countries,
               std::map<std::string, std::vector<IpRange>>& out, std::ostream& warn) {
    std::ifstream in(path);
    if (!in) {
        warn << "error: cannot read " << path << "\n";
        return false;
    }
    std::string raw;
    int lineNumber = 0;
    int malformed = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string_view line(raw);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto parsed = parseGeoipLine(line, v6);
        if (!parsed) {
            // The count goes on past the reporting limit because the closing summary needs the
            // total.
            if (++malformed <= MaxReportedLines)
                warn << "warning: " << path << ":" << lineNumber
                     << ": skipped malformed line: " << line.substr(0, 80) << "\n";
            continue;
        }
        if (countries.count(parsed->country))
            out[parsed->country].push_back(parsed->range);
    }
    // Reaching the end of the file does not set bad(), so this catches only real read errors.
    if (in.bad()) {
        warn << "error: reading " << path << " failed\n";
        return false;
    }
    if (malformed > MaxReportedLines)
        warn << "warning: " << path << ": " << malformed << " malformed lines skipped in all\n";
    return true;
}

// Encodes one label, without dots, as Punycode: "bücher" becomes "xn--bcher-kva". Only ASCII
// letters are lower-cased; other characters are encoded as they come. Empty or invalid UTF-8 gives
// no value.
std::optional<std::string> toALabel(std::string_view utf8Label) {
    const auto input = decodeUtf8(utf8Label);
    if (!input || input->empty())
        return std::nullopt;
    std::string output;
    for (char32_t c : *input) {
        if (c < 0x80)
            output.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    const auto basic = static_cast<std::uint32_t>(output.size());
    // A label of plain ASCII needs no encoding and gets no "xn--" prefix.
    if (basic == input->size())
        return output;
    if (basic > 0)
        output.push_back('-');
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26;
    std::uint32_t n = 128, delta = 0, bias = 72, handled = basic;
    while (handled < input->size()) {
        // Finds the smallest code point not yet handled, since Punycode inserts characters in code
        // point order.
        char32_t m = 0x10ffff;
        for (char32_t c : *input) {
            if (c >= n && c < m)
                m = c;
        }
        // delta counts the insertion positions skipped. In "bücher" five ASCII letters are done
        // and m is 252, so it grows by (252 - 128) * 6 = 744, and the "b" before "ü" makes it 745.
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : *input) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            // Writes delta as a variable-length number, lowest digit first; a digit below its
            // threshold t ends it. 745 gives 10, 21 and 0, which is "kva".
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t)
                    break;
                output.push_back(punycodeDigit(t + (q - t) % (base - t)));
                q = (q - t) / (base - t);
            }
            output.push_back(punycodeDigit(q));
            bias = punycodeAdapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return "xn--" + output;
}

// A label counts when it equals the country code or when its block's heading assigns it to the
// country. The result is sorted and may be empty; no value means the file could not be read.
std::optional<std::vector<std::string>> readCountryTlds(const std::string& path, const std::string& country,
                                                        std::ostream& warn) {
    std::ifstream in(path);
    if (!in) {
        warn << "error: cannot read " << path << "\n";
        return std::nullopt;
    }
    const std::string cc = lower(country);
    std::vector<std::string> tlds;
    bool icann = false;
    // The A-label an IDN block's heading names, when the heading assigns it to our country.
    std::optional<std::string> headingLabel;
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string_view line = trim(raw);
        if (line.find("===BEGIN ICANN DOMAINS===") != std::string_view::npos) {
            icann = true;
            continue;
        }
        // Stopping here keeps the list's later sections out.
        if (line.find("===END ICANN DOMAINS===") != std::string_view::npos)
            break;
        if (!icann)
            continue;
        if (line.empty()) {
            // A heading holds only for its own block, which a blank line ends.
            headingLabel.reset();
            continue;
        }
        if (startsWith(line, "//")) {
            // IDN headings read: // xn--fiqs8s ("Zhongguo/China", Chinese, Simplified) : CN
            const auto text = trim(line.substr(2));
            const auto colon = text.rfind(':');
            // The country follows the last colon, as the quoted name before it may hold one too. A
            // heading for another country sets no label, so its entries are passed over.
            if (startsWith(text, "xn--") && colon != std::string_view::npos &&
                lower(trim(text.substr(colon + 1))) == cc) {
                headingLabel = lower(text.substr(0, text.find_first_of(" \t")));
            }
            continue;
        }
        // Only top-level entries matter, so names such as com.cn, wildcards and exceptions are
        // left out.
        if (line.find('.') != std::string_view::npos || line.front() == '!' || line.front() == '*')
            continue;
        const auto label = toALabel(line);
        if (!label) {
            warn << "warning: " << path << ":" << lineNumber << ": skipped malformed line\n";
            continue;
        }
        if (*label == cc) {
            tlds.push_back(*label);
        } else if (headingLabel) {
            // The entry is in native script and the heading in ASCII form: 中国 encodes to
            // xn--fiqs8s and matches. Requiring both to agree keeps a misplaced entry out of the
            // set.
            if (*label == *headingLabel)
                tlds.push_back(*label);
            else
                warn << "warning: " << path << ":" << lineNumber << ": " << *label
                     << " does not match its heading " << *headingLabel << ", skipped\n";
        }
    }
    if (in.bad()) {
        warn << "error: reading " << path << " failed\n";
        return std::nullopt;
    }
    std::sort(tlds.begin(), tlds.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    tlds.erase(std::unique(tlds.begin(), tlds.end()), tlds.end());
    return tlds;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the new, not a half-written file. On failure the target is left as it was.
bool writeFileAtomically(const std::string& path, const Bytes& data) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Closing flushes the buffer, so a full disk may show only now. The state has to be
        // checked after it and before the rename.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace rulesetgen
