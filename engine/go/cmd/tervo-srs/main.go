// tervo-srs writes a binary rule set (format version 1) with the engine's own writer, from what the
// rule-set generator read out of Debian's data: address ranges and domain suffixes.
//
//	tervo-srs -in SOURCE.json -out FILE.srs
//
// SOURCE.json: {"ip_ranges": [["first", "last"], ...], "domain_suffix": ["cn", ...]}, either part may
// be missing; one default rule holds both.
package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"net/netip"
	"os"
	"path/filepath"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"go4.org/netipx"
)

type source struct {
	IPRanges     [][2]string `json:"ip_ranges"`
	DomainSuffix []string    `json:"domain_suffix"`
}

func compile(in []byte) ([]byte, error) {
	var src source
	if err := json.Unmarshal(in, &src); err != nil {
		return nil, err
	}
	var rule option.DefaultHeadlessRule
	for _, pair := range src.IPRanges {
		first, err := netip.ParseAddr(pair[0])
		if err != nil {
			return nil, err
		}
		last, err := netip.ParseAddr(pair[1])
		if err != nil {
			return nil, err
		}
		ipRange := netipx.IPRangeFrom(first, last)
		if !ipRange.IsValid() {
			return nil, fmt.Errorf("invalid range %s-%s", pair[0], pair[1])
		}
		for _, prefix := range ipRange.Prefixes() {
			rule.IPCIDR = append(rule.IPCIDR, prefix.String())
		}
	}
	rule.DomainSuffix = src.DomainSuffix
	if len(rule.IPCIDR) == 0 && len(rule.DomainSuffix) == 0 {
		return nil, errors.New("empty rule set")
	}
	var out bytes.Buffer
	err := srs.Write(&out, option.PlainRuleSet{Rules: []option.HeadlessRule{
		{Type: C.RuleTypeDefault, DefaultOptions: rule},
	}}, C.RuleSetVersion1)
	return out.Bytes(), err
}

func main() {
	in := flag.String("in", "", "source file")
	out := flag.String("out", "", "rule-set file to write")
	flag.Parse()
	if *in == "" || *out == "" {
		fmt.Fprintln(os.Stderr, "usage: tervo-srs -in SOURCE.json -out FILE.srs")
		os.Exit(2)
	}
	content, err := os.ReadFile(*in)
	if err == nil {
		content, err = compile(content)
	}
	if err == nil {
		// Through a temporary name, so a failed run leaves no partial file.
		temporary := filepath.Join(filepath.Dir(*out), "."+filepath.Base(*out)+".tmp")
		if err = os.WriteFile(temporary, content, 0o644); err == nil {
			err = os.Rename(temporary, *out)
		}
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, *in+":", err)
		os.Exit(1)
	}
}
