// Damaged files the engine reads at start: the start fails with the engine's words or goes on with a
// fresh cache, and the test process lives on.
package engine

import (
	"bytes"
	"encoding/json"
	"io"
	"net/http"
	"net/http/httptest"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"

	"tervo/engine/internal/ruleset/rulesettest"
)

// config writes a proxy-mode configuration on a free loopback port, with a cache file and, when given,
// a local rule set.
func config(t *testing.T, dir, ruleSet string) string {
	t.Helper()
	route := map[string]any{"final": "direct"}
	if ruleSet != "" {
		route["rule_set"] = []any{map[string]any{"tag": "geoip-cn", "type": "local", "format": "binary",
			"path": ruleSet}}
		route["rules"] = []any{map[string]any{"rule_set": []string{"geoip-cn"}, "outbound": "direct"}}
	}
	content, err := json.Marshal(map[string]any{
		"log":       map[string]any{"level": "info"},
		"inbounds":  []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":     route,
		"experimental": map[string]any{"cache_file": map[string]any{"enabled": true,
			"path": filepath.Join(dir, "cache.db"), "store_fakeip": true}},
	})
	if err != nil {
		t.Fatal(err)
	}
	path := filepath.Join(dir, "config.json")
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

// A cache file cut short faults inside its mapping: kept aside, and the engine starts with a fresh one.
func TestTruncatedCacheIsKeptAside(t *testing.T) {
	dir := t.TempDir()
	path := config(t, dir, "")
	var lines []string
	runner := Runner{Log: func(line string) { lines = append(lines, line) }}
	if err := runner.Start(path); err != nil {
		t.Fatal(err)
	}
	if err := runner.Stop(); err != nil {
		t.Fatal(err)
	}
	cache := filepath.Join(dir, "cache.db")
	info, err := os.Stat(cache)
	if err != nil || info.Size() <= 12288 {
		t.Fatalf("cache file: %v, %v", info, err)
	}
	t.Logf("cache file of %d bytes", info.Size())
	if err := os.Truncate(cache, 12288); err != nil {
		t.Fatal(err)
	}
	if err := runner.Start(path); err != nil {
		t.Fatalf("start with a damaged cache: %v (%q)", err, lines)
	}
	defer runner.Stop()
	kept, _ := filepath.Glob(cache + ".damaged-*")
	if len(kept) != 1 {
		t.Fatalf("kept aside: %q", kept)
	}
	if info, err := os.Stat(kept[0]); err != nil || info.Size() != 12288 {
		t.Fatalf("kept file: %v, %v", info, err)
	}
	if len(lines) == 0 || !strings.Contains(strings.Join(lines, "\n"), kept[0]) {
		t.Fatalf("log: %q", lines)
	}
}

// Rule sets whose counts reach far beyond their bytes: the engine's own reader would allocate for them
// and the runtime would end the process. The start fails naming the file; the process lives on, and the
// same runner starts a sound configuration.
func TestDamagedRuleSetFailsTheStart(t *testing.T) {
	for _, damaged := range rulesettest.DamagedFiles {
		switch damaged.Name {
		case "rule count 10^8", "rule count 10^10", "rule count 2^62", "address set of 10^9 ranges",
			"address set of 4*10^12 ranges":
		default:
			continue
		}
		t.Run(damaged.Name, func(t *testing.T) {
			dir := t.TempDir()
			ruleSet := filepath.Join(dir, "geoip-cn.srs")
			if err := os.WriteFile(ruleSet, damaged.File, 0o600); err != nil {
				t.Fatal(err)
			}
			var lines []string
			runner := Runner{Log: func(line string) { lines = append(lines, line) }}
			err := runner.Start(config(t, dir, ruleSet))
			if err == nil || !strings.Contains(err.Error(), "rule set "+ruleSet+": ") ||
				!strings.Contains(err.Error(), damaged.Reason) {
				t.Fatalf("start: %v", err)
			}
			if err := runner.Start(config(t, t.TempDir(), "")); err != nil {
				t.Fatal(err)
			}
			if err := runner.Stop(); err != nil {
				t.Fatal(err)
			}
			if matches, _ := filepath.Glob(filepath.Join(dir, "*.damaged-*")); len(matches) != 0 {
				t.Fatalf("kept aside for a rule set's fault: %q", matches)
			}
		})
	}
}

// A damaged file put in place of a sound one while the engine runs is never read by it: the engine
// watches the files it read itself and reloads them a tenth of a second after a change. The next start
// refuses the file.
func TestRuleSetSwappedWhileRunningIsNotRead(t *testing.T) {
	dir := t.TempDir()
	ruleSet := filepath.Join(dir, "geoip-cn.srs")
	if err := os.WriteFile(ruleSet, rulesettest.SoundFiles(t)["addresses"], 0o600); err != nil {
		t.Fatal(err)
	}
	path := config(t, dir, ruleSet)
	var runner Runner
	if err := runner.Start(path); err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(ruleSet, rulesettest.DamagedFiles[0].File, 0o600); err != nil {
		t.Fatal(err)
	}
	// Many times the engine's reload delay: a reload would have ended the test process by then.
	time.Sleep(3 * time.Second)
	if err := runner.Stop(); err != nil {
		t.Fatal(err)
	}
	if err := runner.Start(path); err == nil || !strings.Contains(err.Error(), "rule set "+ruleSet+": ") {
		t.Fatalf("start: %v", err)
	}
}

// A program started while the engine runs inherits none of the engine's descriptors.
func TestChildrenInheritNoEngineDescriptor(t *testing.T) {
	before := inheritedByChild(t)
	var runner Runner
	if err := runner.Start(config(t, t.TempDir(), "")); err != nil {
		t.Fatal(err)
	}
	defer runner.Stop()
	if after := inheritedByChild(t); after != before {
		t.Fatalf("a child holds %q, before the start %q", after, before)
	}
}

// inheritedByChild names what a shell started now holds, beside its standard streams.
func inheritedByChild(t *testing.T) string {
	t.Helper()
	out, err := exec.Command("sh", "-c", `for f in /proc/$$/fd/*; do
		case "${f##*/}" in 0|1|2) ;; *) readlink "$f" || true ;; esac; done`).Output()
	if err != nil {
		t.Fatal(err)
	}
	return string(out)
}

// A rule set without rules, as the engine's own writer makes it (17 bytes) or as text, is a rule set
// like any other: the start takes it, and it matches nothing (here it would refuse every connection).
func TestEmptyRuleSetStartsAndMatchesNothing(t *testing.T) {
	var binary bytes.Buffer
	if err := srs.Write(&binary, option.PlainRuleSet{}, C.RuleSetVersion1); err != nil {
		t.Fatal(err)
	}
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		io.WriteString(w, `{"version":"a local server"}`)
	}))
	defer server.Close()
	target := strings.TrimPrefix(server.URL, "http://")
	for _, c := range []struct {
		name, format string
		content      []byte
	}{
		{"binary", "binary", binary.Bytes()},
		{"source", "source", []byte(`{"version": 1, "rules": []}`)},
	} {
		t.Run(c.name, func(t *testing.T) {
			ruleSet := filepath.Join(t.TempDir(), "geosite-empty.srs")
			if err := os.WriteFile(ruleSet, c.content, 0o600); err != nil {
				t.Fatal(err)
			}
			proxy := freeLoopbackAddress(t)
			var runner Runner
			if err := runner.Start(writeConfig(t, map[string]any{
				"log": map[string]any{"level": "warn"},
				"inbounds": []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1",
					"listen_port": mustPort(t, proxy)}},
				"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
				"route": map[string]any{
					"rule_set": []any{map[string]any{"tag": "geosite-empty", "type": "local", "format": c.format,
						"path": ruleSet}},
					"rules": []any{map[string]any{"rule_set": []string{"geosite-empty"}, "action": "reject"}},
					"final": "direct",
				},
			})); err != nil {
				t.Fatalf("start with an empty rule set of %d bytes: %v", len(c.content), err)
			}
			defer runner.Stop()
			if answer := throughProxy(t, proxy, nil, target, true); !strings.Contains(answer, `"version"`) {
				t.Fatalf("a request the empty rule set would refuse: %q", answer)
			}
		})
	}
}
