package engine

import (
	"encoding/json"
	"net"
	"testing"
)

// The gVisor stack's reader reads the TUN device's descriptor by its number. Closing the engine must stop
// it first: a reader left behind keeps the device until a packet wakes it, and then reads whatever the
// number names by then (a netlink socket of the next start, whose dump then never ends).
func TestClosedTunnelLeavesNoReader(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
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
	for round := 0; round < 3; round++ {
		instance, err := Build(Context(), content)
		if err != nil {
			t.Fatal(err)
		}
		if err := instance.Start(); err != nil {
			instance.Close()
			t.Fatal(err)
		}
		if _, err := net.InterfaceByName("tun0"); err != nil {
			t.Fatalf("round %d: no device while running: %v", round, err)
		}
		if err := instance.Close(); err != nil {
			t.Fatalf("round %d: %v", round, err)
		}
		// Nothing holds the device once the engine is closed: it is gone at once, with no packet sent.
		if _, err := net.InterfaceByName("tun0"); err == nil {
			t.Fatalf("round %d: tun0 is still there after the engine closed", round)
		}
	}
}
