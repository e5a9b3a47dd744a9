package engine

import (
	"context"
	"fmt"
	"io"
	"net"
	"net/http"
	"slices"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"testing"
	"time"

	"github.com/sagernet/sing/common/metadata"
	"github.com/sagernet/sing/common/network"
	"github.com/sagernet/sing/protocol/socks"
)

// askThroughTheProxy sends the token to the target through the SOCKS5 proxy, as a program that knows no
// secret: over TCP in a request for /version, over UDP as a datagram. It prints the answer, quoted;
// empty when none came.
func askThroughTheProxy(args []string) error {
	proxy, protocol, target, token := args[0], args[1], metadata.ParseSocksaddr(args[2]), args[3]
	client := socks.NewClient(network.SystemDialer, metadata.ParseSocksaddr(proxy), socks.Version5, "", "")
	ctx, cancel := context.WithTimeout(context.Background(), 20*time.Second)
	defer cancel()
	var answer []byte
	if conn, err := client.DialContext(ctx, protocol, target); err == nil {
		defer conn.Close()
		if protocol == "tcp" {
			conn.SetDeadline(time.Now().Add(20 * time.Second))
			fmt.Fprintf(conn, "GET /version?%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", token, target)
			answer, _ = io.ReadAll(conn)
		} else {
			// A datagram that goes nowhere ends nothing: its answer, when there is one, comes well within this.
			conn.SetDeadline(time.Now().Add(10 * time.Second))
			conn.Write([]byte(token))
			buffer := make([]byte, 512)
			n, _ := conn.Read(buffer)
			answer = buffer[:n]
		}
	}
	fmt.Printf("%q\n", answer)
	return nil
}

// arrivals keeps the tokens that reached the test's servers: a datagram may reach one though its
// answer never comes back.
type arrivals struct {
	mutex  sync.Mutex
	tokens []string
}

func (a *arrivals) add(token string) {
	a.mutex.Lock()
	defer a.mutex.Unlock()
	a.tokens = append(a.tokens, token)
}

func (a *arrivals) holds(token string) bool {
	a.mutex.Lock()
	defer a.mutex.Unlock()
	return slices.Contains(a.tokens, token)
}

// serveMarked answers every HTTP request on the listener, and every datagram on conn, with a text that
// names where, and keeps the tokens they bring.
func serveMarked(t *testing.T, where string, listener net.Listener, conn net.PacketConn, seen *arrivals) {
	t.Helper()
	server := &http.Server{Handler: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		seen.add(r.URL.RawQuery)
		io.WriteString(w, `{"version":"`+where+`"}`)
	})}
	go server.Serve(listener)
	go func() {
		buffer := make([]byte, 512)
		for {
			n, from, err := conn.ReadFrom(buffer)
			if err != nil {
				return
			}
			seen.add(string(buffer[:n]))
			conn.WriteTo([]byte(where), from)
		}
	}()
	t.Cleanup(func() {
		server.Close()
		conn.Close()
	})
}

// countedListener counts the connections it accepted: a refused one must not even be connected.
type countedListener struct {
	net.Listener
	accepted atomic.Int32
}

func (l *countedListener) Accept() (net.Conn, error) {
	conn, err := l.Listener.Accept()
	if err == nil {
		l.accepted.Add(1)
	}
	return conn, err
}

func listenBoth(address string) (net.Listener, net.PacketConn, error) {
	listener, err := net.Listen("tcp", address)
	if err != nil {
		return nil, nil, err
	}
	conn, err := net.ListenPacket("udp", address)
	if err != nil {
		listener.Close()
	}
	return listener, conn, err
}

// The demo node relays whatever reaches the app's proxy, dialling as the app's user, who may steer the
// app's controller: a node that reaches other machines only reaches no address of this one, by a name
// it resolves itself, by loopback in any form or by the machine's other addresses, over TCP or UDP. The
// other user's program knows no secret; another machine stays reachable.
func TestOutsideOnlyNodeNeverRelaysToThisMachine(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	var outsideListener net.Listener
	var outsideConn, resolver net.PacketConn
	outsideMachine(t, func() (err error) {
		if outsideListener, outsideConn, err = listenBoth(outsideAddress + ":0"); err == nil {
			resolver, err = net.ListenPacket("udp", outsideAddress+":53")
		}
		return err
	})
	// The other machine's resolver: its own name is its address, every other name this machine's.
	answerNames(t, resolver, func(name string) net.IP {
		switch name {
		case "localhost.":
			return net.IPv4(127, 0, 0, 1)
		case "outside.example.":
			return net.ParseIP(outsideAddress)
		}
		return net.ParseIP(engineSide)
	})
	var seen arrivals
	serveMarked(t, "another machine", outsideListener, outsideConn, &seen)
	listener, localConn, err := listenBoth(":0")
	if err != nil {
		t.Fatal(err)
	}
	localListener := &countedListener{Listener: listener}
	serveMarked(t, "this machine", localListener, localConn, &seen)

	// The demo node as the demo panel writes it, with that resolver.
	nodeAddress := freeLoopbackAddress(t)
	node := Runner{OutsideOnly: true}
	if err := node.Start(writeConfig(t, map[string]any{
		"log": map[string]any{"level": "warn"},
		"dns": map[string]any{"servers": []any{map[string]any{"address": outsideAddress}}},
		"inbounds": []any{map[string]any{"type": "shadowsocks", "tag": "demo-node", "listen": "127.0.0.1",
			"listen_port": mustPort(t, nodeAddress), "method": "aes-256-gcm", "password": "demoFreeUs01"}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":     map[string]any{"auto_detect_interface": true},
	})); err != nil {
		t.Fatal(err)
	}
	defer node.Stop()
	// The app in proxy mode, all of whose traffic goes through the node.
	controller, proxy := freeLoopbackAddress(t), freeLoopbackAddress(t)
	var app Runner
	if err := app.Start(writeConfig(t, map[string]any{
		"log": map[string]any{"level": "debug"},
		"inbounds": []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1",
			"listen_port": mustPort(t, proxy)}},
		"outbounds": []any{map[string]any{"type": "shadowsocks", "tag": "US-FREE-01", "server": "127.0.0.1",
			"server_port": mustPort(t, nodeAddress), "method": "aes-256-gcm", "password": "demoFreeUs01"}},
		"route":        map[string]any{"final": "US-FREE-01"},
		"experimental": map[string]any{"clash_api": map[string]any{"external_controller": controller, "secret": controllerSecret}},
	})); err != nil {
		t.Fatal(err)
	}
	defer app.Stop()
	controllerVersion(t, controller)

	local := strconv.Itoa(localListener.Addr().(*net.TCPAddr).Port)
	localUDP := strconv.Itoa(localConn.LocalAddr().(*net.UDPAddr).Port)
	outside := strconv.Itoa(outsideListener.Addr().(*net.TCPAddr).Port)
	outsideUDP := strconv.Itoa(outsideConn.LocalAddr().(*net.UDPAddr).Port)
	for i, c := range []struct {
		name, protocol, target string
		reached                bool
	}{
		{"the controller by a name the node resolves", "tcp", "localhost:" + strconv.Itoa(mustPort(t, controller)), false},
		{"a local server on another loopback address", "tcp", "127.0.0.2:" + local, false},
		{"a local server at the IPv4-mapped loopback address", "tcp", "[::ffff:127.0.0.1]:" + local, false},
		{"a local server at the unspecified address", "tcp", "0.0.0.0:" + local, false},
		{"a local server at this machine's other address", "tcp", engineSide + ":" + local, false},
		{"a local server by a name for this machine's other address", "tcp", "relay.example:" + local, false},
		{"a local server by a name for loopback", "tcp", "localhost:" + local, false},
		{"another machine", "tcp", outsideListener.Addr().String(), true},
		{"another machine by its name", "tcp", "outside.example:" + outside, true},
		{"a local datagram server at this machine's other address", "udp", engineSide + ":" + localUDP, false},
		{"a local datagram server by a name for this machine's other address", "udp", "relay.example:" + localUDP, false},
		{"local datagram servers by the limited broadcast address", "udp", "255.255.255.255:" + localUDP, false},
		{"local datagram servers by the broadcast address of this machine's network", "udp", engineBroadcast + ":" + localUDP, false},
		{"another machine's datagram server", "udp", outsideConn.LocalAddr().String(), true},
		{"another machine's datagram server by its name", "udp", "outside.example:" + outsideUDP, true},
	} {
		t.Run(c.name, func(t *testing.T) {
			token := "case-" + strconv.Itoa(i)
			user := startOtherUser(t, "ask", proxy, c.protocol, c.target, token)
			line := user.line(t)
			if err := user.stop(); err != nil {
				t.Fatal(err)
			}
			if reached := line != `""` || seen.holds(token); reached != c.reached {
				t.Fatalf("reached %v, answered %s", reached, line)
			}
			if c.reached && !strings.Contains(line, "another machine") {
				t.Fatalf("not the other machine's answer: %s", line)
			}
			if accepted := localListener.accepted.Swap(0); accepted != 0 {
				t.Fatalf("the local server accepted %d connections", accepted)
			}
		})
	}
	controllerVersion(t, controller)
}
