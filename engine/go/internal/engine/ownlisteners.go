package engine

import (
	"fmt"
	"net/netip"
	"os"
	"strconv"
	"sync"
	"syscall"

	N "github.com/sagernet/sing/common/network"
)

// The engine dials for whoever reaches its inbounds, as its own user: root in the helper. A connection
// it relayed to one of its own listeners would reach the controller (which serves root) or the mixed
// proxy as the engine itself, whichever user sent it through the TUN or the proxy, by a sniffed host, a
// name that resolves to loopback, a fake IP or a CONNECT. Every such route ends in the direct outbound,
// which here refuses a destination that is one of the engine's listening sockets (see guardedDirect).

// ownListeners are the TCP listening sockets one engine opened: those the process holds after its
// start and did not hold before.
type ownListeners struct {
	mutex   sync.Mutex
	before  map[uint64]bool // inodes
	opened  []netip.AddrPort
	settled bool
}

func newOwnListeners() *ownListeners {
	before := map[uint64]bool{}
	for _, socket := range listeningSockets() {
		before[socket.inode] = true
	}
	return &ownListeners{before: before}
}

// settle keeps what the engine listens on once its start is over; until then every check looks again.
func (l *ownListeners) settle() {
	opened := l.current()
	l.mutex.Lock()
	l.opened, l.settled = opened, true
	l.mutex.Unlock()
}

func (l *ownListeners) current() []netip.AddrPort {
	var opened []netip.AddrPort
	for _, socket := range listeningSockets() {
		if !l.before[socket.inode] {
			opened = append(opened, socket.address)
		}
	}
	return opened
}

func (l *ownListeners) addresses() []netip.AddrPort {
	l.mutex.Lock()
	opened, settled := l.opened, l.settled
	l.mutex.Unlock()
	if settled {
		return opened
	}
	return l.current()
}

// reached tells whether a connection to destination would reach one of the listeners: the same port
// on loopback (all of 127/8 and ::1), on the unspecified address (which the kernel takes for loopback),
// on the listener's own address or, for a listener on every address, on any address of this machine.
func (l *ownListeners) reached(here *machine, listeners []netip.AddrPort, destination netip.AddrPort) bool {
	to := plain(destination.Addr())
	for _, listener := range listeners {
		if listener.Port() != destination.Port() {
			continue
		}
		at := listener.Addr()
		if loopback(to) || to == at || at.IsUnspecified() && here.holds(to) {
			return true
		}
	}
	return false
}

// The listeners are TCP sockets: a datagram cannot reach them.
func (l *ownListeners) covers(network string) bool {
	return N.NetworkName(network) == N.NetworkTCP
}

func (l *ownListeners) refused(destinations ...netip.AddrPort) error {
	here := machine{source: listInterfaces}
	listeners := l.addresses()
	for _, destination := range destinations {
		if l.reached(&here, listeners, destination) {
			return fmt.Errorf("%s is the engine's own listener: not relayed", destination)
		}
	}
	return nil
}

// machine tells, within one check, whether addresses are this machine's: it asks its source for the
// interfaces' addresses at most once, and only for an address the cheap tests leave open. Addresses that
// could not be listed count as this machine's.
type machine struct {
	source func() (*interfaceAddresses, error)
	listed *interfaceAddresses
	err    error
	asked  bool
}

// plain is the address as compared: IPv4-mapped addresses as IPv4, without a zone.
func plain(address netip.Addr) netip.Addr {
	return address.Unmap().WithZone("")
}

// loopback: all of 127/8 and ::1, and the unspecified address, which the kernel takes for loopback.
func loopback(to netip.Addr) bool {
	return to.IsLoopback() || to.IsUnspecified()
}

func (m *machine) interfaces() (*interfaceAddresses, error) {
	if !m.asked {
		m.asked = true
		m.listed, m.err = m.source()
	}
	return m.listed, m.err
}

// holds tells whether to is loopback or an address of one of the interfaces.
func (m *machine) holds(to netip.Addr) bool {
	if loopback(to) {
		return true
	}
	listed, err := m.interfaces()
	return err != nil || listed.own[to]
}

// broadcast tells whether to is the limited broadcast address or that of one of the interfaces' IPv4
// networks: sent there, a datagram reaches this machine's own sockets as well.
func (m *machine) broadcast(to netip.Addr) bool {
	if !to.Is4() {
		return false
	}
	if to == netip.AddrFrom4([4]byte{255, 255, 255, 255}) {
		return true
	}
	listed, err := m.interfaces()
	return err != nil || listed.broadcast[to]
}

type listeningSocket struct {
	inode   uint64
	address netip.AddrPort
}

// listeningSockets lists the process's TCP listening sockets, by their descriptors: the process's own,
// so no other process's socket is ever touched.
func listeningSockets() []listeningSocket {
	var sockets []listeningSocket
	for _, fd := range descriptors() {
		if listening, err := syscall.GetsockoptInt(fd, syscall.SOL_SOCKET, syscall.SO_ACCEPTCONN); err != nil || listening != 1 {
			continue
		}
		if protocol, err := syscall.GetsockoptInt(fd, syscall.SOL_SOCKET, syscall.SO_PROTOCOL); err != nil || protocol != syscall.IPPROTO_TCP {
			continue
		}
		var stat syscall.Stat_t
		if syscall.Fstat(fd, &stat) != nil {
			continue
		}
		bound, err := syscall.Getsockname(fd)
		if err != nil {
			continue
		}
		var address netip.AddrPort
		switch bound := bound.(type) {
		case *syscall.SockaddrInet4:
			address = netip.AddrPortFrom(netip.AddrFrom4(bound.Addr), uint16(bound.Port))
		case *syscall.SockaddrInet6:
			address = netip.AddrPortFrom(netip.AddrFrom16(bound.Addr).Unmap(), uint16(bound.Port))
		default:
			continue
		}
		sockets = append(sockets, listeningSocket{inode: stat.Ino, address: address})
	}
	return sockets
}

// descriptors lists the process's open descriptors: from /proc, else by asking each number up to the
// process's limit (at most 65536).
func descriptors() []int {
	var fds []int
	if entries, err := os.ReadDir("/proc/self/fd"); err == nil {
		for _, entry := range entries {
			if fd, err := strconv.Atoi(entry.Name()); err == nil {
				fds = append(fds, fd)
			}
		}
		return fds
	}
	var limit syscall.Rlimit
	if syscall.Getrlimit(syscall.RLIMIT_NOFILE, &limit) != nil {
		limit.Cur = 1024
	}
	for fd := 0; uint64(fd) < min(limit.Cur, 1<<16); fd++ {
		if _, _, errno := syscall.Syscall(syscall.SYS_FCNTL, uintptr(fd), syscall.F_GETFD, 0); errno == 0 {
			fds = append(fds, fd)
		}
	}
	return fds
}
