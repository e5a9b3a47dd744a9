// Package rulesettest makes rule-set files for the tests: sound ones as the engine's own writer makes
// them, and damaged ones with what a refusal of each says.
package rulesettest

import (
	"bytes"
	"compress/zlib"
	"encoding/binary"
	"testing"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// Item codes of the format.
const (
	itemDomain        = 2
	itemDomainKeyword = 3
	itemIPCIDR        = 6
	itemPort          = 9
	itemFinal         = 0xff
)

// MaxBodySize is the checked reader's bound on the decompressed size.
const MaxBodySize = 64 << 20

// File wraps a body as a version-1 rule-set file.
func File(body []byte) []byte {
	var compressed bytes.Buffer
	writer := zlib.NewWriter(&compressed)
	writer.Write(body)
	writer.Close()
	return append([]byte("SRS\x01"), compressed.Bytes()...)
}

func Uvarint(n uint64) []byte { return binary.AppendUvarint(nil, n) }

func join(parts ...[]byte) []byte { return bytes.Join(parts, nil) }

// IPSetBody is one default rule whose address set claims n ranges, holding the given bytes.
func IPSetBody(n uint64, ranges ...byte) []byte {
	return join(Uvarint(1), []byte{0, itemIPCIDR, 1}, binary.BigEndian.AppendUint64(nil, n), ranges, []byte{itemFinal, 0})
}

// domainBody is one default rule with a domain table of the given words and labels.
func domainBody(leaves, bitmap []uint64, labels string) []byte {
	body := join(Uvarint(1), []byte{0, itemDomain, 0}, Uvarint(uint64(len(leaves))))
	for _, word := range leaves {
		body = binary.BigEndian.AppendUint64(body, word)
	}
	body = append(body, Uvarint(uint64(len(bitmap)))...)
	for _, word := range bitmap {
		body = binary.BigEndian.AppendUint64(body, word)
	}
	return join(body, Uvarint(uint64(len(labels))), []byte(labels), []byte{itemFinal, 0})
}

// DamagedFiles are files the engine's own reader would allocate for far beyond their size, or whose
// tables its matchers would index out of range; each with what the refusal says.
var DamagedFiles = []struct {
	Name   string
	File   []byte
	Reason string
}{
	{"rule count 10^8", File(Uvarint(1e8)), "rule count 100000000 is more than"},
	{"rule count 10^10", File(Uvarint(1e10)), "rule count 10000000000 is more than"},
	{"rule count 2^62", File(Uvarint(1 << 62)), "rule count 4611686018427387904 is more than"},
	{"address set of 10^9 ranges", File(IPSetBody(1e9)), "address range count 1000000000 is more than"},
	{"address set of 4*10^12 ranges", File(IPSetBody(4e12)), "address range count 4000000000000 is more than"},
	{"sub-rule count 10^9", File(join(Uvarint(1), []byte{1, 0}, Uvarint(1e9))), "sub-rule count 1000000000 is more than"},
	{"text length 10^9", File(join(Uvarint(1), []byte{0, itemDomainKeyword}, Uvarint(1), Uvarint(1e9))), "text length 1000000000 is more than"},
	{"port list of 10^9", File(join(Uvarint(1), []byte{0, itemPort}, Uvarint(1e9))), "list length 1000000000 is more than"},
	{"domain table of 10^9 words", File(join(Uvarint(1), []byte{0, itemDomain, 0}, Uvarint(1e9))), "leaf word count 1000000000 is more than"},
	{"rules costing more than allowed", File(join(Uvarint(200000), bytes.Repeat([]byte{0, itemFinal, 0}, 200000))), "would take more than"},
	{"decompressed beyond the bound", File(make([]byte, MaxBodySize+1)), "decompressed"},
	{"logical rules nested deep", File(join(Uvarint(1), bytes.Repeat([]byte{1, 0, 1}, 100))), "nested deeper"},
	{"address of 5 bytes", File(IPSetBody(1, 5, 1, 2, 3, 4, 5, 5, 1, 2, 3, 4, 5)), "address of 5 bytes"},
	{"address range backwards", File(IPSetBody(1, 4, 10, 0, 0, 2, 4, 10, 0, 0, 1)), "not a range"},
	{"address range of two families", File(IPSetBody(1, join([]byte{4, 10, 0, 0, 1, 16}, make([]byte, 16))...)), "not a range"},
	{"address ranges overlapping", File(IPSetBody(2, 4, 10, 0, 0, 1, 4, 10, 0, 0, 9, 4, 10, 0, 0, 5, 4, 10, 0, 0, 20)), "out of order"},
	{"domain table empty", File(domainBody([]uint64{0}, nil, "")), "bitmap does not end"},
	{"domain table with a label short", File(domainBody([]uint64{2}, []uint64{0b110}, "")), "0 labels for 2 nodes"},
	{"domain table with a node no edge made", File(domainBody([]uint64{2}, []uint64{0b11}, "")), "without an edge"},
	{"domain table with an edge to no node", File(domainBody([]uint64{1}, []uint64{0b0010}, "ab")), "edges for"},
	{"domain table without leaf words", File(domainBody(nil, []uint64{0b110}, "a")), "0 leaf words"},
	{"unknown rule item", File(join(Uvarint(1), []byte{0, 0x42, 0, 0})), "unknown rule item"},
	{"newer version", append([]byte("SRS\x09"), File(Uvarint(0))[4:]...), "unsupported version"},
	{"not a rule set", []byte("{\"rules\":[]}"), "not a binary rule set"},
}

// SoundFiles are what the engine's own writer makes, in every version it writes.
func SoundFiles(t testing.TB) map[string][]byte {
	t.Helper()
	rules := map[string]option.DefaultHeadlessRule{
		"domains": {Domain: []string{"example.com", "a.example.org"}, DomainSuffix: []string{"cn", ".example.net", "xn--fiqs8s"}},
		"addresses": {IPCIDR: []string{"1.0.1.0/24", "10.0.0.0/8", "192.0.2.1/32", "2001:db8::/32"},
			SourceIPCIDR: []string{"127.0.0.0/8"}},
		"everything else": {QueryType: []option.DNSQueryType{1, 28}, Network: []string{"tcp"}, DomainKeyword: []string{"ads"},
			DomainRegex: []string{`^a+\.example$`}, Port: []uint16{443}, PortRange: []string{"1000:2000"},
			SourcePort: []uint16{53}, SourcePortRange: []string{":80"}, ProcessName: []string{"curl"},
			ProcessPath: []string{"/usr/bin/curl"}, PackageName: []string{"a.b"}, WIFISSID: []string{"home"},
			WIFIBSSID: []string{"00:11:22:33:44:55"}, Invert: true},
	}
	files := map[string][]byte{}
	write := func(name string, set option.PlainRuleSet, version uint8) {
		var out bytes.Buffer
		if err := srs.Write(&out, set, version); err != nil {
			t.Fatal(name, err)
		}
		files[name] = out.Bytes()
	}
	for name, r := range rules {
		write(name, option.PlainRuleSet{Rules: []option.HeadlessRule{{Type: C.RuleTypeDefault, DefaultOptions: r}}}, C.RuleSetVersion1)
	}
	write("logical", option.PlainRuleSet{Rules: []option.HeadlessRule{{Type: C.RuleTypeLogical, LogicalOptions: option.LogicalHeadlessRule{
		Mode: C.LogicalTypeOr, Rules: []option.HeadlessRule{
			{Type: C.RuleTypeDefault, DefaultOptions: rules["domains"]},
			{Type: C.RuleTypeLogical, LogicalOptions: option.LogicalHeadlessRule{Mode: C.LogicalTypeAnd, Invert: true,
				Rules: []option.HeadlessRule{{Type: C.RuleTypeDefault, DefaultOptions: rules["addresses"]}}}},
		}}}}}, C.RuleSetVersion1)
	write("adguard", option.PlainRuleSet{Rules: []option.HeadlessRule{{Type: C.RuleTypeDefault, DefaultOptions: option.DefaultHeadlessRule{
		AdGuardDomain: []string{"||ads.example^", "|tracker.", "*.cdn.example"}, DomainSuffix: []string{"cn"}}}}}, C.RuleSetVersion2)
	write("network type", option.PlainRuleSet{Rules: []option.HeadlessRule{{Type: C.RuleTypeDefault, DefaultOptions: option.DefaultHeadlessRule{
		NetworkType: []option.InterfaceType{option.InterfaceType(C.InterfaceTypeWIFI)}, NetworkIsExpensive: true, NetworkIsConstrained: true}}}}, C.RuleSetVersion3)
	return files
}
