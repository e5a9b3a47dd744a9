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
			if err == nil && len(plain.Rules) == 0 {
				err = fmt.Errorf("rule set %s: holds no rules", path)
			}
			if err != nil {
				failures = append(failures, err)
				continue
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
