#error "the application library is no command line: CLI11 belongs to the CLI front"
