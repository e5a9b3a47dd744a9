package engine

import (
	"bufio"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"
)

// The test binary also serves as the other user's program: with this variable set to "address count"
// it opens that many connections as user 65534 and holds them until its input ends.
const floodVariable = "TERVO_TEST_CONTROLLER_FLOOD"

// Set inside the private network namespace the flood test runs in.
const namespaceVariable = "TERVO_TEST_CONTROLLER_NAMESPACE"

func TestMain(m *testing.M) {
	if target := os.Getenv(floodVariable); target != "" {
		os.Exit(flood(target))
	}
	os.Exit(m.Run())
}

func flood(target string) int {
	var address string
	var count uint64
	if _, err := fmt.Sscan(target, &address, &count); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 2
	}
	var limit syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 2
	}
	limit.Cur = limit.Max
	if err := syscall.Setrlimit(syscall.RLIMIT_NOFILE, &limit); err != nil {
		fmt.Fprintln(os.Stderr, "raise the descriptor limit:", err)
		return 2
	}
	if err := syscall.Setgroups(nil); err != nil || syscall.Setgid(65534) != nil || syscall.Setuid(65534) != nil {
		fmt.Fprintln(os.Stderr, "become user 65534:", err)
		return 2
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
	return 0
}

// Another user floods the controller with idle connections, beyond the engine's descriptor limit, while
// the app switches its node: the switch is answered, and the engine holds none of the flood's
// connections. Runs as root (to be another user) in a network namespace of its own.
func TestControllerServesTheAppDuringAnotherUsersFlood(t *testing.T) {
	if os.Getenv(namespaceVariable) == "" {
		if os.Geteuid() != 0 {
			t.Skip("acting as another user needs root")
		}
		run := exec.Command("unshare", "--net", "--", "sh", "-c", `ip link set lo up && exec "$0" "$@"`,
			os.Args[0], "-test.run=^"+t.Name()+"$", "-test.v", "-test.count=1")
		run.Env = append(os.Environ(), namespaceVariable+"=1")
		out, err := run.CombinedOutput()
		t.Logf("in a network namespace of its own:\n%s", out)
		if err != nil {
			t.Fatal(err)
		}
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

	flooder := exec.Command(os.Args[0])
	flooder.Env = append(os.Environ(), fmt.Sprintf("%s=%s %d", floodVariable, address, floodCount))
	stdin, err := flooder.StdinPipe()
	if err != nil {
		t.Fatal(err)
	}
	stdout, err := flooder.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	flooder.Stderr = os.Stderr
	if err := flooder.Start(); err != nil {
		t.Fatal(err)
	}
	defer flooder.Wait()
	defer stdin.Close()
	report, err := bufio.NewReader(stdout).ReadString('\n')
	if err != nil {
		t.Fatal(err)
	}
	t.Logf("the other user is %s", strings.TrimSpace(report))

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
