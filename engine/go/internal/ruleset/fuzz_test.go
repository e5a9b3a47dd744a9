package ruleset

import (
	"bytes"
	"testing"

	"github.com/sagernet/sing-box/common/srs"

	"tervo/engine/internal/ruleset/rulesettest"
)

// Whatever the file holds, the check answers without failing; what it passes, the engine's own reader
// reads, and the matchers built from it answer, without a panic or an allocation beyond the bounds.
func FuzzRuleSet(f *testing.F) {
	for _, file := range rulesettest.SoundFiles(f) {
		f.Add(file)
	}
	for _, damaged := range rulesettest.DamagedFiles {
		if len(damaged.File) <= 4096 {
			f.Add(damaged.File)
		}
	}
	f.Fuzz(func(t *testing.T, file []byte) {
		if Check(file) != nil {
			return
		}
		compat, err := srs.Read(bytes.NewReader(file), false)
		if err != nil {
			t.Fatalf("passed the check, but the engine cannot read it: %v", err)
		}
		plain, err := compat.Upgrade()
		if err != nil {
			return
		}
		matchAll(t, plain)
	})
}
