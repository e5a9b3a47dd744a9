// The shipped rule sets: an independent decoder reading the compiled resources (encoded by the engine's
// own writer) back, and the generator's reading of its input.
#include "rulesetgen.h"
#include "sanitizer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <zlib.h>

namespace {

// Both ends belong to the range. The parser accepts only ends of equal length, so `first.size()`
// tells the family of the whole range.
struct Range {
    QByteArray first, last; // 4 or 16 bytes, network order
};

bool lessAddress(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return a.size() < b.size(); // IPv4 sorts before IPv6
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Reads a version-1 rule-set file written the way the engine reads it, independent of the generator.
class RuleSetReader {
public:
    // Does all the work at once. `&&` stops at the first failure, so the error text is that of the
    // step that failed. Lists may be partly filled then, so `ok` must be checked before the other
    // answers are used.
    explicit RuleSetReader(const QByteArray& file) { m_ok = inflateFile(file) && parseBody(); }

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    const QList<Range>& ranges() const { return m_ranges; }
    bool hasDomains() const { return !m_labels.isEmpty(); }

    bool containsAddress(const QHostAddress& address) const {
        const QByteArray key = addressBytes(address);
        // The first range starting after the address; its predecessor is the only candidate.
        auto it =
            std::upper_bound(m_ranges.begin(), m_ranges.end(), key,
                             [](const QByteArray& k, const Range& r) { return lessAddress(k, r.first); });
        // The address lies below every range, so there is no predecessor to step back to.
        if (it == m_ranges.begin())
            return false;
        --it;
        // An IPv6 address below the first IPv6 range steps back to the last IPv4 range, which must
        // not count.
        return it->first.size() == key.size() && !lessAddress(it->last, key);
    }

    // Walks a trie of reversed names, one character per level, starting at node 0. Say it holds
    // `nc` as a leaf, and `nc.` with a `\r` label below. `cn` ends on the leaf and matches;
    // `a.gov.cn`, read as `nc.vog.a`, meets `\r` after `nc.` and matches; `xcn` finds no `x` below
    // `nc` and fails.
    bool matchesDomain(const QString& name) const {
        // The comparison is by single lower-case bytes, so international names must be given in
        // their `xn--` form.
        QByteArray reversed = name.toLower().toLatin1();
        std::reverse(reversed.begin(), reversed.end());
        qsizetype node = 0;
        for (char byte : reversed) {
            qsizetype next = -1;
            // A node's labels are the 0 bits from its start up to the next 1 bit; a node whose
            // first bit is 1 has no children.
            for (qsizetype pos = labelStart(node); !bit(m_bitmap, pos); ++pos) {
                const char label = m_labels.at(labelIndex(pos));
                // This label accepts whatever remains of the name, so it wins over a child that
                // matches the current character.
                if (label == '\r')
                    return true;
                if (label == byte)
                    next = childOf(pos);
            }
            if (next < 0)
                return false;
            node = next;
        }
        // The name is used up. It matches if a key ends exactly here, or, in the loop below, if
        // the node accepts any rest, an empty one included.
        if (bit(m_leaves, node))
            return true;
        for (qsizetype pos = labelStart(node); !bit(m_bitmap, pos); ++pos) {
            if (m_labels.at(labelIndex(pos)) == '\r')
                return true;
        }
        return false;
    }

    static QByteArray addressBytes(const QHostAddress& address) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = address.toIPv4Address();
            const char bytes[] = {char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
            return QByteArray(bytes, 4);
        }
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char*>(v6.c), 16);
    }

private:
    // Returning false lets a parsing step record its reason and leave in one statement.
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    // Four header bytes, the last being the version number 1, are followed by one zlib stream that
    // must reach exactly to the end of the file.
    bool inflateFile(const QByteArray& file) {
        if (!file.startsWith(QByteArray("SRS\x01", 4)))
            return fail("bad magic or version");
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            return fail("inflateInit");
        // The cast is needed because zlib's input pointer is not const by default; `inflate` only
        // reads through it.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.constData() + 4));
        zs.avail_in = static_cast<uInt>(file.size() - 4);
        char chunk[65536];
        int rc = Z_OK;
        // Each round appends what was produced, the chunk size less the space left over; this
        // includes the last round, which returns Z_STREAM_END. Cut-off input makes no progress and
        // returns Z_BUF_ERROR, so the loop ends there too.
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            rc = inflate(&zs, Z_NO_FLUSH);
            m_body.append(chunk, qsizetype(sizeof chunk - zs.avail_out));
        }
        // Taken before the stream is closed. Nothing returns between here and `inflateEnd`, so
        // zlib's state is freed on failure as well.
        const uInt trailing = zs.avail_in;
        inflateEnd(&zs);
        if (rc != Z_STREAM_END)
            return fail("corrupt zlib stream");
        if (trailing != 0)
            return fail("bytes after the zlib stream");
        return true;
    }

    bool readByte(quint8& out) {
        if (m_pos >= m_body.size())
            return false;
        out = static_cast<quint8>(m_body.at(m_pos++));
        return true;
    }
    // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300. The shift runs from 0 to 63, so a number that has not ended after
    // ten bytes is refused.
    bool readUvarint(quint64& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            quint8 b;
            if (!readByte(b))
                return false;
            out |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    // Eight bytes, highest first, unlike the variable-length numbers, which start with the lowest
    // bits.
    bool readU64be(quint64& out) {
        out = 0;
        for (int i = 0; i < 8; ++i) {
            quint8 b;
            if (!readByte(b))
                return false;
            out = (out << 8) | b;
        }
        return true;
    }
    // The length is compared as unsigned with what is left before it is converted, so a huge value
    // cannot turn negative. On failure the position stays where it was.
    bool readBytes(quint64 length, QByteArray& out) {
        if (length > quint64(m_body.size() - m_pos))
            return false;
        out = m_body.mid(m_pos, qsizetype(length));
        m_pos += qsizetype(length);
        return true;
    }
    // A count above the body's size in bytes cannot be true, as each word takes eight of them.
    // Lower false counts end when the bytes run out.
    bool readWords(QList<quint64>& out) {
        quint64 count;
        if (!readUvarint(count) || count > quint64(m_body.size()))
            return false;
        for (quint64 i = 0; i < count; ++i) {
            quint64 w;
            if (!readU64be(w))
                return false;
            out.append(w);
        }
        return true;
    }

    // Reads the inflated body in one forward pass: the rule count, the rule type, tagged items up
    // to the end mark 0xff, then the invert flag. Anything but a single rule of type 0 is refused.
    bool parseBody() {
        quint64 rules;
        quint8 type;
        if (!readUvarint(rules) || rules != 1 || !readByte(type) || type != 0)
            return fail("expected one default rule");
        for (;;) {
            quint8 item;
            if (!readByte(item))
                return fail("rule not terminated");
            if (item == 0xff)
                break;
            // Address ranges: a version byte, a count of fixed eight-byte width, then for each
            // range its two ends, each with its own length before it.
            if (item == 0x06) {
                quint8 version;
                quint64 count;
                if (!readByte(version) || version != 1 || !readU64be(count))
                    return fail("bad ip_cidr header");
                for (quint64 i = 0; i < count; ++i) {
                    Range r;
                    quint64 len1, len2;
                    if (!readUvarint(len1) || !readBytes(len1, r.first) || !readUvarint(len2) ||
                        !readBytes(len2, r.last))
                        return fail("truncated range");
                    // The ends must be of one family. The lookups rely on it, since they take the
                    // family from `first` alone.
                    if ((len1 != 4 && len1 != 16) || len2 != len1)
                        return fail("bad address length");
                    m_ranges.append(r);
                }
            } else if (item == 0x02) {
                // The order is fixed: a zero byte, the leaf bits, the tree bitmap, then the labels
                // with their byte count.
                quint8 reserved;
                quint64 labelCount;
                if (!readByte(reserved) || reserved != 0 || !readWords(m_leaves) || !readWords(m_bitmap) ||
                    !readUvarint(labelCount) || !readBytes(labelCount, m_labels))
                    return fail("bad domain matcher");
                // Makes `hasDomains` reliable: an accepted domain item always leaves labels
                // behind.
                if (m_labels.isEmpty())
                    return fail("domain matcher without keys");
            } else {
                // Items carry no overall length, so an unknown one cannot be skipped and parsing
                // has to stop.
                return fail(QStringLiteral("unexpected item %1").arg(item));
            }
        }
        // A set flag would turn the meaning of the whole rule round, while the lookups here answer
        // for a plain one.
        quint8 invert;
        if (!readByte(invert) || invert != 0)
            return fail("bad invert flag");
        if (m_pos != m_body.size())
            return fail("bytes after the rule");
        return true;
    }

    // Bits count from the lowest of each word: bit 70 is bit 6 of word 1. Past the last word a bit
    // reads as 0.
    static bool bit(const QList<quint64>& words, qsizetype i) {
        return i / 64 < words.size() && (words.at(i / 64) >> (i % 64)) & 1;
    }
    // Node n's labels follow the n-th 1 bit of the bitmap.
    qsizetype labelStart(qsizetype node) const {
        // Take labels `abc` with bits 0 0 1 0 1 1 1: the root has children `a` and `b`, and `a`
        // has child `c`. Node 0 starts at position 0. For node 1 the scan counts the 1 at position
        // 2 and steps past it, giving 3. Node 2 starts at 5, where a 1 says that it has no labels.
        qsizetype pos = 0;
        for (qsizetype ones = 0; ones < node; ++pos) {
            if (bit(m_bitmap, pos))
                ++ones;
        }
        return pos;
    }
    // The label at a 0 bit is the (number of 0 bits before it)-th label, and creates node (that + 1).
    qsizetype labelIndex(qsizetype pos) const {
        // In the same tree, position 3 has two 0 bits before it, so its label is number 2, `c`.
        qsizetype zeros = 0;
        for (qsizetype i = 0; i < pos; ++i) {
            if (!bit(m_bitmap, i))
                ++zeros;
        }
        return zeros;
    }
    // The root is node 0 and no label leads to it, so label 2 leads to node 3.
    qsizetype childOf(qsizetype pos) const { return labelIndex(pos) + 1; }

    QByteArray m_body;
    // Moves forward only, shared by all the read functions; each one starts where the last
    // stopped.
    qsizetype m_pos = 0;
    bool m_ok = false;
    QString m_error;
    QList<Range> m_ranges;
    // Bit n of the leaves says that a key ends at node n. The bitmap holds the shape of the tree,
    // a 0 for each label and a 1 closing each node.
    QList<quint64> m_leaves, m_bitmap;
    QByteArray m_labels;
};

// A missing resource gives empty bytes. The reader refuses these for lack of a header, so tests
// need no check of their own.
QByteArray readResource(const QString& name) {
    QFile file(QStringLiteral(":/rules/") + name + QStringLiteral(".srs"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An IPv4 range uses only the first four of the sixteen bytes, joined highest first; an IPv6 range
// uses them all.
QString rangeText(const rulesetgen::IpRange& r) {
    const auto text = [&](const std::array<std::uint8_t, 16>& a) {
        if (!r.v6)
            return QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | a[3])
                .toString();
        return QHostAddress(a.data()).toString();
    };
    return text(r.first) + "-" + text(r.last);
}

// A short write counts as failure, so a test never runs the generator on half an input.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Each part has a role in `generatorInput`: `cn` and the Chinese name must reach the cn set, the
// Russian name must not, and `cn.com` must not because it stands in the private section.
const QByteArray GoodPsl = "// ===BEGIN ICANN DOMAINS===\n"
                           "// cn : https://en.wikipedia.org/wiki/.cn\n"
                           "cn\nac.cn\n\n"
                           "// xn--fiqs8s (\"Zhongguo/China\", Chinese, Simplified) : CN\n"
                           "// CNNIC\n"
                           "\xe4\xb8\xad\xe5\x9b\xbd\n\n"
                           "// xn--p1ai (\"rf\", Russian-Cyrillic) : RU\n"
                           "\xd1\x80\xd1\x84\n\n"
                           "// ===END ICANN DOMAINS===\n"
                           "// ===BEGIN PRIVATE DOMAINS===\n"
                           "cn.com\n";

} // namespace

// Works at three levels: `normalisation` and `idnLabels` call the generator's functions directly,
// the layout and lookup tests read the compiled resources, and `generatorInput` runs the generator
// as a process on small files.
class TestRuleSets : public QObject {
    Q_OBJECT

private slots:
    void normalisation_data();
    void normalisation();
    void idnLabels_data();
    void idnLabels();
    void generatedLayout_data();
    void generatedLayout();
    void addressLookups_data();
    void addressLookups();
    void generatedMatchesSource();
    void domainLookups_data();
    void domainLookups();
    void generatorInput_data();
    void generatorInput();
};

void TestRuleSets::normalisation_data() {
    QTest::addColumn<QStringList>("cidrs");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unsorted, IPv6 given first")
        << QStringList{"2001:db8::/32", "10.0.0.0/8", "1.0.0.0/24"}
        << QStringList{"1.0.0.0-1.0.0.255", "10.0.0.0-10.255.255.255",
                       "2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"};
    QTest::newRow("touching ranges merge")
        << QStringList{"1.0.1.0/24", "1.0.0.0/24", "1.0.2.0/23"} << QStringList{"1.0.0.0-1.0.3.255"};
    QTest::newRow("a gap keeps ranges apart")
        << QStringList{"1.0.0.0/24", "1.0.2.0/24"} << QStringList{"1.0.0.0-1.0.0.255", "1.0.2.0-1.0.2.255"};
    QTest::newRow("contained and overlapping")
        << QStringList{"10.0.0.0/8", "10.1.0.0/16", "10.255.0.0/16", "11.0.0.0/30"}
        << QStringList{"10.0.0.0-11.0.0.3"};
    QTest::newRow("host bits cleared")
        << QStringList{"192.168.1.77/24"} << QStringList{"192.168.1.0-192.168.1.255"};
    QTest::newRow("top of the address space")
        << QStringList{"255.255.255.0/24", "255.255.255.255/32", "255.255.254.0/24"}
        << QStringList{"255.255.254.0-255.255.255.255"};
    // The two IPv6 halves join into the full space, while the full IPv4 space stays a range of its
    // own.
    QTest::newRow("families never merge")
        << QStringList{"::/1", "0.0.0.0/0", "8000::/1"}
        << QStringList{"0.0.0.0-255.255.255.255", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
    QTest::newRow("IPv6 touching across a byte carry")
        << QStringList{"2001:db8:0:ff00::/56", "2001:db8:0:100::/56"}
        << QStringList{"2001:db8:0:100::-2001:db8:0:1ff:ffff:ffff:ffff:ffff",
                       "2001:db8:0:ff00::-2001:db8:0:ffff:ffff:ffff:ffff:ffff"};
    // The first block ends in `0:ffff:ffff:ffff:ffff:ffff`. Adding one carries out of the low 64
    // bits and on to `1::`, where the second block starts.
    QTest::newRow("IPv6 carry into the next word")
        << QStringList{"2001:db8:0:ffff::/64", "2001:db8:1::/64"}
        << QStringList{"2001:db8:0:ffff::-2001:db8:1:0:ffff:ffff:ffff:ffff"};
}

void TestRuleSets::normalisation() {
    QFETCH(QStringList, cidrs);
    QFETCH(QStringList, expected);
    std::vector<rulesetgen::IpRange> ranges;
    for (const QString& cidr : cidrs) {
        const auto r = rulesetgen::cidrToRange(cidr.toStdString());
        QVERIFY2(r, qPrintable(cidr));
        ranges.push_back(*r);
    }
    QStringList actual;
    for (const auto& r : rulesetgen::normaliseRanges(ranges))
        actual << rangeText(r);
    QCOMPARE(actual, expected);
}

void TestRuleSets::idnLabels_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");
    QTest::newRow("simplified Chinese") << QByteArray("\xe4\xb8\xad\xe5\x9b\xbd") << "xn--fiqs8s";
    QTest::newRow("traditional Chinese") << QByteArray("\xe4\xb8\xad\xe5\x9c\x8b") << "xn--fiqz9s";
    // The literal is split because a hex escape takes all the hex digits that follow, and the `c`
    // of the next part would be read as one.
    QTest::newRow("mixed with ASCII") << QByteArray("b\xc3\xbc"
                                                    "cher")
                                      << "xn--bcher-kva";
    QTest::newRow("ASCII is lower-cased") << QByteArray("CN") << "cn";
    // A null string stands for no result, which is what the test makes of a label that could not
    // be converted.
    QTest::newRow("invalid UTF-8") << QByteArray("\xe4\xb8") << QString();
}

void TestRuleSets::idnLabels() {
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    const auto label = rulesetgen::toALabel(utf8.toStdString());
    QCOMPARE(label ? QString::fromStdString(*label) : QString(), expected);
}

void TestRuleSets::generatedLayout_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"geoip-cn", "geoip-ir", "geoip-ru"})
        QTest::newRow(name) << name;
}

void TestRuleSets::generatedLayout() {
    QFETCH(QString, name);
    const RuleSetReader reader(readResource(name));
    QVERIFY2(reader.ok(), qPrintable(reader.error()));
    QVERIFY(!reader.hasDomains());
    const auto& ranges = reader.ranges();
    QVERIFY(!ranges.isEmpty());
    // As IPv4 sorts first, an IPv4 range at the front and an IPv6 range at the end prove that both
    // families are present.
    QCOMPARE(ranges.first().first.size(), 4);
    QCOMPARE(ranges.last().first.size(), 16);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges.at(i);
        QVERIFY(!lessAddress(r.last, r.first));
        if (i == 0)
            continue;
        const Range& prev = ranges.at(i - 1);
        // Lengths may change only from 4 to 16. A step back to IPv4 fails here, so the switch can
        // happen just once.
        if (prev.first.size() != r.first.size()) {
            QVERIFY(prev.first.size() == 4 && r.first.size() == 16); // one switch, IPv4 to IPv6
            continue;
        }
        // Sorted, apart and not touching: some address lies between the two ranges.
        QByteArray gap = prev.last;
        for (qsizetype k = gap.size() - 1; k >= 0 && ++gap[k] == 0; --k) {
        }
        QVERIFY2(lessAddress(gap, r.first),
                 qPrintable(QString("range %1 overlaps or touches the one before").arg(i)));
    }
}

void TestRuleSets::addressLookups_data() {
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("contained");

    // Long-standing allocations; the "outside" rows sit right beside a range of the country.
    QTest::newRow("cn 114DNS") << "geoip-cn"
                               << "114.114.114.114" << true;
    QTest::newRow("cn AliDNS") << "geoip-cn"
                               << "223.5.5.5" << true;
    QTest::newRow("cn first of 1.0.1.0/24") << "geoip-cn"
                                            << "1.0.1.0" << true;
    QTest::newRow("cn just below 1.0.1.0") << "geoip-cn"
                                           << "1.0.0.255" << false;
    QTest::newRow("cn just above 223.0.0.0/12") << "geoip-cn"
                                                << "223.16.0.0" << false;
    QTest::newRow("cn CERNET2 IPv6") << "geoip-cn"
                                     << "2001:da8::1" << true;
    QTest::newRow("cn China Telecom IPv6") << "geoip-cn"
                                           << "240e::1" << true;
    QTest::newRow("cn just below 2001:250::/29") << "geoip-cn"
                                                 << "2001:24f:ffff:ffff:ffff:ffff:ffff:ffff" << false;
    QTest::newRow("cn not a public resolver") << "geoip-cn"
                                              << "8.8.8.8" << false;
    // The same address as in the first row, but sixteen bytes long; it must not be taken for IPv4.
    QTest::newRow("cn not IPv4-mapped") << "geoip-cn"
                                        << "::ffff:114.114.114.114" << false;

    QTest::newRow("ir 2.176.0.0/12") << "geoip-ir"
                                     << "2.176.0.1" << true;
    QTest::newRow("ir 5.160.0.0/16") << "geoip-ir"
                                     << "5.160.10.20" << true;
    QTest::newRow("ir 217.218.0.0/15") << "geoip-ir"
                                       << "217.218.127.1" << true;
    QTest::newRow("ir just below 2.176.0.0") << "geoip-ir"
                                             << "2.175.255.255" << false;
    QTest::newRow("ir just above 217.218.0.0/15") << "geoip-ir"
                                                  << "217.220.0.0" << false;
    QTest::newRow("ir IPv6") << "geoip-ir"
                             << "2a01:5ec0::1" << true;
    // A /29 leaves three bits of the second group free, 5ec0 to 5ec7, which puts 5ec8 just
    // outside.
    QTest::newRow("ir just above 2a01:5ec0::/29") << "geoip-ir"
                                                  << "2a01:5ec8::" << false;
    QTest::newRow("ir not a cn address") << "geoip-ir"
                                         << "114.114.114.114" << false;

    QTest::newRow("ru Yandex DNS") << "geoip-ru"
                                   << "77.88.8.8" << true;
    QTest::newRow("ru Yandex") << "geoip-ru"
                               << "5.255.255.5" << true;
    QTest::newRow("ru 95.213.0.0/16") << "geoip-ru"
                                      << "95.213.0.1" << true;
    QTest::newRow("ru just below 87.250.239.134") << "geoip-ru"
                                                  << "87.250.239.133" << false;
    QTest::newRow("ru Yandex IPv6") << "geoip-ru"
                                    << "2a02:6b8::1" << true;
    QTest::newRow("ru 2001:640::/32") << "geoip-ru"
                                      << "2001:640::1" << true;
    // A /62 leaves two bits of the fourth group free, 0 to 3, so 4 is the first value outside.
    QTest::newRow("ru just above 2a02:6b8::/62") << "geoip-ru"
                                                 << "2a02:6b8:0:4::" << false;
    QTest::newRow("ru not an ir address") << "geoip-ru"
                                          << "2.176.0.1" << false;
}

void TestRuleSets::addressLookups() {
    QFETCH(QString, set);
    QFETCH(QString, address);
    QFETCH(bool, contained);
    const RuleSetReader reader(readResource(set));
    QVERIFY2(reader.ok(), qPrintable(reader.error()));
    QHostAddress host;
    // A mistyped address in the table fails here instead of being looked up as an empty one.
    QVERIFY(host.setAddress(address));
    QCOMPARE(reader.containsAddress(host), contained);
}

// Every line of the source data: both ends fall inside the set of the line's country and outside the others.
void TestRuleSets::generatedMatchesSource() {
    const QStringList countries{"cn", "ir", "ru"};
    // Kept in the order of `countries`, as the loop below uses one index for both lists.
    QList<RuleSetReader> readers;
    for (const QString& cc : countries) {
        readers.append(RuleSetReader(readResource("geoip-" + cc)));
        QVERIFY2(readers.last().ok(), qPrintable(readers.last().error()));
    }
    int lines = 0;
    for (const auto& [path, v6] : {std::pair{TERVO_GEOIP_FILE, false}, std::pair{TERVO_GEOIP6_FILE, true}}) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), path);
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> fields = line.split(',');
            QCOMPARE(fields.size(), 3);
            QHostAddress first, last;
            // The two sources write addresses differently: IPv6 as text, IPv4 as plain decimal
            // numbers.
            if (v6) {
                QVERIFY(first.setAddress(QString::fromLatin1(fields[0])));
                QVERIFY(last.setAddress(QString::fromLatin1(fields[1])));
            } else {
                first.setAddress(fields[0].toUInt());
                last.setAddress(fields[1].toUInt());
            }
            const QString cc = QString::fromLatin1(fields[2]).toLower();
            for (qsizetype i = 0; i < countries.size(); ++i) {
                const bool expected = cc == countries[i];
                // Lines of other countries are checked as well: they equal none of the three
                // codes, so each set must reject both ends.
                if (readers[i].containsAddress(first) != expected ||
                    readers[i].containsAddress(last) != expected)
                    QFAIL(qPrintable(
                        QString("%1 disagrees with geoip-%2").arg(QString::fromLatin1(line), countries[i])));
            }
            ++lines;
        }
    }
    // An empty or wrong source file would pass the loop without a single comparison; the count
    // rules that out.
    QVERIFY(lines > 1000);
}

void TestRuleSets::domainLookups_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matched");
    QTest::newRow("the TLD itself") << "cn" << true;
    QTest::newRow("a subdomain") << "a.gov.cn" << true;
    QTest::newRow("upper case") << "WWW.GOV.CN" << true;
    // A suffix counts only at a label border: the `cn` here has no dot before it.
    QTest::newRow("longer label ending in cn") << "xcn" << false;
    QTest::newRow("cn as a second-level label") << "cn.com" << false;
    // Reversed names start with `n`, so this walks into the trie but stops at a node where no key
    // ends.
    QTest::newRow("part of the TLD") << "n" << false;
    QTest::newRow("simplified IDN TLD") << "xn--fiqs8s" << true;
    QTest::newRow("under the traditional IDN TLD") << "www.xn--fiqz9s" << true;
    QTest::newRow("another country") << "example.ru" << false;
}

void TestRuleSets::domainLookups() {
    QFETCH(QString, name);
    QFETCH(bool, matched);
    const RuleSetReader reader(readResource("geosite-cn"));
    QVERIFY2(reader.ok(), qPrintable(reader.error()));
    QVERIFY(reader.ranges().isEmpty());
    QCOMPARE(reader.matchesDomain(name), matched);
}

void TestRuleSets::generatorInput_data() {
    QTest::addColumn<QByteArray>("ipv4");
    QTest::addColumn<QByteArray>("ipv6");
    QTest::addColumn<QByteArray>("psl");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("inCn");    // addresses the written geoip-cn must hold
    QTest::addColumn<QStringList>("notInCn"); // and must not

    const QByteArray v4 = "# comment\n16777472,16778239,CN\n33554432,33554687,IR\n50331648,50331903,RU\n";
    const QByteArray v6 =
        "2001:250::,2001:256:ffff:ffff:ffff:ffff:ffff:ffff,CN\n2a01:5ec0::,2a01:5ec0::ff,IR\n"
        "2a02:6b8::,2a02:6b8::1,RU\n";
    QTest::newRow("clean input") << v4 << v6 << GoodPsl << 0 << QStringList{}
                                 << QStringList{"1.0.1.0", "1.0.3.255", "2001:256::1"}
                                 << QStringList{"1.0.0.255", "1.0.4.0", "2.0.0.0"};
    QTest::newRow("malformed lines skipped")
        << v4 + "1.0.5.0,1.0.5.255,CN\n100,200\n300,200,CN\n400,500,CN,extra\n600,700,C\n4294967296,"
                "4294967297,CN\n"
                "700,800,CN\n"
        << v6 + "zz::,1::,CN\n2001:db8::,2001:db7::,CN\n2001:db9::1,2001:db9::2,CN\n"
        << GoodPsl << 0
        << QStringList{"ipv4.txt:5: skipped malformed line",
                       "ipv4.txt:6:",
                       "ipv4.txt:7:",
                       "ipv4.txt:8:",
                       "ipv4.txt:9:",
                       "ipv4.txt:10:",
                       "ipv6.txt:4:",
                       "ipv6.txt:5:"}
        << QStringList{"1.0.1.0", "0.0.2.188", "2001:db9::2"}
        << QStringList{"1.0.5.0", "0.0.1.44", "2001:db8::"};
    QTest::newRow("Windows line ends")
        << QByteArray(v4).replace("\n", "\r\n") << QByteArray(v6).replace("\n", "\r\n") << GoodPsl << 0
        << QStringList{} << QStringList{"1.0.2.0", "2001:250::"} << QStringList{};
    QTest::newRow("country without ranges")
        << QByteArray("16777472,16778239,CN\n50331648,50331903,RU\n")
        << QByteArray("2001:250::,2001:256::,CN\n") << GoodPsl << 1
        << QStringList{"no IP ranges for country ir"} << QStringList{} << QStringList{};
    // Skipping bad lines is not an error in itself, but here it leaves ir with nothing, and that
    // must fail the run.
    QTest::newRow("only malformed lines for a country")
        << QByteArray("16777472,16778239,CN\n50331648,50331903,RU\n1.2.3.4,1.2.3.5,IR\n")
        << QByteArray("2001:250::,2001:256::,CN\nnot-an-address,2a01:5ec0::ff,IR\n") << GoodPsl << 1
        << QStringList{"no IP ranges for country ir"} << QStringList{} << QStringList{};
    // `cn` stands after the end of the ICANN section, where it must not count.
    QTest::newRow("no cn domains")
        << v4 << v6 << QByteArray("// ===BEGIN ICANN DOMAINS===\nru\n// ===END ICANN DOMAINS===\ncn\n") << 1
        << QStringList{"no top-level domains for country cn"} << QStringList{} << QStringList{};
    QTest::newRow("unreadable input")
        << QByteArray() << v6 << GoodPsl << 1 << QStringList{"cannot read"} << QStringList{} << QStringList{};
}

void TestRuleSets::generatorInput() {
    QFETCH(QByteArray, ipv4);
    QFETCH(QByteArray, ipv6);
    QFETCH(QByteArray, psl);
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, inCn);
    QFETCH(QStringList, notInCn);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("out"));
    // Empty IPv4 content means that the file is not made at all, which gives the row with
    // unreadable input.
    if (!ipv4.isEmpty())
        QVERIFY(writeFile(dir.filePath("ipv4.txt"), ipv4));
    QVERIFY(writeFile(dir.filePath("ipv6.txt"), ipv6));
    QVERIFY(writeFile(dir.filePath("psl.dat"), psl));

    QProcess generator;
    generator.start(TERVO_RULESETGEN, {"--ipv4", dir.filePath("ipv4.txt"), "--ipv6", dir.filePath("ipv6.txt"),
                                       "--psl", dir.filePath("psl.dat"), "--out", dir.filePath("out")});
    QVERIFY(generator.waitForFinished(waitMs(30000)));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromUtf8(generator.readAllStandardError());
    QCOMPARE(generator.exitCode(), exitCode);
    // Looks for each expected message in the error output; further messages do not fail the test.
    for (const QString& message : messages)
        QVERIFY2(errors.contains(message), qPrintable(errors));

    // The names come sorted by default, so they can be compared with a list in alphabetical order.
    const QStringList written = QDir(dir.filePath("out")).entryList(QDir::Files);
    if (exitCode != 0) {
        QCOMPARE(written, QStringList{}); // a failed run ships nothing, not even the sets that had content
        return;
    }
    QCOMPARE(written, (QStringList{"geoip-cn.json", "geoip-ir.json", "geoip-ru.json", "geosite-cn.json"}));
    // A file that cannot be read or parsed gives an empty object, which the check for non-empty
    // ranges then catches.
    const auto read = [&](const QString& name) {
        QFile file(dir.filePath("out/" + name));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    };
    // What the engine's writer is handed: ranges as [first, last] address pairs.
    const QJsonArray ranges = read("geoip-cn.json").value("ip_ranges").toArray();
    QVERIFY(!ranges.isEmpty());
    // Tries every range in turn, so the answer does not depend on the generator's sorting. The
    // size check keeps the two families apart.
    const auto inRanges = [&](const QString& text) {
        const QByteArray key = RuleSetReader::addressBytes(QHostAddress(text));
        for (const QJsonValue& range : ranges) {
            const QByteArray first = RuleSetReader::addressBytes(QHostAddress(range[0].toString()));
            const QByteArray last = RuleSetReader::addressBytes(QHostAddress(range[1].toString()));
            if (first.size() == key.size() && !lessAddress(key, first) && !lessAddress(last, key))
                return true;
        }
        return false;
    };
    for (const QString& address : inCn)
        QVERIFY2(inRanges(address), qPrintable(address));
    for (const QString& address : notInCn)
        QVERIFY2(!inRanges(address), qPrintable(address));

    // These follow from the list above: both Chinese names are in, while the Russian name and the
    // private `cn.com` are out.
    const QJsonArray suffixes = read("geosite-cn.json").value("domain_suffix").toArray();
    QVERIFY(suffixes.contains(QJsonValue("cn")));
    QVERIFY(suffixes.contains(QJsonValue("xn--fiqs8s")));
    QVERIFY(!suffixes.contains(QJsonValue("xn--p1ai")));
    QVERIFY(!suffixes.contains(QJsonValue("cn.com")));
}

QTEST_GUILESS_MAIN(TestRuleSets)
#include "tst_rulesets.moc"
