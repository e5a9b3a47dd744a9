// Damaged files the engine reads at start: the start fails with the engine's words or goes on with a
// fresh cache, and the test process lives on.
package engine

import (
	"bytes"
	"compress/zlib"
	"encoding/binary"
	"encoding/json"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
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

// A rule set whose rule count is out of any slice's range: the start fails with the engine's words.
func TestOverLongRuleSetFailsTheStart(t *testing.T) {
	dir := t.TempDir()
	var body bytes.Buffer
	compressed := zlib.NewWriter(&body)
	count := binary.AppendUvarint(nil, 1<<62)
	compressed.Write(count)
	compressed.Close()
	ruleSet := filepath.Join(dir, "geoip-cn.srs")
	if err := os.WriteFile(ruleSet, append([]byte("SRS\x01"), body.Bytes()...), 0o600); err != nil {
		t.Fatal(err)
	}
	path := config(t, dir, ruleSet)
	var lines []string
	runner := Runner{Log: func(line string) { lines = append(lines, line) }}
	err := runner.Start(path)
	if err == nil || !strings.Contains(err.Error(), "len out of range") {
		t.Fatalf("start: %v", err)
	}
	// Nothing stays half running: the same runner starts a sound configuration.
	if err := runner.Start(config(t, t.TempDir(), "")); err != nil {
		t.Fatal(err)
	}
	if err := runner.Stop(); err != nil {
		t.Fatal(err)
	}
	if matches, _ := filepath.Glob(filepath.Join(dir, "*.damaged-*")); len(matches) != 0 {
		t.Fatalf("kept aside for a rule set's fault: %q", matches)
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
