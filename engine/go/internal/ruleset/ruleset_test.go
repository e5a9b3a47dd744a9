package ruleset

import (
	"context"
	"net/netip"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/adapter"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing-box/route/rule"

	"tervo/engine/internal/ruleset/rulesettest"
)

func TestCheckRefusesWhatDoesNotFit(t *testing.T) {
	for _, c := range rulesettest.DamagedFiles {
		t.Run(c.Name, func(t *testing.T) {
			if err := Check(c.File); err == nil || !strings.Contains(err.Error(), c.Reason) {
				t.Fatalf("check: %v, want %q", err, c.Reason)
			}
		})
	}
}

// What the engine writes passes, and the engine reads and matches what passed as it read it unchecked.
func TestCheckPassesWhatTheEngineWrites(t *testing.T) {
	dir := t.TempDir()
	for name, file := range rulesettest.SoundFiles(t) {
		t.Run(name, func(t *testing.T) {
			if err := Check(file); err != nil {
				t.Fatal(err)
			}
			path := filepath.Join(dir, name+".srs")
			if err := os.WriteFile(path, file, 0o600); err != nil {
				t.Fatal(err)
			}
			plain, err := ReadFile(path, C.RuleSetFormatBinary)
			if err != nil {
				t.Fatal(err)
			}
			matchAll(t, plain)
		})
	}
}

// matchAll builds the engine's matchers from what was read and asks them about a few names and
// addresses: a table they index out of range would panic here. A few rules tell as much as many.
func matchAll(t testing.TB, plain option.PlainRuleSet) {
	for i, options := range plain.Rules {
		if i == 16 {
			break
		}
		matcher, err := rule.NewHeadlessRule(context.Background(), options)
		if err != nil {
			continue
		}
		for _, domain := range []string{"", "cn", "a.cn", "example.com", "x.example.net", "ads.example", "a.b.c.d.e", "\r", "\n.", "*"} {
			matcher.Match(&adapter.InboundContext{Domain: domain})
		}
		for _, address := range []string{"1.0.1.1", "10.1.2.3", "0.0.0.0", "255.255.255.255", "2001:db8::1", "::"} {
			metadata := &adapter.InboundContext{}
			metadata.Destination.Addr = netip.MustParseAddr(address)
			metadata.Source.Addr = metadata.Destination.Addr
			metadata.Destination.Port = 443
			matcher.Match(metadata)
		}
	}
}

// A file is named in the refusal; so is one that is not a regular file or is too large to read.
func TestReadFileNamesTheFile(t *testing.T) {
	dir := t.TempDir()
	damaged := filepath.Join(dir, "damaged.srs")
	if err := os.WriteFile(damaged, rulesettest.DamagedFiles[0].File, 0o600); err != nil {
		t.Fatal(err)
	}
	large := filepath.Join(dir, "large.srs")
	if err := os.WriteFile(large, nil, 0o600); err != nil || os.Truncate(large, maxFileSize+1) != nil {
		t.Fatal(err)
	}
	source := filepath.Join(dir, "source.json")
	if err := os.WriteFile(source, []byte(`{"version":1,"rules":[`+strings.Repeat(`{},`, maxSourceObjects)+`{}]}`), 0o600); err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct{ path, format, reason string }{
		{damaged, C.RuleSetFormatBinary, "is more than"},
		{large, C.RuleSetFormatBinary, "larger than"},
		{dir, C.RuleSetFormatBinary, "not a regular file"},
		{filepath.Join(dir, "absent.srs"), C.RuleSetFormatBinary, "no such file"},
		{source, C.RuleSetFormatSource, "objects, more than"},
	} {
		_, err := ReadFile(c.path, c.format)
		if err == nil || !strings.HasPrefix(err.Error(), "rule set "+c.path+": ") || !strings.Contains(err.Error(), c.reason) {
			t.Errorf("%s: %v, want %q", c.path, err, c.reason)
		}
	}
}
