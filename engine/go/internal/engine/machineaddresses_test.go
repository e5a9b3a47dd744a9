package engine

import (
	"net"
	"net/netip"
	"strconv"
	"sync/atomic"
	"testing"
	"time"
)

// countedListing lists the interfaces as the node does, counting the listings.
func countedListing(listings *atomic.Int64) func() (*interfaceAddresses, error) {
	return func() (*interfaceAddresses, error) {
		listings.Add(1)
		return listInterfaces()
	}
}

// The outside-only guard lists the interfaces again only after they changed, not at every dial; an address
// added to this machine is refused as soon as this machine answers there, and allowed again once it is gone.
func TestOutsideOnlyGuardListsTheInterfacesOnlyAfterAChange(t *testing.T) {
	if !inOwnNetworkNamespace(t) {
		return
	}
	var listings atomic.Int64
	addresses := newMachineAddresses(countedListing(&listings))
	defer addresses.close()
	guard := thisMachine{addresses}
	// A local server on every address, to tell when a new one answers.
	server, err := net.Listen("tcp", "[::]:0")
	if err != nil {
		t.Fatal(err)
	}
	defer server.Close()
	go func() {
		for {
			conn, err := server.Accept()
			if err != nil {
				return
			}
			conn.Close()
		}
	}()
	port := strconv.Itoa(server.Addr().(*net.TCPAddr).Port)
	answers := func(address string) bool {
		conn, err := net.DialTimeout("tcp", net.JoinHostPort(address, port), time.Second)
		if err == nil {
			conn.Close()
		}
		return err == nil
	}
	elsewhere := []netip.AddrPort{netip.MustParseAddrPort("198.51.100.7:443"), netip.MustParseAddrPort("[2001:db8::7]:443")}
	// checks checks each destination many times, as many dials would, and tells how many were refused and
	// how many listings they took.
	checks := func(destinations []netip.AddrPort) (refused int, listed int64) {
		before := listings.Load()
		for range 100 {
			for _, destination := range destinations {
				if guard.refused(destination) != nil {
					refused++
				}
			}
		}
		return refused, listings.Load() - before
	}
	if refused, _ := checks(elsewhere); refused != 0 {
		t.Fatalf("%d checks of other machines refused", refused)
	}

	for _, c := range []struct {
		name, address, at string
		destinations      []string
	}{
		{"an IPv4 address", "10.78.0.1/24", "10.78.0.1", []string{"10.78.0.1:443", "[::ffff:10.78.0.1]:443", "10.78.0.255:9"}},
		{"an IPv6 address", "fd00:78::1/64", "fd00:78::1", []string{"[fd00:78::1]:443"}},
	} {
		t.Run(c.name, func(t *testing.T) {
			var destinations []netip.AddrPort
			for _, destination := range c.destinations {
				destinations = append(destinations, netip.MustParseAddrPort(destination))
			}
			if refused, listed := checks(append(destinations, elsewhere...)); refused != 0 || listed != 0 {
				t.Fatalf("before the address: %d checks refused, %d listings", refused, listed)
			}
			if err := run("ip addr add " + c.address + " dev lo"); err != nil {
				t.Fatal(err)
			}
			// Checked right after this machine first answers there, and again once the notices were read.
			waitFor(t, "an answer at "+c.at, func() bool { return answers(c.at) })
			for _, destination := range destinations {
				if guard.refused(destination) == nil {
					t.Fatalf("%s allowed once this machine answers there", destination)
				}
			}
			if refused, listed := checks(destinations); refused != 100*len(destinations) || listed != 0 {
				t.Fatalf("with the address: %d of %d checks refused, %d listings", refused, 100*len(destinations), listed)
			}
			if refused, _ := checks(elsewhere); refused != 0 {
				t.Fatalf("with the address: %d checks of other machines refused", refused)
			}

			if err := run("ip addr del " + c.address + " dev lo"); err != nil {
				t.Fatal(err)
			}
			if refused, listed := checks(destinations); refused != 0 || listed != 1 {
				t.Fatalf("after the address: %d checks refused, %d listings", refused, listed)
			}
		})
	}
}

// The node's check of a destination on another machine, as at each dial: a listing of the interfaces
// (listings/op) only when they changed.
func BenchmarkOutsideOnlyCheck(b *testing.B) {
	var listings atomic.Int64
	addresses := newMachineAddresses(countedListing(&listings))
	defer addresses.close()
	guard := thisMachine{addresses}
	destination := netip.MustParseAddrPort("198.51.100.7:443")
	b.Run("one at a time", func(b *testing.B) {
		listings.Store(0)
		for range b.N {
			if guard.refused(destination) != nil {
				b.Fatal("refused")
			}
		}
		b.ReportMetric(float64(listings.Load())/float64(b.N), "listings/op")
	})
	b.Run("in parallel", func(b *testing.B) {
		listings.Store(0)
		b.RunParallel(func(pb *testing.PB) {
			for pb.Next() {
				if guard.refused(destination) != nil {
					b.Error("refused")
				}
			}
		})
		b.ReportMetric(float64(listings.Load())/float64(b.N), "listings/op")
	})
}
