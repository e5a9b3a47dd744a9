package engine

import (
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/netip"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"

	"github.com/sagernet/sing-box/log"
)

// flood opens that many connections to the address and holds them until its input ends.
func flood(args []string) error {
	var address string
	var count uint64
	if _, err := fmt.Sscan(strings.Join(args, " "), &address, &count); err != nil {
		return err
	}
	var limit syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		return err
	}
	limit.Cur = limit.Max
	if err := syscall.Setrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		return fmt.Errorf("raise the descriptor limit: %w", err)
	}
	var held []net.Conn
	for deadline := time.Now().Add(20 * time.Second); uint64(len(held)) < count && time.Now().Before(deadline); {
		conn, err := net.DialTimeout("tcp", address, 2*time.Second)
		if err != nil {
			break
		}
		held = append(held, conn)
	}
	fmt.Printf("holding %d\n", len(held))
	io.Copy(io.Discard, os.Stdin)
	return nil
}

// Another user floods the controller with idle connections, beyond the engine's descriptor limit, while
// the app switches its node: the switch is answered, and the engine holds none of the flood's
// connections. Runs as root (to be another user) in a network namespace of its own.
func TestControllerServesTheAppDuringAnotherUsersFlood(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	// A known limit for the engine's process, far below the flood; the other user may hold up to 20,000
	// connections, as many as its own limit allows.
	var limit syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		t.Fatal(err)
	}
	floodCount := min(20000, limit.Max-100)
	limit.Cur = min(4096, limit.Max)
	if floodCount < 2*limit.Cur {
		t.Skipf("a descriptor limit of %d leaves no room for a flood", limit.Max)
	}
	if err := syscall.Setrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		t.Fatal(err)
	}

	address := freeLoopbackAddress(t)
	const secret = "0123456789abcdef0123456789abcdef"
	dir := t.TempDir()
	content, err := json.Marshal(map[string]any{
		"log":      map[string]any{"level": "warn"},
		"inbounds": []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}},
		"outbounds": []any{
			map[string]any{"type": "selector", "tag": "proxy", "outbounds": []string{"A", "B"}, "default": "A"},
			map[string]any{"type": "direct", "tag": "A"}, map[string]any{"type": "direct", "tag": "B"}},
		"route":        map[string]any{"final": "proxy"},
		"experimental": map[string]any{"clash_api": map[string]any{"external_controller": address, "secret": secret}},
	})
	if err != nil {
		t.Fatal(err)
	}
	path := filepath.Join(dir, "config.json")
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
	var runner Runner
	if err := runner.Start(path); err != nil {
		t.Fatal(err)
	}
	defer runner.Stop()

	flooder := startOtherUser(t, "flood", address, strconv.FormatUint(floodCount, 10))
	defer flooder.stop()
	t.Logf("the other user is %s", flooder.line(t))

	// The app's node switch, as it sends it, and what the controller then reports.
	client := &http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{DisableKeepAlives: true}}
	request, _ := http.NewRequest(http.MethodPut, "http://"+address+"/proxies/proxy", strings.NewReader(`{"name":"B"}`))
	request.Header.Set("Authorization", "Bearer "+secret)
	response, err := client.Do(request)
	if err != nil {
		t.Fatalf("the app's switch during the flood: %v", err)
	}
	response.Body.Close()
	if response.StatusCode != http.StatusNoContent {
		t.Fatalf("the app's switch during the flood: %s", response.Status)
	}
	request, _ = http.NewRequest(http.MethodGet, "http://"+address+"/proxies/proxy", nil)
	request.Header.Set("Authorization", "Bearer "+secret)
	response, err = client.Do(request)
	if err != nil {
		t.Fatal(err)
	}
	var selector struct{ Now string }
	err = json.NewDecoder(response.Body).Decode(&selector)
	response.Body.Close()
	if err != nil || selector.Now != "B" {
		t.Fatalf("selected %q (%v)", selector.Now, err)
	}
	entries, err := os.ReadDir("/proc/self/fd")
	if err != nil {
		t.Fatal(err)
	}
	if len(entries) > 200 {
		t.Fatalf("the engine's process holds %d descriptors during the flood", len(entries))
	}
}

func freeLoopbackAddress(t *testing.T) string {
	t.Helper()
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer listener.Close()
	return "127.0.0.1:" + strconv.Itoa(listener.Addr().(*net.TCPAddr).Port)
}

// connectAndClose connects to the address, sends a request and closes before it can be taken, then
// prints the address it connected from.
func connectAndClose(args []string) error {
	conn, err := net.Dial("tcp", args[0])
	if err != nil {
		return err
	}
	if _, err := io.WriteString(conn, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); err != nil {
		return err
	}
	conn.Close()
	fmt.Println(conn.LocalAddr())
	return nil
}

// connectAndHold connects to the address, prints the address it connected from and holds the
// connection until its input ends.
func connectAndHold(args []string) error {
	conn, err := net.Dial("tcp", args[0])
	if err != nil {
		return err
	}
	defer conn.Close()
	fmt.Println(conn.LocalAddr())
	io.Copy(io.Discard, os.Stdin)
	return nil
}

// The controller takes a connection only while a program of an allowed user holds its other end.
// Another user's is closed; so is one closed before it was taken, whoever made it: the kernel keeps
// what is left of it without its user, which the lookup would report as root's.
func TestControllerTakesOnlyConnectionsAnAllowedUserHolds(t *testing.T) {
	cases := []struct {
		name              string
		otherUser, closed bool
		taken             bool
	}{
		{name: "root's, open", taken: true},
		{name: "another user's, open", otherUser: true},
		{name: "another user's, closed before it was taken", otherUser: true, closed: true},
		{name: "root's, closed before it was taken", closed: true},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			listener, err := net.Listen("tcp", "127.0.0.1:0")
			if err != nil {
				t.Fatal(err)
			}
			defer listener.Close()
			filtered := &appUserListener{Listener: listener, allowed: map[uint32]bool{0: true},
				logger: log.NewNOPFactory().NewLogger("controller")}
			address := listener.Addr().String()
			var from string
			if c.otherUser {
				action := "hold"
				if c.closed {
					action = "close"
				}
				user := startOtherUser(t, action, address)
				defer user.stop()
				from = user.line(t)
			} else {
				conn, err := net.Dial("tcp", address)
				if err != nil {
					t.Fatal(err)
				}
				defer conn.Close()
				from = conn.LocalAddr().String()
				if c.closed {
					io.WriteString(conn, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
					conn.Close()
				}
			}
			own, peer := netip.MustParseAddrPort(from), listener.Addr().(*net.TCPAddr).AddrPort()
			lookups := []struct {
				name   string
				lookup func(own, peer netip.AddrPort) (peerSocket, error)
			}{{"socket diagnostics", socketDiagPeer}, {"/proc/net", procNetPeer}}
			if c.closed {
				// What the kernel keeps once the closing end's last packet was answered.
				waitFor(t, "the closed end left without its user", func() bool {
					socket, err := socketDiagPeer(own, peer)
					return err == nil && socket.uid == 0 && socket.inode == 0
				})
			}

			// A connection the filter takes, after the case's in the listener's queue.
			after, err := net.Dial("tcp", address)
			if err != nil {
				t.Fatal(err)
			}
			defer after.Close()
			accepted := make(chan net.Conn, 1)
			go func() {
				conn, _ := filtered.Accept()
				accepted <- conn
			}()
			var conn net.Conn
			select {
			case conn = <-accepted:
			case <-time.After(20 * time.Second):
				t.Fatal("nothing taken")
			}
			if conn == nil {
				t.Fatal("the listener failed")
			}
			defer conn.Close()
			if taken := conn.RemoteAddr().String() == from; taken != c.taken {
				t.Fatalf("taken %v: the connection from %s (the case's is from %s)", taken, conn.RemoteAddr(), from)
			}
			for _, lookup := range lookups {
				if user, err := owner(lookup.lookup(own, peer)); (err == nil && user == 0) != c.taken {
					t.Errorf("%s: user %d, %v", lookup.name, user, err)
				}
			}
		})
	}
}

// waitFor waits, at most 20 seconds, until the condition holds.
func waitFor(t *testing.T, what string, condition func() bool) {
	t.Helper()
	for deadline := time.Now().Add(20 * time.Second); !condition(); time.Sleep(10 * time.Millisecond) {
		if time.Now().After(deadline) {
			t.Fatalf("waited in vain for %s", what)
		}
	}
}
