// Package ruleset reads binary rule-set files before the engine does. The engine's own reader makes a
// list as long as a count says before reading what it holds, so a few damaged bytes can ask for more
// memory than there is, which ends the whole process. Here every count and length must fit in the bytes
// that remain, the decompressed size and what the engine would allocate are bounded, nesting is shallow
// and the matchers' tables are well formed; only then does the engine's reader see the same bytes.
package ruleset

import (
	"bytes"
	"compress/zlib"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"math/bits"
	"net/netip"
	"os"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
)

const (
	// Far above the largest published rule sets (a few MB), far below what would strain the app.
	maxFileSize = 32 << 20
	maxBodySize = 64 << 20
	// What the engine may allocate for one rule set, estimated from the counts.
	maxCost = 256 << 20
	// A rule in the engine's lists and the matcher built from it.
	ruleCost = 2048
	// Logical rules nest; each level is a few stack frames in the engine's reader and matcher.
	maxDepth = 16
	// A source (JSON) rule set: every rule is an object, and each costs as above.
	maxSourceObjects = maxCost / ruleCost
)

// ReadFile reads the rule set at path (binary or source format, as the configuration names it), checked
// first; a failure names the file.
func ReadFile(path string, format string) (option.PlainRuleSet, error) {
	content, err := readBounded(path)
	if err == nil {
		var compat option.PlainRuleSetCompat
		switch format {
		case C.RuleSetFormatBinary:
			if err = Check(content); err == nil {
				compat, err = srs.Read(bytes.NewReader(content), false)
			}
		case C.RuleSetFormatSource, "":
			if err = checkSource(content); err == nil {
				compat, err = json.UnmarshalExtended[option.PlainRuleSetCompat](content)
			}
		default:
			err = fmt.Errorf("unknown format %q", format)
		}
		if err == nil {
			var plain option.PlainRuleSet
			if plain, err = compat.Upgrade(); err == nil {
				return plain, nil
			}
		}
	}
	return option.PlainRuleSet{}, fmt.Errorf("rule set %s: %w", path, err)
}

// readBounded reads a regular file of at most maxFileSize bytes.
func readBounded(path string) ([]byte, error) {
	file, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer file.Close()
	info, err := file.Stat()
	if err != nil {
		return nil, err
	}
	if !info.Mode().IsRegular() {
		return nil, errors.New("not a regular file")
	}
	content, err := io.ReadAll(io.LimitReader(file, maxFileSize+1))
	if err != nil {
		return nil, err
	}
	if len(content) > maxFileSize {
		return nil, fmt.Errorf("larger than %d bytes", maxFileSize)
	}
	return content, nil
}

func checkSource(content []byte) error {
	if objects := bytes.Count(content, []byte{'{'}); objects > maxSourceObjects {
		return fmt.Errorf("%d objects, more than %d", objects, maxSourceObjects)
	}
	return nil
}

// Check reads a whole binary rule-set file without keeping what it holds.
func Check(file []byte) error {
	if len(file) < 4 || !bytes.Equal(file[:3], srs.MagicBytes[:]) {
		return errors.New("not a binary rule set")
	}
	if version := file[3]; version == 0 || version > C.RuleSetVersionCurrent {
		return fmt.Errorf("unsupported version %d", version)
	}
	inflater, err := zlib.NewReader(bytes.NewReader(file[4:]))
	if err != nil {
		return err
	}
	body, err := io.ReadAll(io.LimitReader(inflater, maxBodySize+1))
	if err != nil {
		return err
	}
	if len(body) > maxBodySize {
		return fmt.Errorf("more than %d bytes decompressed", maxBodySize)
	}
	r := &reader{data: body}
	count, err := r.count("rule count", 3, ruleCost)
	if err != nil {
		return err
	}
	for i := uint64(0); i < count; i++ {
		if err := r.rule(0); err != nil {
			return fmt.Errorf("rule %d: %w", i, err)
		}
	}
	return nil
}

// reader walks the decompressed body; cost adds up what the engine would allocate.
type reader struct {
	data []byte
	cost uint64
}

func (r *reader) byte() (byte, error) {
	if len(r.data) == 0 {
		return 0, io.ErrUnexpectedEOF
	}
	b := r.data[0]
	r.data = r.data[1:]
	return b, nil
}

func (r *reader) skip(n uint64) error {
	if n > uint64(len(r.data)) {
		return io.ErrUnexpectedEOF
	}
	r.data = r.data[n:]
	return nil
}

func (r *reader) uvarint() (uint64, error) {
	value, n := binary.Uvarint(r.data)
	if n <= 0 {
		return 0, errors.New("bad variable-length number")
	}
	r.data = r.data[n:]
	return value, nil
}

// count reads a count of items each taking at least minSize bytes and costing itemCost in the engine.
func (r *reader) count(what string, minSize, itemCost uint64) (uint64, error) {
	n, err := r.uvarint()
	if err != nil {
		return 0, fmt.Errorf("%s: %w", what, err)
	}
	return n, r.fits(what, n, minSize, itemCost)
}

func (r *reader) fits(what string, n, minSize, itemCost uint64) error {
	if left := uint64(len(r.data)); n > left/minSize {
		return fmt.Errorf("%s %d is more than the %d bytes left can hold", what, n, left)
	}
	return r.spend(fmt.Sprint(what, " ", n), n*itemCost)
}

// spend adds what the engine would allocate.
func (r *reader) spend(what string, cost uint64) error {
	r.cost += cost
	if r.cost > maxCost {
		return fmt.Errorf("%s would take more than %d bytes of memory", what, maxCost)
	}
	return nil
}

// Rule item codes of the format (the engine's srs package).
const (
	itemQueryType = iota
	itemNetwork
	itemDomain
	itemDomainKeyword
	itemDomainRegex
	itemSourceIPCIDR
	itemIPCIDR
	itemSourcePort
	itemSourcePortRange
	itemPort
	itemPortRange
	itemProcessName
	itemProcessPath
	itemPackageName
	itemWIFISSID
	itemWIFIBSSID
	itemAdGuardDomain
	itemProcessPathRegex
	itemNetworkType
	itemNetworkIsExpensive
	itemNetworkIsConstrained
	itemFinal = 0xff
)

func (r *reader) rule(depth int) error {
	if depth > maxDepth {
		return fmt.Errorf("logical rules nested deeper than %d", maxDepth)
	}
	kind, err := r.byte()
	if err != nil {
		return err
	}
	switch kind {
	case 0:
		return r.defaultRule()
	case 1:
		mode, err := r.byte()
		if err != nil {
			return err
		}
		if mode > 1 {
			return fmt.Errorf("unknown logical mode %d", mode)
		}
		count, err := r.count("sub-rule count", 3, ruleCost)
		if err != nil {
			return err
		}
		for i := uint64(0); i < count; i++ {
			if err := r.rule(depth + 1); err != nil {
				return fmt.Errorf("sub-rule %d: %w", i, err)
			}
		}
		_, err = r.byte()
		return err
	default:
		return fmt.Errorf("unknown rule type %d", kind)
	}
}

func (r *reader) defaultRule() error {
	for {
		item, err := r.byte()
		if err != nil {
			return err
		}
		switch item {
		case itemFinal:
			_, err = r.byte()
			return err
		case itemQueryType, itemSourcePort, itemPort:
			err = r.fixedList(2)
		case itemNetworkType:
			err = r.fixedList(1)
		case itemNetwork, itemDomainKeyword, itemDomainRegex, itemSourcePortRange, itemPortRange,
			itemProcessName, itemProcessPath, itemPackageName, itemWIFISSID, itemWIFIBSSID, itemProcessPathRegex:
			err = r.stringList()
		case itemDomain, itemAdGuardDomain:
			err = r.succinctSet()
		case itemSourceIPCIDR, itemIPCIDR:
			err = r.ipSet()
		case itemNetworkIsExpensive, itemNetworkIsConstrained:
		default:
			err = fmt.Errorf("unknown rule item %d", item)
		}
		if err != nil {
			return fmt.Errorf("item %d: %w", item, err)
		}
	}
}

func (r *reader) fixedList(size uint64) error {
	n, err := r.count("list length", size, size)
	if err != nil {
		return err
	}
	return r.skip(n * size)
}

func (r *reader) stringList() error {
	n, err := r.count("list length", 1, 16)
	if err != nil {
		return err
	}
	for i := uint64(0); i < n; i++ {
		length, err := r.count("text length", 1, 1)
		if err != nil {
			return err
		}
		if err := r.skip(length); err != nil {
			return err
		}
	}
	return nil
}

// ipSet: version 1, a fixed 8-byte range count, then ranges of two addresses of one family, sorted and
// apart, as the engine's matcher searches them.
func (r *reader) ipSet() error {
	version, err := r.byte()
	if err != nil {
		return err
	}
	if version != 1 {
		return fmt.Errorf("unknown address-set version %d", version)
	}
	if len(r.data) < 8 {
		return io.ErrUnexpectedEOF
	}
	n := binary.BigEndian.Uint64(r.data)
	r.data = r.data[8:]
	// Two lengths and two addresses of four bytes at least; the engine keeps each range twice.
	if err := r.fits("address range count", n, 10, 160); err != nil {
		return err
	}
	var previous netip.Addr
	for i := uint64(0); i < n; i++ {
		first, err := r.address()
		if err != nil {
			return err
		}
		last, err := r.address()
		if err != nil {
			return err
		}
		if first.BitLen() != last.BitLen() || last.Less(first) {
			return fmt.Errorf("address range %d is not a range", i)
		}
		if previous.IsValid() && !previous.Less(first) {
			return fmt.Errorf("address range %d is out of order", i)
		}
		previous = last
	}
	return nil
}

func (r *reader) address() (netip.Addr, error) {
	length, err := r.uvarint()
	if err != nil {
		return netip.Addr{}, err
	}
	if length != 4 && length != 16 {
		return netip.Addr{}, fmt.Errorf("address of %d bytes", length)
	}
	if uint64(len(r.data)) < length {
		return netip.Addr{}, io.ErrUnexpectedEOF
	}
	address, _ := netip.AddrFromSlice(r.data[:length])
	r.data = r.data[length:]
	return address, nil
}

// succinctSet: a breadth-first trie as bit vectors (the engine's domain matchers). The matchers index
// these tables without bounds of their own, so their shape is checked here: one 1 bit per node ending
// each node's run of child edges (0 bits), one label per edge, each node made by an edge before its own
// run, and a leaf bit for every node.
func (r *reader) succinctSet() error {
	if _, err := r.byte(); err != nil {
		return err
	}
	leaves, err := r.words("leaf word count")
	if err != nil {
		return err
	}
	bitmap, err := r.words("bitmap word count")
	if err != nil {
		return err
	}
	labels, err := r.count("label count", 1, 1)
	if err != nil {
		return err
	}
	if err := r.skip(labels); err != nil {
		return err
	}
	// The engine adds a rank and a select table of a quarter of the bitmap each.
	if err := r.spend("domain table", uint64(len(bitmap))*4); err != nil {
		return err
	}
	if len(bitmap) == 0 || bitmap[len(bitmap)-1] == 0 {
		return errors.New("domain table: bitmap does not end with its last node")
	}
	highest := uint64(len(bitmap)-1)*64 + uint64(63-bits.LeadingZeros64(bitmap[len(bitmap)-1]))
	var nodes, edges uint64
	for position := uint64(0); position <= highest; position++ {
		if bitmap[position/64]&(1<<(position%64)) == 0 {
			edges++
			continue
		}
		nodes++
		// The run that starts next is node `nodes`'s: an edge must have made it already.
		if position < highest && edges < nodes {
			return errors.New("domain table: a node without an edge to it")
		}
	}
	if edges != nodes-1 {
		return fmt.Errorf("domain table: %d edges for %d nodes", edges, nodes)
	}
	if labels != nodes-1 {
		return fmt.Errorf("domain table: %d labels for %d nodes", labels, nodes)
	}
	if uint64(len(leaves)) != (nodes-1)/64+1 {
		return fmt.Errorf("domain table: %d leaf words for %d nodes", len(leaves), nodes)
	}
	return nil
}

func (r *reader) words(what string) ([]uint64, error) {
	n, err := r.count(what, 8, 8)
	if err != nil {
		return nil, err
	}
	words := make([]uint64, n)
	for i := range words {
		words[i] = binary.BigEndian.Uint64(r.data[8*i:])
	}
	r.data = r.data[8*n:]
	return words, nil
}
