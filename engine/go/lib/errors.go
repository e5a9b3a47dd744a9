package main

import "errors"

var errMissingPath = errors.New("missing configuration path")
