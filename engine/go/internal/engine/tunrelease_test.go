package engine

import (
	"encoding/json"
	"fmt"
	"net"
	"os"
	"strings"
	"testing"
	"time"
)

// A TUN inbound on the gVisor stack, routes and all, with nothing behind it.
func tunOnlyConfig(t *testing.T) []byte {
	t.Helper()
	content, err := json.Marshal(map[string]any{
		"log": map[string]any{"level": "warn"},
		"inbounds": []any{map[string]any{"type": "tun", "tag": "tun-in",
			"address":    []string{"172.19.0.1/30", "fdfe:dcba:9876::1/126"},
			"auto_route": true, "strict_route": true, "stack": "gvisor", "mtu": 1500,
			"interface_name": "tun0"}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
	})
	if err != nil {
		t.Fatal(err)
	}
	return content
}

// Starts the engine on `content`, calls `running` (when given) while it runs, and closes it again.
func startAndClose(t *testing.T, content []byte, round int, running func()) {
	t.Helper()
	instance, err := Build(Context(), content)
	if err != nil {
		t.Fatal(err)
	}
	if err := instance.Start(); err != nil {
		instance.Close()
		t.Fatal(err)
	}
	if running != nil {
		running()
	}
	if err := instance.Close(); err != nil {
		t.Fatalf("round %d: %v", round, err)
	}
}

// The gVisor stack's reader reads the TUN device's descriptor by its number. Closing the engine must stop
// it first: a reader left behind keeps the device until a packet wakes it, and then reads whatever the
// number names by then (a netlink socket of the next start, whose dump then never ends).
func TestClosedTunnelLeavesNoReader(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	content := tunOnlyConfig(t)
	for round := 0; round < 3; round++ {
		startAndClose(t, content, round, func() {
			if _, err := net.InterfaceByName("tun0"); err != nil {
				t.Fatalf("round %d: no device while running: %v", round, err)
			}
		})
		// Nothing holds the device once the engine is closed: it is gone at once, with no packet sent.
		if _, err := net.InterfaceByName("tun0"); err == nil {
			t.Fatalf("round %d: tun0 is still there after the engine closed", round)
		}
	}
}

// The open descriptors of this process, by what they are ("anon_inode:[eventfd]", "socket:[...]" with the
// number left out).
func openDescriptors(t *testing.T) map[string]int {
	t.Helper()
	entries, err := os.ReadDir("/proc/self/fd")
	if err != nil {
		t.Fatal(err)
	}
	kinds := map[string]int{}
	for _, entry := range entries {
		target, err := os.Readlink("/proc/self/fd/" + entry.Name())
		if err != nil {
			continue // the directory's own descriptor, closed by now
		}
		if at := strings.IndexByte(target, '['); at > 0 && !strings.HasPrefix(target, "anon_inode:") {
			target = target[:at]
		}
		kinds[target]++
	}
	return kinds
}

// The root helper starts and closes the engine on each connect and disconnect for as long as it runs:
// each start's TUN reader is stopped through an eventfd of its own, which must go with it.
func TestEngineStartsKeepNoDescriptors(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	content := tunOnlyConfig(t)
	// What the first start makes once for the process (the runtime's poller, caches) is no part of it.
	startAndClose(t, content, 0, nil)
	before := openDescriptors(t)
	for round := 1; round <= 4; round++ {
		startAndClose(t, content, round, nil)
	}
	// A socket of the last close may still be on its way out: what stays is what counts.
	var grown []string
	var after map[string]int
	for deadline := time.Now().Add(20 * time.Second); ; time.Sleep(20 * time.Millisecond) {
		after = openDescriptors(t)
		grown = grown[:0]
		for kind, count := range after {
			if count > before[kind] {
				grown = append(grown, fmt.Sprintf("%d more %q", count-before[kind], kind))
			}
		}
		if len(grown) == 0 || time.Now().After(deadline) {
			break
		}
	}
	if len(grown) > 0 {
		t.Errorf("%s after four starts (%v before, %v after)", strings.Join(grown, ", "), before, after)
	}
}
