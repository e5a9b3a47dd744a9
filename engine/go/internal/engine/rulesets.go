package engine

import (
	"context"
	"errors"
	"fmt"

	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service/filemanager"

	"tervo/engine/internal/ruleset"
)

// matchesNothing stands for the rules of an empty rule set, which the engine refuses inline: a network
// no connection or query has. Its one condition is neither an address nor a port, so it never counts
// toward the address or port conditions of the rule that names the set, and the set stays one without
// address, process or Wi-Fi rules, as an empty one is.
var matchesNothing = option.HeadlessRule{Type: C.RuleTypeDefault,
	DefaultOptions: option.DefaultHeadlessRule{Network: []string{"empty rule set"}}}

// inlineRuleSets reads every rule-set file the configuration names through the bounded reader and hands
// the engine what it read, as inline rules: the engine then neither reads the file itself nor watches it
// and reloads it later unchecked. Every file that fails is named in the error.
func inlineRuleSets(ctx context.Context, options *option.Options) error {
	if options.Route == nil {
		return nil
	}
	var failures []error
	for i := range options.Route.RuleSet {
		set := &options.Route.RuleSet[i]
		switch set.Type {
		case C.RuleSetTypeLocal:
			path := set.LocalOptions.Path
			plain, err := ruleset.ReadFile(filemanager.BasePath(ctx, path), set.Format)
			if err != nil {
				failures = append(failures, err)
				continue
			}
			if len(plain.Rules) == 0 {
				plain.Rules = []option.HeadlessRule{matchesNothing}
			}
			set.Type, set.Format, set.InlineOptions, set.LocalOptions = C.RuleSetTypeInline, "", plain,
				option.LocalRuleSet{}
		case C.RuleSetTypeRemote:
			// What is fetched would reach the engine's reader unchecked.
			failures = append(failures, fmt.Errorf("rule set %s: remote rule sets are not read", set.Tag))
		}
	}
	return errors.Join(failures...)
}
