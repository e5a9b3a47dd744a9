// The bundled rule sets, read by the engine's own reader: each must parse as a version-1 binary rule set,
// and the engine's own writer, given what was read, must write exactly the same rules back.
package rulesets

import (
	"bytes"
	"context"
	"compress/zlib"
	"io"
	"net/netip"
	"os"
	"path/filepath"
	"testing"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing-box/route/rule"
)

// body is the decompressed rules after the "SRS" magic and the version byte.
func body(t *testing.T, file []byte) []byte {
	t.Helper()
	reader, err := zlib.NewReader(bytes.NewReader(file[4:]))
	if err != nil {
		t.Fatal(err)
	}
	content, err := io.ReadAll(reader)
	if err != nil {
		t.Fatal(err)
	}
	return content
}

func load(t *testing.T, name string) (option.PlainRuleSet, []byte) {
	t.Helper()
	dir := os.Getenv("TERVO_RULES_DIR")
	if dir == "" {
		t.Fatal("TERVO_RULES_DIR names the folder of the generated rule sets")
	}
	file, err := os.ReadFile(filepath.Join(dir, name))
	if err != nil {
		t.Fatal(err)
	}
	compat, err := srs.Read(bytes.NewReader(file), true)
	if err != nil {
		t.Fatalf("%s: %v", name, err)
	}
	if compat.Version != C.RuleSetVersion1 {
		t.Fatalf("%s: version %d, want 1", name, compat.Version)
	}
	plain, err := compat.Upgrade()
	if err != nil {
		t.Fatal(err)
	}
	return plain, file
}

func TestBundledRuleSetsAreTheEnginesFormat(t *testing.T) {
	for _, name := range []string{"geoip-cn.srs", "geoip-ir.srs", "geoip-ru.srs", "geosite-cn.srs"} {
		t.Run(name, func(t *testing.T) {
			plain, file := load(t, name)
			if len(plain.Rules) != 1 || plain.Rules[0].Type != C.RuleTypeDefault {
				t.Fatalf("want one default rule, got %+v", plain.Rules)
			}
			var rewritten bytes.Buffer
			if err := srs.Write(&rewritten, plain, C.RuleSetVersion1); err != nil {
				t.Fatal(err)
			}
			if !bytes.Equal(file[:4], rewritten.Bytes()[:4]) {
				t.Fatalf("header % x, the engine writes % x", file[:4], rewritten.Bytes()[:4])
			}
			if !bytes.Equal(body(t, file), body(t, rewritten.Bytes())) {
				t.Fatal("the engine writes these rules differently")
			}
		})
	}
}

// What the engine's own matcher makes of the files.
func TestBundledRuleSetsMatch(t *testing.T) {
	cases := []struct {
		file    string
		domain  string
		address string
		match   bool
	}{
		{"geosite-cn.srs", "cn", "", true},
		{"geosite-cn.srs", "www.example.cn", "", true},
		{"geosite-cn.srs", "xn--fiqs8s", "", true},
		{"geosite-cn.srs", "cn.example.com", "", false},
		{"geosite-cn.srs", "xcn", "", false},
		{"geoip-cn.srs", "", "1.0.1.1", true},
		{"geoip-cn.srs", "", "192.0.2.1", false},
		{"geoip-ru.srs", "", "77.88.8.8", true},
		{"geoip-ru.srs", "", "1.0.1.1", false},
	}
	for _, c := range cases {
		t.Run(c.file+" "+c.domain+c.address, func(t *testing.T) {
			plain, _ := load(t, c.file)
			matcher, err := rule.NewHeadlessRule(context.Background(), plain.Rules[0])
			if err != nil {
				t.Fatal(err)
			}
			metadata := &adapter.InboundContext{}
			if c.domain != "" {
				metadata.Domain = c.domain
			} else {
				metadata.Destination.Addr = netip.MustParseAddr(c.address)
			}
			if got := matcher.Match(metadata); got != c.match {
				t.Fatalf("match %v, want %v", got, c.match)
			}
		})
	}
}
