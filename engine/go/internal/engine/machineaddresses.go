package engine

import (
	"encoding/binary"
	"net"
	"net/netip"
	"sync"
	"syscall"
)

// interfaceAddresses are the addresses of this machine's interfaces at one listing, and the broadcast
// addresses of their IPv4 networks.
type interfaceAddresses struct {
	own       map[netip.Addr]bool
	broadcast map[netip.Addr]bool
}

// listInterfaces lists the interfaces' addresses as they are now: two netlink dumps, some 40 µs.
func listInterfaces() (*interfaceAddresses, error) {
	addresses, err := net.InterfaceAddrs()
	if err != nil {
		return nil, err
	}
	listed := &interfaceAddresses{own: map[netip.Addr]bool{}, broadcast: map[netip.Addr]bool{}}
	for _, address := range addresses {
		network, ok := address.(*net.IPNet)
		if !ok {
			continue
		}
		at, ok := netip.AddrFromSlice(network.IP)
		if !ok {
			continue
		}
		at = plain(at)
		listed.own[at] = true
		// A /31 or /32 has no broadcast address.
		if bits, size := network.Mask.Size(); at.Is4() && size == 32 && bits < 31 {
			var last [4]byte
			binary.BigEndian.PutUint32(last[:], binary.BigEndian.Uint32(at.AsSlice())|(1<<(32-bits)-1))
			listed.broadcast[netip.AddrFrom4(last)] = true
		}
	}
	return listed, nil
}

// machineAddresses keeps the interfaces' addresses between checks and lists them again only after the
// kernel told of a change. It subscribes to the kernel's notices of addresses added and removed: the
// kernel queues a notice on the socket before it routes anything to a new address, so a check that
// finds the queue empty knows the addresses as a listing at that moment would, without the listing.
// A check only peeks at the queue; a listing empties it first, so a change during the listing leaves a
// notice for the next check.
type machineAddresses struct {
	list  func() (*interfaceAddresses, error)
	mutex sync.RWMutex
	// changes is the subscribed netlink socket; -1 without one, and then every check lists.
	changes int
	known   *interfaceAddresses // nil until a listing succeeded
}

func newMachineAddresses(list func() (*interfaceAddresses, error)) *machineAddresses {
	return &machineAddresses{list: list, changes: subscribeToAddressChanges()}
}

// The multicast groups of the kernel's IPv4 and IPv6 address notices (linux/rtnetlink.h).
const (
	groupIPv4Addresses = 0x10
	groupIPv6Addresses = 0x100
)

func subscribeToAddressChanges() int {
	fd, err := syscall.Socket(syscall.AF_NETLINK, syscall.SOCK_RAW|syscall.SOCK_CLOEXEC|syscall.SOCK_NONBLOCK,
		syscall.NETLINK_ROUTE)
	if err != nil {
		return -1
	}
	address := &syscall.SockaddrNetlink{Family: syscall.AF_NETLINK, Groups: groupIPv4Addresses | groupIPv6Addresses}
	if err := syscall.Bind(fd, address); err != nil {
		syscall.Close(fd)
		return -1
	}
	return fd
}

// current gives the interfaces' addresses as they are now.
func (m *machineAddresses) current() (*interfaceAddresses, error) {
	m.mutex.RLock()
	kept, subscribed := m.kept(), m.changes >= 0
	m.mutex.RUnlock()
	if kept != nil {
		return kept, nil
	}
	if !subscribed {
		return m.list()
	}
	m.mutex.Lock()
	defer m.mutex.Unlock()
	// Checks that found the same notice wait here: the first lists, the others take its listing.
	if kept := m.kept(); kept != nil {
		return kept, nil
	}
	if m.changes < 0 {
		return m.list()
	}
	// An overflowed queue (ENOBUFS) lost notices: it is emptied all the same, and the listing covers them.
	for {
		if errno := receive(m.changes, 0); errno != 0 && errno != syscall.ENOBUFS && errno != syscall.EINTR {
			break
		}
	}
	listed, err := m.list()
	m.known = listed
	return listed, err
}

// kept gives the kept addresses while no notice waits, else nil; the caller holds the mutex.
func (m *machineAddresses) kept() *interfaceAddresses {
	if m.known != nil && m.changes >= 0 && receive(m.changes, syscall.MSG_PEEK) == syscall.EAGAIN {
		return m.known
	}
	return nil
}

// receive takes the next notice off the socket, or only looks whether there is one (MSG_PEEK), without
// waiting and without copying it; its error is EAGAIN when there is none.
func receive(fd int, flags int) syscall.Errno {
	_, _, errno := syscall.RawSyscall6(syscall.SYS_RECVFROM, uintptr(fd), 0, 0,
		uintptr(flags|syscall.MSG_DONTWAIT|syscall.MSG_TRUNC), 0, 0)
	return errno
}

// close ends the subscription: from then on every check lists.
func (m *machineAddresses) close() {
	m.mutex.Lock()
	defer m.mutex.Unlock()
	if m.changes >= 0 {
		syscall.Close(m.changes)
		m.changes = -1
	}
}
