module tervo/tests/streamserver

go 1.23
