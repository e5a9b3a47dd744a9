package engine

import (
	"bufio"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"os"
	"os/exec"
	"path/filepath"
	"runtime"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"

	"github.com/miekg/dns"
)

const controllerSecret = "0123456789abcdef0123456789abcdef"

// writeConfig writes the configuration to a file of the test's own.
func writeConfig(t *testing.T, config map[string]any) string {
	t.Helper()
	content, err := json.Marshal(config)
	if err != nil {
		t.Fatal(err)
	}
	path := filepath.Join(t.TempDir(), "config.json")
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

// controllerVersion asks the controller for its version with the secret, directly, as the app does.
func controllerVersion(t *testing.T, address string) {
	t.Helper()
	request, _ := http.NewRequest(http.MethodGet, "http://"+address+"/version", nil)
	request.Header.Set("Authorization", "Bearer "+controllerSecret)
	client := &http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: nil}}
	response, err := client.Do(request)
	if err != nil {
		t.Fatalf("the app's own request: %v", err)
	}
	body, _ := io.ReadAll(response.Body)
	response.Body.Close()
	if response.StatusCode != http.StatusOK || !strings.Contains(string(body), `"version"`) {
		t.Fatalf("the app's own request: %s %q", response.Status, body)
	}
}

// throughProxy sends, through the HTTP proxy at proxy, a CONNECT to each of tunnel in turn, then a
// request for /version at target (as an absolute URI when the last hop is a proxy), and returns
// whatever answered it.
func throughProxy(t *testing.T, proxy string, tunnel []string, target string, absolute bool) string {
	t.Helper()
	conn, err := net.DialTimeout("tcp", proxy, 10*time.Second)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	conn.SetDeadline(time.Now().Add(20 * time.Second))
	reader := bufio.NewReader(conn)
	for _, hop := range tunnel {
		fmt.Fprintf(conn, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", hop, hop)
		response, err := http.ReadResponse(reader, nil)
		if err != nil || response.StatusCode != http.StatusOK {
			return ""
		}
	}
	path := "/version"
	if absolute {
		path = "http://" + target + path
	}
	fmt.Fprintf(conn, "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n",
		path, target, controllerSecret)
	answer, _ := io.ReadAll(reader)
	return string(answer)
}

// Proxy mode: whoever reaches the mixed proxy never reaches the engine's own listeners through it, by
// any address or name of theirs; other local servers stay reachable, and the app's own request to the
// controller is answered.
func TestProxyNeverRelaysToTheEnginesListeners(t *testing.T) {
	// A local server of another program (here made before the engine starts), answering as the
	// controller would.
	other := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		io.WriteString(w, `{"version":"another program"}`)
	}))
	defer other.Close()
	otherAddress := strings.TrimPrefix(other.URL, "http://")
	controller, proxy := freeLoopbackAddress(t), freeLoopbackAddress(t)
	port := strconv.Itoa(mustPort(t, controller))
	var runner Runner
	if err := runner.Start(writeConfig(t, map[string]any{
		"log": map[string]any{"level": "warn"},
		"inbounds": []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1",
			"listen_port": mustPort(t, proxy)}},
		"outbounds":    []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":        map[string]any{"rules": []any{map[string]any{"ip_is_private": true, "outbound": "direct"}}, "final": "direct"},
		"experimental": map[string]any{"clash_api": map[string]any{"external_controller": controller, "secret": controllerSecret}},
	})); err != nil {
		t.Fatal(err)
	}
	defer runner.Stop()
	controllerVersion(t, controller)

	cases := []struct {
		name     string
		tunnel   []string
		target   string
		absolute bool
		answered bool
	}{
		{name: "CONNECT to the controller", tunnel: []string{controller}, target: controller},
		{name: "CONNECT to the controller by a name", tunnel: []string{"localhost:" + port}, target: controller},
		{name: "CONNECT to the controller at its IPv4-mapped address", tunnel: []string{"[::ffff:127.0.0.1]:" + port}, target: controller},
		{name: "CONNECT to the controller at the unspecified address", tunnel: []string{"0.0.0.0:" + port}, target: controller},
		{name: "the controller's URL", target: controller, absolute: true},
		{name: "the controller's URL through the proxy itself", tunnel: []string{proxy}, target: controller, absolute: true},
		{name: "CONNECT to another program's server", tunnel: []string{otherAddress}, target: otherAddress, answered: true},
		{name: "another program's URL", target: otherAddress, absolute: true, answered: true},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			answer := throughProxy(t, proxy, c.tunnel, c.target, c.absolute)
			if answered := strings.Contains(answer, `"version"`); answered != c.answered {
				t.Fatalf("answered %v: %q", answered, answer)
			}
		})
	}
	controllerVersion(t, controller)
}

func mustPort(t *testing.T, address string) int {
	t.Helper()
	addr, err := net.ResolveTCPAddr("tcp", address)
	if err != nil {
		t.Fatal(err)
	}
	return addr.Port
}

// Another machine: a network namespace beside the test's, on the far side of a veth pair.
const (
	outsideAddress = "10.77.0.2"
	engineSide     = "10.77.0.1"
	// engineBroadcast is the broadcast address of the pair's network.
	engineBroadcast = "10.77.0.3"
)

// outsideMachine makes the other machine, with the default route through it, and runs listen there:
// the sockets it makes stay there.
func outsideMachine(t *testing.T, listen func() error) {
	t.Helper()
	thread, joined, made := make(chan int, 1), make(chan error, 1), make(chan error, 1)
	go func() {
		// This thread alone moves to the new namespace and ends with the goroutine; the sockets made
		// here stay there.
		runtime.LockOSThread()
		if err := syscall.Unshare(syscall.CLONE_NEWNET); err != nil {
			made <- err
			return
		}
		thread <- syscall.Gettid()
		if err := <-joined; err != nil {
			made <- err
			return
		}
		err := run("ip addr add "+outsideAddress+"/30 dev veth-b", "ip link set veth-b up", "ip link set lo up")
		if err == nil {
			err = listen()
		}
		made <- err
	}()
	select {
	case tid := <-thread:
		joined <- run(fmt.Sprintf("ip link add veth-a type veth peer name veth-b netns %d", tid))
	case err := <-made:
		t.Fatal(err)
	}
	if err := <-made; err != nil {
		t.Fatal(err)
	}
	if err := run("ip addr add "+engineSide+"/30 dev veth-a", "ip link set veth-a up",
		"ip route add default via "+outsideAddress); err != nil {
		t.Fatal(err)
	}
}

// standInResolver answers DNS on the other machine, as a public resolver: every name is 127.0.0.1, as
// anyone may make a public name say.
func standInResolver(t *testing.T) {
	t.Helper()
	var conn net.PacketConn
	outsideMachine(t, func() (err error) {
		conn, err = net.ListenPacket("udp", outsideAddress+":53")
		return err
	})
	answerNames(t, conn, func(string) net.IP { return net.IPv4(127, 0, 0, 1) })
}

// answerNames answers the A queries that reach conn with the address answer gives for the name.
func answerNames(t *testing.T, conn net.PacketConn, answer func(name string) net.IP) {
	t.Helper()
	server := &dns.Server{PacketConn: conn, Handler: dns.HandlerFunc(func(w dns.ResponseWriter, query *dns.Msg) {
		reply := new(dns.Msg).SetReply(query)
		for _, question := range query.Question {
			if question.Qtype == dns.TypeA {
				reply.Answer = append(reply.Answer, &dns.A{Hdr: dns.RR_Header{Name: question.Name,
					Rrtype: dns.TypeA, Class: dns.ClassINET, Ttl: 60}, A: answer(question.Name)})
			}
		}
		w.WriteMsg(reply)
	})}
	go server.ActivateAndServe()
	t.Cleanup(func() { server.Shutdown() })
}

// run runs each command line in turn, on the calling thread.
func run(commands ...string) error {
	for _, command := range commands {
		if out, err := exec.Command("sh", "-c", command).CombinedOutput(); err != nil {
			return fmt.Errorf("%s: %v %s", command, err, out)
		}
	}
	return nil
}

// relayThroughTheTunnel asks the DNS server for the name's address, connects to it on the port and asks
// for /version with the Host header, without the secret; it prints the address and what answered.
func relayThroughTheTunnel(args []string) error {
	server, name, host, port := args[0], args[1], args[2], args[3]
	client := &dns.Client{Timeout: 10 * time.Second}
	reply, _, err := client.Exchange(new(dns.Msg).SetQuestion(dns.Fqdn(name), dns.TypeA), server)
	if err != nil {
		return err
	}
	var address net.IP
	for _, answer := range reply.Answer {
		if a, ok := answer.(*dns.A); ok {
			address = a.A
		}
	}
	if address == nil {
		return fmt.Errorf("no address for %s: %v", name, reply)
	}
	var answer []byte
	if conn, err := net.DialTimeout("tcp", net.JoinHostPort(address.String(), port), 10*time.Second); err == nil {
		conn.SetDeadline(time.Now().Add(20 * time.Second))
		fmt.Fprintf(conn, "GET /version HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", host)
		answer, _ = io.ReadAll(conn)
		conn.Close()
	}
	fmt.Printf("%s %q\n", address, answer)
	return nil
}

// TUN mode, run by root as in the helper: another user reaches the controller neither directly nor
// through the tunnel, where the engine would dial it as root: a name of the fake-IP range, its
// connection sniffed as a .cn site's (which goes direct) and the name resolved to loopback by the
// direct resolver. The app's own request is answered.
func TestTunnelNeverRelaysAnotherUserToTheController(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	standInResolver(t)
	controller := freeLoopbackAddress(t)
	var runner Runner
	if err := runner.Start(writeConfig(t, map[string]any{
		"log": map[string]any{"level": "warn"},
		"dns": map[string]any{
			"servers": []any{map[string]any{"tag": "dns_fakeip", "address": "fakeip"},
				map[string]any{"tag": "dns_direct", "address": outsideAddress, "detour": "direct"}},
			"rules": []any{map[string]any{"outbound": "any", "server": "dns_direct"},
				map[string]any{"query_type": []string{"A", "AAAA"}, "server": "dns_fakeip"}},
			"final":             "dns_direct",
			"fakeip":            map[string]any{"enabled": true, "inet4_range": "198.18.0.0/15", "inet6_range": "fc00::/18"},
			"independent_cache": true,
		},
		"inbounds": []any{map[string]any{"type": "tun", "tag": "tun-in",
			"address":    []string{"172.19.0.1/30", "fdfe:dcba:9876::1/126"},
			"auto_route": true, "strict_route": true, "sniff": true, "stack": "gvisor", "mtu": 1500,
			"interface_name": "tun0"}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"},
			map[string]any{"type": "block", "tag": "block"}},
		"route": map[string]any{
			"rules": []any{map[string]any{"protocol": "dns", "action": "hijack-dns"},
				map[string]any{"ip_is_private": true, "outbound": "direct"},
				map[string]any{"domain_suffix": []string{"cn"}, "outbound": "direct"}},
			"final": "block", "auto_detect_interface": true,
		},
		"experimental": map[string]any{"clash_api": map[string]any{"external_controller": controller, "secret": controllerSecret}},
	})); err != nil {
		t.Fatal(err)
	}
	defer runner.Stop()
	controllerVersion(t, controller)

	port := strconv.Itoa(mustPort(t, controller))
	for _, c := range []struct{ name, asked, host string }{
		{"a name of the fake-IP range, a .cn Host", "relay.example", "relay.cn"},
		{"a .cn name", "relay.cn", "relay.cn"},
	} {
		t.Run(c.name, func(t *testing.T) {
			// Any resolver beyond the tunnel: the engine answers in its stead.
			user := startOtherUser(t, "relay", "192.0.2.53:53", c.asked, c.host, port)
			defer user.stop()
			if line := user.line(t); !strings.HasSuffix(line, ` ""`) || !strings.HasPrefix(line, "198.18.") {
				t.Fatalf("the other user's request through the tunnel: %s", line)
			}
		})
	}
	controllerVersion(t, controller)
}
